#!/usr/bin/env bash
# Parse throughput of ParseInvoiceXml against a bare pugixml load of the same files: a usual
# invoice (4.6 KB) 2000 times, ~40 KB 500 times, ~1 MB 20 times, ~8 MB 5 times, and a credit note
# whose customer has no VAT scheme (the log-row path: two log rows a parse) 500 times. Each run
# prints its own time per file; the "parse ... 0" run is the fixed cost of opening the data module and
# "bare ... 0" the bare program's own start, so that both fixed costs can be taken off.
set -euo pipefail
build=${1:-build}
work=${BENCH_DIR:-$(mktemp -d /tmp/tivra-bench-parse.XXXXXX)}
export XDG_CONFIG_HOME="$work/config"
# No allocator setting from here: both programs run with the heap settings the program makes
# itself (ConfigureHeap in main), nothing else.
unset GLIBC_TUNABLES
bin="$build/bench/bench_parse_invoice"
"$bin" make "$work/files"
for item in small:2000 k40:500 m1:20 large:5 credit:500; do
  "$bin" parse "$work/root" "$work/files/${item%%:*}.xml" "${item##*:}"
  "$bin" bare "$work/files/${item%%:*}.xml" "${item##*:}"
done
hyperfine --warmup 1 --runs 5 \
  "$bin parse $work/root $work/files/small.xml 0" \
  "$bin bare $work/files/small.xml 0" \
  "$bin parse $work/root $work/files/small.xml 2000" \
  "$bin bare $work/files/small.xml 2000" \
  "$bin parse $work/root $work/files/k40.xml 500" \
  "$bin bare $work/files/k40.xml 500" \
  "$bin parse $work/root $work/files/m1.xml 20" \
  "$bin bare $work/files/m1.xml 20" \
  "$bin parse $work/root $work/files/credit.xml 500" \
  "$bin bare $work/files/credit.xml 500"
