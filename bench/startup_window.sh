#!/usr/bin/env bash
# From the process start to the first paint of the main window with 25,000, 100,000 and 400,000
# invoices in app_db, under Xvfb (xcb) and offscreen, beside the floor: a Qt widgets hello-world
# built the same way. The floor and the program run in turns, run after run (alternate.py), with
# the load beside the figures; the window thread's cpu to the first paint is reported too (on a
# shared machine it moves less than the wall clock). Then the time to the whole sent list shown
# (the window paints before the list is read), in turns with the start that read the list before
# the window showed (bench_startup_window DIR before), the page faults taken until the first paint
# (each program prints them), the peak memory at the first paint at each size and of one start;
# with CORES="0,1 0-3" the starts again kept to those CPUs (taskset).
set -euo pipefail
build=$(realpath "${1:-build}")
here=$(dirname "$(realpath "$0")")
source "$(dirname "$0")/workdir.bash"
bench_workdir window
runs=${RUNS:-15}
# The whole sent list against the previous start: the two differ by less than a shared machine's
# noise over fifteen runs, so more of them.
whole_runs=${WHOLE_RUNS:-25}
export XDG_CONFIG_HOME="$work/config" TIVRA_BATCH_MESSAGES=1
for n in 25000 100000 400000; do
  "$build/bench/bench_open_datamodule" make "$work/root$n" "$n" "$(( n < 100000 ? n : 100000 ))" >/dev/null
done
hello="$build/bench/bench_hello_window"
start="$build/bench/bench_startup_window"
xvfb=(xvfb-run -a -s "-screen 0 1280x800x24" env QT_QPA_PLATFORM=xcb)
# wrap: how a command runs on the platform $1 (xcb: under an Xvfb of its own).
set_wrap() {
  if [ "$1" = xcb ]; then
    wrap=("${xvfb[@]}")
  else
    wrap=(env QT_QPA_PLATFORM=offscreen)
  fi
}

# The floor and the program at 25,000, 100,000 and 400,000 invoices in turns, run after run.
for platform in xcb offscreen; do
  echo "== start to first paint, against a Qt hello-world ($platform)"
  set_wrap "$platform"
  "${wrap[@]}" python3 "$here/alternate.py" "$runs" "start to first paint, against a Qt hello-world, $platform" \
    "$hello" -- "$start" "$work/root25000" -- "$start" "$work/root100000" -- "$start" "$work/root400000"
done
# The whole sent list shown: the window paints before the list is read and its rows follow, each
# list opening as soon as it has been read; against the previous start (9b90371's way: every reading
# thread at work from the start while every tab and window is made, the window shown once the sent
# list is read), in turns, run after run, at each size, under Xvfb and offscreen.
for platform in xcb offscreen; do
  echo "== start to the whole sent list shown, against the start that read it before showing ($platform)"
  set_wrap "$platform"
  for n in 25000 100000 400000; do
    "${wrap[@]}" "$start" "$work/root$n" rows 2>/dev/null
    "${wrap[@]}" python3 "$here/alternate.py" "$whole_runs" \
      "start to the whole sent list shown, $n invoices, $platform, against the list read before the window shows" \
      "$start" "$work/root$n" before -- "$start" "$work/root$n" rows
  done
done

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


# The peak memory when the first frame is out, at each size (it should not grow with the data).
echo "== peak memory at the first paint (kB)"
for platform in xcb offscreen; do
  set_wrap "$platform"
  for n in 25000 100000 400000; do
    kb=$(for i in 1 2 3; do "${wrap[@]}" "$start" "$work/root$n" 2>&1 >/dev/null |
      sed -n "s/peak memory at the first paint: \([0-9]*\) kB/\1/p"; done | sort -n | sed -n 2p)
    echo "FIGURE|peak memory at the first paint, $n invoices, $platform|$((kb / 1024)) MB (median of 3), load $(cut -d' ' -f1 /proc/loadavg)"
  done
done

# The same starts kept to two and to four CPUs (taskset): the reading threads follow the CPUs the
# process may use, not the machine's.
if [ -n "${CORES:-}" ]; then
  for cpus in $CORES; do
    echo "== start to first paint on CPUs $cpus (taskset), against a Qt hello-world kept to them too"
    "${xvfb[@]}" taskset -c "$cpus" python3 "$here/alternate.py" "$runs" \
      "start to first paint, against a Qt hello-world, xcb, CPUs $cpus" \
      "$hello" -- "$start" "$work/root25000" -- "$start" "$work/root100000" -- "$start" "$work/root400000"
    for n in 100000 400000; do
      "${xvfb[@]}" taskset -c "$cpus" python3 "$here/alternate.py" "$whole_runs" \
        "start to the whole sent list shown, $n invoices, xcb, CPUs $cpus, against the list read before the window shows" \
        "$start" "$work/root$n" before -- "$start" "$work/root$n" rows
    done
  done
fi

echo "== peak memory (kB), 100,000 invoices"
for platform in xcb offscreen; do
  set_wrap "$platform"
  hello_kb=$("${wrap[@]}" /usr/bin/time -f %M "$hello" 2>&1 >/dev/null | tail -1)
  start_kb=$("${wrap[@]}" /usr/bin/time -f %M "$start" "$work/root100000" 2>&1 >/dev/null | tail -1)
  echo "$platform: hello-world $hello_kb, program $start_kb"
  echo "FIGURE|peak memory of a start, 100,000 invoices, $platform|$((start_kb / 1024)) MB (hello-world $((hello_kb / 1024)) MB)"
done
echo "libraries loaded: hello-world $(ldd "$hello" | wc -l), program $(ldd "$start" | wc -l)"
