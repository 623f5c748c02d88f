#!/usr/bin/env bash
# Preparing the sent-list report over 10,000 invoices (offscreen): the in-process figures (every
# page laid out, click to first page shown, peak memory), then hyperfine over the whole process.
set -euo pipefail
build=${1:-build}
work=${BENCH_DIR:-/tmp/tivra-bench-preview}
export XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen
mkdir -p "$work/root"
"$build/bench/bench_preview_report" make "$work/root" 10000
"$build/bench/bench_preview_report" run "$work/root"
hyperfine --warmup 1 --runs 5 "$build/bench/bench_preview_report run $work/root"
