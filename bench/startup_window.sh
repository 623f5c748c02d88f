#!/usr/bin/env bash
# From start to the shown main window with 100,000 invoices in app_db (offscreen), against opening
# the data module alone on the same file.
set -euo pipefail
build=${1:-build}
work=${BENCH_DIR:-/tmp/tivra-bench-window}
export XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen
"$build/bench/bench_open_datamodule" make "$work/root" 100000 100000
"$build/bench/bench_startup_window" "$work/root"
hyperfine --warmup 1 --runs 5 \
  "$build/bench/bench_startup_window $work/root" \
  "$build/bench/bench_open_datamodule open $work/root"
