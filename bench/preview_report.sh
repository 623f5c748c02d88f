#!/usr/bin/env bash
# "Tiparire lista" over the sent list (offscreen): from the click (the summary check of every row,
# the build, the preview window) to the first page painted, and the peak memory then, at 10,000
# and 100,000 invoices, run after run; then the engine on its own (the build; every page laid out
# and kept, as an export of all pages does) once at each size.
set -euo pipefail
build=${1:-build}
work=${BENCH_DIR:-/tmp/tivra-bench-preview}
runs=${RUNS:-10}
export XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen
bin="$build/bench/bench_preview_report"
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
    m = re.search(r"(\d+) pages: click to first page shown (\d+) ms \(cpu (\d+) ms\), peak RSS then (\d+) kB", line)
    if m:
        pages = m.group(1)
        ms.append(int(m.group(2)))
        cpu.append(int(m.group(3)))
        rss.append(int(m.group(4)))
print(f"FIGURE|preview of the sent list, {int(n):,} invoices ({pages} pages): click to first page|median "
      f"{statistics.median(ms):.0f} ms, min {min(ms)} ms (cpu median {statistics.median(cpu):.0f} ms), peak memory "
      f"{max(rss) // 1024} MB, {len(ms)} runs")
PY
  "$bin" run "$work/root$n" 2>/dev/null | grep "click to first page"
done
