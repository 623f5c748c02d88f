#!/usr/bin/env bash
# A picture of the main window under a virtual X server: a fresh data root with a few sent and
# received invoices and transport declarations in their status colours. Build first
# (scripts/build.sh). TAB is the tab in front: eFactura (the default) or eTransport.
#   bash scripts/screenshot.sh [OUTPUT.png] [BUILD_DIR] [TAB]
# With TIVRA_SCREENSHOT_LIST=transmise (or primite) the picture is of that list's print preview.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-screenshot.png}")
build=$(realpath "${2:-build}")
tab="${3:-eFactura}"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export TIVRA_HOME="$root" XDG_CONFIG_HOME="$root/config" TIVRA_BATCH_MESSAGES=1 TIVRA_LOCAL_PORT=0

# The database and its schema first, then the rows.
TIVRA_EXIT_AFTER_INIT=1 QT_QPA_PLATFORM=offscreen "$build/src/app/tivra"
mkdir -p "$root/Rapoarte"
cp data/Rapoarte/*.fr3 "$root/Rapoarte/"
sqlite3 "$root/app_db" <<'SQL'
insert into cifuri (cif, nume, adaugat) values (12345678, 'Exemplu Distributie SRL', '2026-12-01 09:00:00');
insert into facturi (id, tip, cif, cifcl, data_f, numar_f, idincarcare, id_anaf, adaugat, incarcat, sters, status,
                     cod, partener, total0, vftva19, vtva19, moneda, stare) values
 (1, 0, 12345678, 40123456, '2026-12-01', 'EXD 1001', '5012345601', '3401234501', '2026-12-01 10:02:11', '2026-12-01 10:02:40', 0, 7, '380', 'Alfa Constructii SRL', 0, 1000, 190, 'RON', 'ok'),
 (2, 0, 12345678, 40123457, '2026-12-02', 'EXD 1002', '5012345602', '3401234502', '2026-12-02 11:15:03', '2026-12-02 11:15:30', 0, 3, '380', 'Beta Logistic SA', 0, 500, 95, 'RON', 'ok'),
 (3, 0, 12345678, 40123458, '2026-12-03', 'EXD 1003', '5012345603', NULL, '2026-12-03 09:41:55', '2026-12-03 09:42:10', 0, 5, '380', 'Gama Farm SRL', 0, 2000, 380, 'RON', 'in prelucrare'),
 (4, 0, 12345678, 40123459, '2026-12-04', 'EXD 1004', '5012345604', NULL, '2026-12-04 14:20:00', '2026-12-04 14:20:31', 0, 4, '380', 'Delta Impex SRL', 0, 100, 19, 'RON', 'nok'),
 (5, 0, 12345678, 40123460, '2026-12-05', 'EXD 1005', '5012345605', NULL, '2026-12-05 16:05:12', '2026-12-05 16:05:40', 0, 2, '380', 'Epsilon Media SRL', 0, 700, 133, 'EUR', NULL),
 (6, 0, 12345678, 40123461, '2026-12-06', 'EXD 1006', NULL, NULL, '2026-12-06 08:30:00', NULL, 0, 1, '381', 'Zeta Trans SRL', 0, -200, -38, 'RON', NULL),
 (7, 1, 40123456, 12345678, '2026-12-02', 'ALF 77', NULL, '3401239901', '2026-12-02 12:00:00', NULL, 0, 0, '380', 'Alfa Constructii SRL', 0, 400, 76, 'RON', NULL),
 (8, 1, 40123462, 12345678, '2026-12-05', 'OM 2231', NULL, '3401239902', '2026-12-05 12:00:00', NULL, 0, 6, '380', 'Omega Software SRL', 0, 2500, 475, 'RON', NULL);
insert into avize (id, tip, cif, cifcl, data_a, numar_a, idincarcare, uit, adaugat, incarcat, sters, status, stare,
                   versiune, status_confirmare) values
 (1, 0, 12345678, '40123456', '2026-12-01', 'AVZ 501', '5001000101', '7H2K9P4M3R1T6W8Z', '2026-12-01 08:00:00', '2026-12-01 08:01:00', 0, 3, 'ok', 'mfp:anaf:dgti:eTransport:declaratie:v2', 1),
 (2, 0, 12345678, '40123457', '2026-12-02', 'AVZ 502', '5001000102', '8J3L0Q5N4S2U7X9A', '2026-12-02 09:10:00', '2026-12-02 09:11:00', 0, 5, 'in prelucrare', 'mfp:anaf:dgti:eTransport:declaratie:v2', 0),
 (3, 0, 12345678, '40123458', '2026-12-03', 'AVZ 503', '5001000103', '9K4M1R6P5T3V8Y0B', '2026-12-03 10:20:00', '2026-12-03 10:21:00', 0, 2, NULL, 'mfp:anaf:dgti:eTransport:declaratie:v2', 0),
 (4, 0, 12345678, '40123459', '2026-12-04', 'AVZ 504', NULL, NULL, '2026-12-04 11:30:00', '2026-12-04 11:31:00', 0, 4, 'Cod tarifar invalid', 'mfp:anaf:dgti:eTransport:declaratie:v2', 0),
 (5, 0, 12345678, '40123460', '2026-12-05', 'AVZ 505', NULL, NULL, '2026-12-05 12:40:00', NULL, 0, 1, NULL, 'mfp:anaf:dgti:eTransport:declaratie:v1', 0),
 (6, 1, 12345678, '40123456', '2026-12-01', 'AVZ 501', '5001000106', '7H2K9P4M3R1T6W8Z', '2026-12-02 08:00:00', '2026-12-02 08:01:00', 0, 3, 'ok', 'mfp:anaf:dgti:eTransport:declaratie:v2', 0);
SQL

QT_QPA_PLATFORM=xcb TIVRA_SCREENSHOT="$out" TIVRA_SCREENSHOT_TAB="$tab" xvfb-run -a -s "-screen 0 1280x800x24" "$build/src/app/tivra"
echo "screenshot: $out"
