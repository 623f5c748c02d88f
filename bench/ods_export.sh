#!/usr/bin/env bash
# The spreadsheet export of 100,000 rows. First the writer alone over rows made on the fly, at
# 10,000, 100,000 and 200,000 rows: its peak memory must stay the same whatever the row count.
# Then the sent list of an app_db with 100,000 invoices, exported as the "ODS" button does it
# (the list itself is in memory already). hyperfine times both whole processes.
set -euo pipefail
build=${1:-build}
work=${BENCH_DIR:-/tmp/tivra-bench-ods}
export XDG_CONFIG_HOME="$work/config"
bench="$build/bench/bench_ods_export"
for rows in 10000 100000 200000; do
  /usr/bin/time -f "  whole process: %e s, peak RSS %M kB" "$bench" rows "$work/gen" "$rows"
done
"$bench" make "$work/list" 100000
"$bench" list "$work/list"
hyperfine --warmup 1 --runs 5 \
  "$bench rows $work/gen 100000" \
  "$bench list $work/list"
