#!/usr/bin/env bash
# The spreadsheet export of 100,000 rows against the floor, a streaming zlib writer: the same
# cells, read from the same source, and the same column styles written as content.xml by plain
# code and deflated (level 6) into a zip as they are made.
# First the writer alone over rows made on the fly (the nineteen list columns, partners' names with
# diacritics) at 10,000, 100,000 and 200,000 rows: its peak memory must not grow with the rows.
# Then paired runs of the writer and the floor, and of the writer over the sent list of an app_db
# with 100,000 invoices (the data module alone, no window) and the floor over the same list.
# Last, the "ODS" button itself on the program's main window, its busy bar moving, on X (Xvfb)
# and offscreen: the floor over the same rows runs in the same process, in turns with the button.
set -euo pipefail
build=$(realpath "${1:-build}")
here=$(dirname "$(realpath "$0")")
source "$(dirname "$0")/workdir.bash"
bench_workdir ods
runs=${RUNS:-10}
export XDG_CONFIG_HOME="$work/config"
bench="$build/bench/bench_ods_export"
peaks=()
for rows in 10000 100000 200000; do
  kb=$(/usr/bin/time -f %M "$bench" rows "$work/gen" "$rows" 2>&1 >/dev/null | tail -1)
  echo "$rows rows: peak RSS $kb kB"
  peaks+=("$((kb / 1024))")
done
echo "FIGURE|spreadsheet export, peak memory at 10,000 / 100,000 / 200,000 rows|${peaks[0]} / ${peaks[1]} / ${peaks[2]} MB"
"$bench" make "$work/list" 100000
"$bench" list "$work/list"
"$bench" floor-list "$work/list"
hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/h.json" \
  "$bench floor $work/gen 100000" "$bench rows $work/gen 100000" >/dev/null
python3 "$here/hyperfine_summary.py" "$work/h.json" "spreadsheet export of 100,000 rows, against a streaming zlib writer"
hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/h.json" \
  "$bench floor-list $work/list" "$bench list $work/list" >/dev/null
python3 "$here/hyperfine_summary.py" "$work/h.json" \
  "writer over the sent list of 100,000 invoices, no window (whole process), against a streaming zlib writer over the list"
echo "== the \"ODS\" button on the main window, on X (Xvfb)"
xvfb-run -a -s "-screen 0 1280x800x24" env QT_QPA_PLATFORM=xcb "$bench" window "$work/list" "$runs" 2>/dev/null
echo "== the \"ODS\" button on the main window, offscreen"
QT_QPA_PLATFORM=offscreen "$bench" window "$work/list" "$runs" 2>/dev/null
