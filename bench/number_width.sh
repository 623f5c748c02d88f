#!/usr/bin/env bash
# The sent list's document numbers measured for their column's width after a keystroke, on the
# program's main window offscreen, at 400,000 invoices whose numbers all have 30 characters (wide
# letters and diacritics): the longest hold of the window thread while they are measured, against
# the same event loop idle.
set -euo pipefail
build=$(realpath "${1:-build}")
source "$(dirname "$0")/workdir.bash"
bench_workdir numbers
export XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen
n=400000
"$build/bench/bench_open_datamodule" make "$work/numbers" "$n" 0 >/dev/null
sqlite3 "$work/numbers/app_db" \
  "update facturi set numar_f = printf('FACT-ȘTEFĂNEȘTI-%04d-%09d', 2000 + id % 30, id)"
echo "== $n invoices, numbers of 30 characters, offscreen"
"$build/bench/bench_number_width" "$work/numbers" "${ROUNDS:-20}" 2>/dev/null
