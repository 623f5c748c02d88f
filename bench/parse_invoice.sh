#!/usr/bin/env bash
# Parse throughput of ParseInvoiceXml against the floor, a bare pugixml parse in place of the same
# bytes read the same way (open, fstat, one read into a kept buffer): a usual invoice (5 lines,
# 4.6 KB), ~40 KB, ~1 MB and ~8 MB, and a credit note whose customer has no VAT scheme (the log-row
# path: two log rows a parse). The figures come from paired rounds in one process (the parser's
# files, then the floor's, round after round); the hyperfine runs after them time whole processes,
# "parse ... 0" being the fixed cost of opening the data module and "bare ... 0" the bare
# program's own start.
set -euo pipefail
build=${1:-build}
source "$(dirname "$0")/workdir.bash"
bench_workdir parse
export XDG_CONFIG_HOME="$work/config"
# No allocator setting from here: both run with the heap settings the program makes itself
# (ConfigureHeap in main), nothing else.
unset GLIBC_TUNABLES
bin="$build/bench/bench_parse_invoice"
"$bin" make "$work/files"
for item in small:2000 k40:500 m1:20 large:3; do
  "$bin" paired "$work/root" "$work/files/${item%%:*}.xml" "${item##*:}" 15
done
# The credit note's parse also commits its two log rows to app_db (a disk flush the floor does not
# make): its ratio shows that commit, not the parse.
"$bin" paired "$work/root" "$work/files/credit.xml" 200 15 "its two log rows committed to the database (not in the floor)"
hyperfine --warmup 1 --runs 10 \
  "$bin parse $work/root $work/files/small.xml 0" \
  "$bin bare $work/files/small.xml 0" \
  "$bin parse $work/root $work/files/m1.xml 20" \
  "$bin bare $work/files/m1.xml 20"
