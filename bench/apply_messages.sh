#!/usr/bin/env bash
# Applying 10 pages of 500 messages to app_db files of 1,000, 10,000 and 100,000 invoices (the
# matching and the writes, the transfer excluded): the program prints the in-process times of the
# application alone; the growth with the database size should stay linear or better.
set -euo pipefail
build=${1:-build}
work=${BENCH_DIR:-/tmp/tivra-bench-messages}
export XDG_CONFIG_HOME="$work/config"
bin="$build/bench/bench_apply_messages"
for size in 1000 10000 100000; do
  "$bin" make "$work/$size" "$size"
  "$bin" apply "$work/$size" 5 | awk '{ print } /^apply / { i = index($0, ": "); print "FIGURE|" substr($0, 1, i - 1) "|" substr($0, i + 2) }'
done
