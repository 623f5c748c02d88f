#!/usr/bin/env bash
# A file dropped into a watched folder of 20,000 entries: the folder watcher's work from the drop
# to its change signal, against the floor (one listing of the folder with a stat per entry).
set -euo pipefail
build=$(realpath "${1:-build}")
# A folder of its own is removed at the end; a BENCH_DIR given is kept for the next run.
if [ -n "${BENCH_DIR:-}" ]; then
  work=$BENCH_DIR
else
  work=$(mktemp -d /tmp/tivra-bench-drop.XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi
"$build/bench/bench_folder_drop" "$work" 20000 15
