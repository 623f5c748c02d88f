#!/usr/bin/env bash
# The folder scan over 10,000 invoices that are all stored already, against md5sum over the same
# files (the floor), in one paired hyperfine call per display: the scan with a store of just those
# files ("root") and with a grown database (100,000 more invoices in the sent list, each with its
# stored file, 1.5 % deleted rows; "grown"), through the quiet shell and through the application's
# own shell on a shown window (offscreen, then on a real X display under Xvfb, where every caption
# and paint goes to the display server). "... empty" scans an empty folder on the same database:
# the fixed cost (process, data module, the upload pass) taken off for the ratio. Each scan also
# writes its own in-process time (wall and cpu, the start not counted) into in-process-*.txt.
#   bash bench/scan_known.sh [BUILD_DIR]      (BENCH_DIR=... keeps the data between runs)
set -euo pipefail
build=$(realpath "${1:-build}")
source "$(dirname "$0")/workdir.bash"
bench_workdir scan
here=$(dirname "$(realpath "$0")")
export XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen
bin="$build/bench/bench_scan_known"
"$bin" make "$work/root" 10000
"$bin" make "$work/grown" 10000 100000
md5="find $work/root/watched -maxdepth 1 -name '*.xml' -exec md5sum {} + >/dev/null"
rm -f "$work"/in-process-*.txt

# Ratio (median and min) of each scan, less its empty-folder run, to the floor (the first command).
ratios() {
  python3 - "$1" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
names = list(r)
floor = r[names[0]]
for name in names[1:]:
    if name.endswith(" empty"):
        continue
    empty = r.get(name + " empty")
    if not empty:
        continue
    for stat in ("median", "min"):
        print(f"{name}: ({stat} {r[name][stat]*1e3:.0f} - empty {empty[stat]*1e3:.0f} ms) / md5sum "
              f"{floor[stat]*1e3:.0f} ms = {(r[name][stat] - empty[stat]) / floor[stat]:.2f}")
PY
}
inprocess() {
  for f in "$work"/in-process-*.txt; do
    python3 - "$f" <<'PY'
import re, sys
walls = sorted(float(m.group(1)) for m in re.finditer(r"scan: ([0-9.]+) ms", open(sys.argv[1]).read()))
if walls:
    print(f"{sys.argv[1].rsplit('/', 1)[-1]}: in-process min {walls[0]:.0f} ms, median {walls[len(walls)//2]:.0f} ms over {len(walls)}")
PY
    rm -f "$f"
  done
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
hyperfine --warmup 2 --runs 15 --export-json "$work/quiet.json" \
  -n md5sum "$md5" \
  -n "scan root" "$bin scan $work/root >>$work/in-process-root.txt" \
  -n "scan root empty" "$bin scan $work/root $work/root/empty" \
  -n "scan grown" "$bin scan $work/grown >>$work/in-process-grown.txt" \
  -n "scan grown empty" "$bin scan $work/grown $work/grown/empty" \
  -n "window grown" "$bin scan-window $work/grown >>$work/in-process-window-grown.txt" \
  -n "window grown empty" "$bin scan-window $work/grown $work/grown/empty"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 "$here/hyperfine_summary.py" "$work/quiet.json"
ratios "$work/quiet.json"
inprocess

if command -v xvfb-run >/dev/null; then
  echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" hyperfine --warmup 2 --runs 15 \
    --export-json "$work/x.json" \
    -n md5sum "$md5" \
    -n "window on X grown" "$bin scan-window $work/grown >>$work/in-process-x-grown.txt" \
    -n "window on X grown empty" "$bin scan-window $work/grown $work/grown/empty" \
    -n "window on X root" "$bin scan-window $work/root >>$work/in-process-x-root.txt" \
    -n "window on X root empty" "$bin scan-window $work/root $work/root/empty"
  echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
  python3 "$here/hyperfine_summary.py" "$work/x.json"
  ratios "$work/x.json"
  inprocess
fi
