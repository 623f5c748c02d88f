#!/usr/bin/env bash
# From the process start to the first paint of the main window with 100,000 invoices in app_db,
# under Xvfb (xcb) and offscreen, beside the floor: a Qt widgets hello-world built the same way.
# Then the page faults taken until the first paint (each program prints them), the growth at
# 1,000, 10,000 and 100,000 invoices, and the peak memory of one start.
# Paired runs: every hyperfine call holds the floor and the program; min and median reported.
set -euo pipefail
build=$(realpath "${1:-build}")
here=$(dirname "$(realpath "$0")")
source "$(dirname "$0")/workdir.bash"
bench_workdir window
runs=${RUNS:-15}
export XDG_CONFIG_HOME="$work/config" TIVRA_BATCH_MESSAGES=1
for n in 1000 10000 100000; do
  "$build/bench/bench_open_datamodule" make "$work/root$n" "$n" "$n" >/dev/null
done
hello="$build/bench/bench_hello_window"
start="$build/bench/bench_startup_window"
xvfb=(xvfb-run -a -s "-screen 0 1280x800x24" env QT_QPA_PLATFORM=xcb)

paired() { # platform label commands...
  local platform=$1 label=$2
  shift 2
  echo "== $label ($platform)"
  if [ "$platform" = xcb ]; then
    "${xvfb[@]}" hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/h.json" "$@" >/dev/null
  else
    QT_QPA_PLATFORM=offscreen hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/h.json" "$@" >/dev/null
  fi
  python3 "$here/hyperfine_summary.py" "$work/h.json" "$label, $platform"
}

paired xcb "start to first paint, 100,000 invoices, against a Qt hello-world" "$hello" "$start $work/root100000"
paired offscreen "start to first paint, 100,000 invoices, against a Qt hello-world" "$hello" "$start $work/root100000"

# Page faults until the first paint, alternating the floor and the program, on one X display.
echo "== page faults to the first paint, 100,000 invoices (xcb)"
"${xvfb[@]}" bash -c '
  for i in $(seq '"$runs"'); do
    echo "hello $("$0" 2>&1 >/dev/null | sed -n "s/page faults to the first paint: //p")"
    echo "program $("$1" "$2" 2>&1 >/dev/null | sed -n "s/page faults to the first paint: //p")"
  done' "$hello" "$start" "$work/root100000" | python3 -c '
import statistics, sys
runs = {"hello": [], "program": []}
for line in sys.stdin:
    who, faults = line.split()
    runs[who].append(int(faults))
h, p = runs["hello"], runs["program"]
print("hello-world:", h)
print("program:", p)
print(f"FIGURE|page faults to the first paint, 100,000 invoices, xcb|median {statistics.median(p):.0f}, "
      f"min {min(p)} against a Qt hello-world {statistics.median(h):.0f} / {min(h)}: "
      f"{statistics.median(p) / statistics.median(h):.2f}x (min {min(p) / min(h):.2f}x), {len(p)} runs each")'

paired offscreen "growth" "$hello" "$start $work/root1000" "$start $work/root10000" "$start $work/root100000"

echo "== peak memory (kB), 100,000 invoices"
for platform in xcb offscreen; do
  if [ "$platform" = xcb ]; then
    wrap=("${xvfb[@]}")
  else
    wrap=(env QT_QPA_PLATFORM=offscreen)
  fi
  hello_kb=$("${wrap[@]}" /usr/bin/time -f %M "$hello" 2>&1 >/dev/null | tail -1)
  start_kb=$("${wrap[@]}" /usr/bin/time -f %M "$start" "$work/root100000" 2>&1 >/dev/null | tail -1)
  echo "$platform: hello-world $hello_kb, program $start_kb"
  echo "FIGURE|peak memory of a start, 100,000 invoices, $platform|$((start_kb / 1024)) MB (hello-world $((hello_kb / 1024)) MB)"
done
echo "libraries loaded: hello-world $(ldd "$hello" | wc -l), program $(ldd "$start" | wc -l)"
