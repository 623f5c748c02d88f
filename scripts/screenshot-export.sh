#!/usr/bin/env bash
# A picture of the main window while the sent list of 300,000 invoices is exported as a
# spreadsheet, under a virtual X server: the busy bar shows the share done and the time left.
# Build first (scripts/build.sh).
#   bash scripts/screenshot-export.sh [OUTPUT.png] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-screenshot-export.png}")
build=$(realpath "${2:-build}")
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export TIVRA_HOME="$root" XDG_CONFIG_HOME="$root/config" TIVRA_BATCH_MESSAGES=1 TIVRA_LOCAL_PORT=0
"$build/bench/bench_ods_export" make "$root" 300000
sqlite3 "$root/app_db" "insert into cifuri (cif, nume, adaugat) values (12345678, 'Exemplu Distributie SRL', '2026-12-01 09:00:00');"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" \
  "$build/tests/app/export_screenshot" "$out" "$root/lista.ods"
echo "screenshot: $out"
