#!/usr/bin/env bash
# Rows found again by their key in long lists (each figure a median in one process, the data made
# once): a sent invoice taken in as the folder scan takes an accepted file, into 0, 100,000 and
# 400,000 invoices each with its stored file; an e-Transport notification taken into 5,000 and
# 50,000 declarations; a pass over every row of the sent list sorted by partner, and a status
# answer written into its row with the list sorted by status, at 10,000, 100,000 and 400,000
# invoices. The figures at a small list and at a long one should be about the same.
#   bash bench/list_keys.sh [BUILD_DIR]      (BENCH_DIR=... keeps the data between runs)
set -euo pipefail
build=$(realpath "${1:-build}")
source "$(dirname "$0")/workdir.bash"
bench_workdir keys
export XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen
scan="$build/bench/bench_scan_known"
keys="$build/bench/bench_list_keys"
load() { echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"; }

for n in 0 100000 400000; do
  "$scan" make "$work/sent-$n" 0 "$n"
  load
  "$scan" import "$work/sent-$n" 40
done
for n in 5000 50000; do
  "$keys" make "$work/declarations-$n" 0 "$n"
  load
  "$keys" declarations "$work/declarations-$n" 40
done
for n in 10000 100000 400000; do
  "$keys" make "$work/list-$n" "$n" 0
  load
  "$keys" pass "$work/list-$n" partener
  "$keys" status "$work/list-$n" 100
done
load
