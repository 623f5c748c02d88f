#!/usr/bin/env bash
# Opening the data module on an app_db with 100,000 invoices and 100,000 stored files, against a
# bare sqlite3 count over the same file. Prints hyperfine's table and the data module's peak memory.
set -euo pipefail
build=${1:-build}
work=${BENCH_DIR:-/tmp/tivra-bench-open}
export XDG_CONFIG_HOME="$work/config"
"$build/bench/bench_open_datamodule" make "$work/root" 100000 100000
"$build/bench/bench_open_datamodule" open "$work/root"
hyperfine --warmup 1 --runs 5 \
  "$build/bench/bench_open_datamodule open $work/root" \
  "sqlite3 $work/root/app_db 'select count(*) from facturi'"
