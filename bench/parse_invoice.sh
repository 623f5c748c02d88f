#!/usr/bin/env bash
# Parse throughput of ParseInvoiceXml against a bare pugixml load of the same files: a usual
# invoice (a few KB) parsed 2000 times and an ~8 MB invoice parsed 20 times. The "parse ... 0"
# run is the fixed cost of opening the data module, to subtract from the parse runs.
set -euo pipefail
build=${1:-build}
work=${BENCH_DIR:-/tmp/tivra-bench-parse}
export XDG_CONFIG_HOME="$work/config"
bin="$build/bench/bench_parse_invoice"
"$bin" make "$work/files"
"$bin" parse "$work/root" "$work/files/small.xml" 2000
"$bin" parse "$work/root" "$work/files/large.xml" 20
"$bin" bare "$work/files/small.xml" 2000
"$bin" bare "$work/files/large.xml" 20
hyperfine --warmup 1 --runs 5 \
  "$bin parse $work/root $work/files/small.xml 0" \
  "$bin parse $work/root $work/files/small.xml 2000" \
  "$bin bare $work/files/small.xml 2000" \
  "$bin parse $work/root $work/files/large.xml 20" \
  "$bin bare $work/files/large.xml 20"
