#!/usr/bin/env bash
# One filter keystroke on the sent list of an app_db with 100,000 invoices: the program prints the
# per-keystroke figure it timed in-process; hyperfine times the whole process for 2 and 42 keys.
set -euo pipefail
build=${1:-build}
work=${BENCH_DIR:-/tmp/tivra-bench-open}
export XDG_CONFIG_HOME="$work/config"
export QT_QPA_PLATFORM=offscreen
"$build/bench/bench_open_datamodule" make "$work/root" 100000 100000
"$build/bench/bench_filter_keystroke" "$work/root" 200
hyperfine --warmup 1 --runs 5 \
  "$build/bench/bench_filter_keystroke $work/root 2" \
  "$build/bench/bench_filter_keystroke $work/root 42"
