#!/usr/bin/env bash
# The folder scan over 10,000 invoices that are all stored already, against md5sum over the same
# files. "scan ... empty" is the fixed cost (data module, empty folder) to subtract. The scan runs
# with a store of just those files and again with a grown database (100,000 more invoices in the
# sent list, each with its stored file), through a quiet shell and through the application's own
# shell on a shown window, the latter also on a real X display (Xvfb) where every caption and
# paint goes to the display server. Each scan also prints its own time (wall and cpu) without the
# start.
set -euo pipefail
build=${1:-build}
work=${BENCH_DIR:-$(mktemp -d /tmp/tivra-bench-scan.XXXXXX)}
export XDG_CONFIG_HOME="$work/config"
bin="$build/bench/bench_scan_known"
"$bin" make "$work/root" 10000
"$bin" make "$work/grown" 10000 100000
"$bin" scan "$work/root"
"$bin" scan "$work/grown"
hyperfine --warmup 1 --runs 10 \
  "$bin scan $work/root $work/root/empty" \
  "$bin scan $work/root" \
  "$bin scan-window $work/root" \
  "$bin scan $work/grown $work/grown/empty" \
  "$bin scan $work/grown" \
  "find $work/root/watched -maxdepth 1 -name '*.xml' -exec md5sum {} +"
if command -v xvfb-run >/dev/null; then
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" hyperfine --warmup 1 --runs 10 \
    "$bin scan-window $work/root $work/root/empty" \
    "$bin scan-window $work/root" \
    "find $work/root/watched -maxdepth 1 -name '*.xml' -exec md5sum {} +"
fi
