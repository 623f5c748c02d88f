#!/usr/bin/env bash
# The error journal at a million log rows (900,000 listed errors): the check a failing tool makes
# before each journal row, the journal window from show() to its first frame out, and "Goleste
# jurnalul", offscreen, a few runs each, with the load beside them.
set -euo pipefail
build=$(realpath "${1:-build}")
work=${BENCH_DIR:-/tmp/tivra-bench-journal}
runs=${RUNS:-5}
export XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen
bin="$build/bench/bench_journal_window"
mkdir -p "$work/root"
[ -f "$work/root/app_db" ] || "$bin" make "$work/root"
for what in check window clear; do
  for i in $(seq "$runs"); do
    echo "$("$bin" "$what" "$work/root" 2>/dev/null | tr '\n' ';') load $(cut -d' ' -f1-3 /proc/loadavg)"
  done
done
