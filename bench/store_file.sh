#!/usr/bin/env bash
# StoreFile of new files into stores of 1,000, 10,000 and 100,000 files: each run stores 50 new
# files, one commit each, and prints the median time per file and its cpu share (without the
# commit's wait for the disk). The figure must stay flat as the store grows.
set -euo pipefail
build=${1:-build}
source "$(dirname "$0")/workdir.bash"
bench_workdir store
export XDG_CONFIG_HOME="$work/config"
bin="$build/bench/bench_store_file"
for n in 1000 10000 100000; do
  "$bin" make "$work/s$n" "$n"
done
for n in 1000 10000 100000; do
  "$bin" store "$work/s$n" 50 | awk '{ print } /^StoreFile with/ { i = index($0, ": "); print "FIGURE|" substr($0, 1, i - 1) "|" substr($0, i + 2) }'
done
hyperfine --warmup 1 --runs 5 \
  "$bin store $work/s1000 50" \
  "$bin store $work/s10000 50" \
  "$bin store $work/s100000 50"
