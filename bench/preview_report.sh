#!/usr/bin/env bash
# "Tiparire lista" over the sent list: first the button on the program's main window, as the user
# presses it (its busy bar, the summary check of every row, the build of the first pages, the
# modal preview), from the click to the first page painted and the peak memory then, on to the
# whole report built (the preview goes on with the build while it is shown, and the page count is
# known then), and from the preview's close to the list given back, one click per process, on X
# (Xvfb) and offscreen, at 100,000 and 400,000 invoices. Then, offscreen at 10,000 and 100,000
# invoices, the print operation through a shell without a busy bar, run after run, and the engine
# on its own (the whole build; every page laid out and kept, as an export of all pages does) once
# at each size.
set -euo pipefail
build=${1:-build}
work=${BENCH_DIR:-/tmp/tivra-bench-preview}
runs=${RUNS:-10}
export XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen
bin="$build/bench/bench_preview_report"
for n in 100000 400000; do
  mkdir -p "$work/root$n"
  [ -f "$work/root$n/app_db" ] || "$bin" make "$work/root$n" "$n"
  for platform in xcb offscreen; do
    for i in $(seq "$runs"); do
      if [ "$platform" = xcb ]; then
        xvfb-run -a -s "-screen 0 1280x800x24" env QT_QPA_PLATFORM=xcb "$bin" window "$work/root$n" 2>/dev/null
      else
        QT_QPA_PLATFORM=offscreen "$bin" window "$work/root$n" 2>/dev/null
      fi
    done | grep "click to first page" | tee "$work/window-$platform-$n.txt"
    python3 - "$platform" "$work/window-$platform-$n.txt" <<'PY'
import re, statistics, sys
platform, path = sys.argv[1], sys.argv[2]
ms, cpu, rss, whole, wait, close, paint, pages, rows, kept = [], [], [], [], [], [], [], "", "", True
for line in open(path):
    m = re.search(r"(\d+) invoices, (\d+) pages, \S+: click to first page shown (\d+) ms \(cpu (\d+) ms, \d+ pages "
                  r"shown\), peak RSS then (\d+) kB; the whole report built after (\d+) ms \(the window waiting "
                  r"([\d.]+) ms at most\); preview closed to the list given back ([\d.]+) ms; list (.*); its paint event "
                  r"at (\d+) ms$", line)
    if m:
        rows, pages = m.group(1), m.group(2)
        ms.append(int(m.group(3)))
        cpu.append(int(m.group(4)))
        rss.append(int(m.group(5)))
        whole.append(int(m.group(6)))
        wait.append(float(m.group(7)))
        close.append(float(m.group(8)))
        kept = kept and m.group(9) == "as before"
        paint.append(int(m.group(10)))
if ms:
    print(f"FIGURE|\"Tiparire lista\" button, sent list of {int(rows):,} invoices ({pages} pages), {platform}: click to "
          f"first page's frame out|median {statistics.median(ms):.0f} ms, min {min(ms)} ms (cpu median "
          f"{statistics.median(cpu):.0f} ms; its paint event came at {statistics.median(paint):.0f} ms), peak memory "
          f"{max(rss) // 1024} MB, {len(ms)} runs, load {open('/proc/loadavg').read().split()[0]}")
    print(f"FIGURE|\"Tiparire lista\" button, {int(rows):,} invoices, {platform}: click to the whole report built "
          f"(the page count shown)|median {statistics.median(whole):.0f} ms, min {min(whole)} ms; the window waiting "
          f"{statistics.median(wait):.1f} ms at most meanwhile (median; max {max(wait):.1f} ms), {len(whole)} runs")
    print(f"FIGURE|\"Tiparire lista\" button, {int(rows):,} invoices, {platform}: the preview closed to the list "
          f"given back|median {statistics.median(close):.1f} ms, min {min(close):.1f} ms, max {max(close):.1f} ms, "
          f"{len(close)} runs, list {'as before' if kept else 'CHANGED'}")
PY
  done
done
for n in 10000 100000; do
  mkdir -p "$work/root$n"
  [ -f "$work/root$n/app_db" ] || "$bin" make "$work/root$n" "$n"
  for i in $(seq "$runs"); do
    "$bin" run "$work/root$n" click 2>/dev/null | grep "click to first page"
  done | tee "$work/click$n.txt"
  python3 - "$n" "$work/click$n.txt" <<'PY'
import re, statistics, sys
n, path = sys.argv[1], sys.argv[2]
ms, cpu, rss, pages = [], [], [], ""
for line in open(path):
    m = re.search(r"(\d+) pages: click to first page shown (\d+) ms \(cpu (\d+) ms, \d+ pages shown\), peak RSS "
                  r"then (\d+) kB", line)
    if m:
        pages = m.group(1)
        ms.append(int(m.group(2)))
        cpu.append(int(m.group(3)))
        rss.append(int(m.group(4)))
print(f"FIGURE|print operation over the sent list (no window, no busy bar), {int(n):,} invoices ({pages} pages): "
      f"click to first page|median "
      f"{statistics.median(ms):.0f} ms, min {min(ms)} ms (cpu median {statistics.median(cpu):.0f} ms), peak memory "
      f"{max(rss) // 1024} MB, {len(ms)} runs")
PY
  "$bin" run "$work/root$n" 2>/dev/null | grep "click to first page"
done
