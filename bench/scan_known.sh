#!/usr/bin/env bash
# The folder scan over 10,000 invoices that are all stored already, against md5sum over the same
# files. "scan ... empty" is the fixed cost (data module, empty folder) to subtract.
set -euo pipefail
build=${1:-build}
work=${BENCH_DIR:-/tmp/tivra-bench-scan}
export XDG_CONFIG_HOME="$work/config"
bin="$build/bench/bench_scan_known"
"$bin" make "$work/root" 10000
"$bin" scan "$work/root"
hyperfine --warmup 1 --runs 5 \
  "$bin scan $work/root $work/root/empty" \
  "$bin scan $work/root" \
  "find $work/root/watched -maxdepth 1 -name '*.xml' -exec md5sum {} +"
