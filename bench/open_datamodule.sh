#!/usr/bin/env bash
# Opening the data module on an app_db with 100,000 invoices and 100,000 stored files (connect,
# schema check, fix-ups, the lists), against the floor: the same SELECTs in the sqlite3 shell.
# Paired runs in one hyperfine call; min and median reported; then the data module's peak memory.
set -euo pipefail
build=$(realpath "${1:-build}")
here=$(dirname "$(realpath "$0")")
source "$(dirname "$0")/workdir.bash"
bench_workdir open
runs=${RUNS:-15}
export XDG_CONFIG_HOME="$work/config"
"$build/bench/bench_open_datamodule" make "$work/root" 100000 100000
"$build/bench/bench_open_datamodule" selects "$work/root" >"$work/selects.sql"
hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/h.json" \
  "sqlite3 -init $work/selects.sql -batch $work/root/app_db .quit" \
  "$build/bench/bench_open_datamodule open $work/root" >/dev/null
python3 "$here/hyperfine_summary.py" "$work/h.json" "opening the data module, 100,000 + 100,000 invoices, against its SELECTs in the sqlite3 shell"
"$build/bench/bench_open_datamodule" open "$work/root"
