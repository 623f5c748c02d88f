#!/usr/bin/env bash
# A file dropped into a watched folder of 20,000 entries: the folder watcher's work from the drop
# to its change signal, against the floor (one listing of the folder with a stat per entry).
set -euo pipefail
build=$(realpath "${1:-build}")
source "$(dirname "$0")/workdir.bash"
bench_workdir drop
"$build/bench/bench_folder_drop" "$work" 20000 15
