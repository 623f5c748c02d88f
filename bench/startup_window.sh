#!/usr/bin/env bash
# From the process start to the first paint of the main window with 100,000 invoices in app_db,
# offscreen and under Xvfb (xcb), beside the floor: a Qt widgets hello-world built the same way.
# Then the growth at 1,000, 10,000 and 100,000 invoices, and the peak memory of one start.
# Paired runs: every hyperfine call holds the floor and the program; min and median reported.
set -euo pipefail
build=$(realpath "${1:-build}")
here=$(dirname "$(realpath "$0")")
work=${BENCH_DIR:-$(mktemp -d /tmp/tivra-bench-window.XXXXXX)}
runs=${RUNS:-15}
export XDG_CONFIG_HOME="$work/config" TIVRA_BATCH_MESSAGES=1
for n in 1000 10000 100000; do
  "$build/bench/bench_open_datamodule" make "$work/root$n" "$n" "$n" >/dev/null
done
hello="$build/bench/bench_hello_window"
start="$build/bench/bench_startup_window"

paired() { # platform label commands...
  local platform=$1 label=$2
  shift 2
  echo "== $label ($platform)"
  if [ "$platform" = xcb ]; then
    xvfb-run -a -s "-screen 0 1280x800x24" env QT_QPA_PLATFORM=xcb \
      hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/h.json" "$@" >/dev/null
  else
    QT_QPA_PLATFORM=offscreen hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/h.json" "$@" >/dev/null
  fi
  python3 "$here/hyperfine_summary.py" "$work/h.json"
}

for platform in xcb offscreen; do
  paired $platform "start to first paint, 100,000 invoices, against the hello-world floor" \
    "$hello" "$start $work/root100000"
done
paired offscreen "growth" "$hello" "$start $work/root1000" "$start $work/root10000" "$start $work/root100000"

echo "== peak memory (kB), 100,000 invoices"
for platform in xcb offscreen; do
  if [ "$platform" = xcb ]; then
    wrap=(xvfb-run -a -s "-screen 0 1280x800x24" env QT_QPA_PLATFORM=xcb)
  else
    wrap=(env QT_QPA_PLATFORM=offscreen)
  fi
  hello_kb=$("${wrap[@]}" /usr/bin/time -f %M "$hello" 2>&1 >/dev/null | tail -1)
  start_kb=$("${wrap[@]}" /usr/bin/time -f %M "$start" "$work/root100000" 2>&1 >/dev/null | tail -1)
  echo "$platform: hello-world $hello_kb, program $start_kb"
done
echo "libraries loaded: hello-world $(ldd "$hello" | wc -l), program $(ldd "$start" | wc -l)"
