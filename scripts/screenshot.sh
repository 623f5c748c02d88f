#!/usr/bin/env bash
# Pictures of the main window under a virtual X server: a fresh data root with a few hundred sent
# and received invoices (names of 60 to 200 characters, totals up to 9,999,999,999.99 and their
# negatives), transport declarations in their status colours and a few journal rows. Build first
# (scripts/build.sh).
#   bash scripts/screenshot.sh [OUTPUT.png] [BUILD_DIR] [VIEW]
#   bash scripts/screenshot.sh --all [OUTPUT_DIR] [BUILD_DIR]
# VIEW is what is in front: eFactura (the default, the sent list), primite, eTransport (the
# notifications), Corectii, Stergeri, ModVehicul, Configurari, confirmare (the confirmation panel),
# jurnal (the error journal), alerta (the alert of one scan's errors), alerta-noi (news of received
# invoices after them), login (the login window whose browser ended early) or primul-start (a first
# start: no company, no invoice). --all takes every view on a 1600x1000 screen and at scale factor 2
# into OUTPUT_DIR (default docs/screenshots).
# SCREEN=WxH sets the virtual screen (default 1600x1000), QT_SCALE_FACTOR the scale; with
# TIVRA_SCREENSHOT_LIST=transmise (or primite) the picture is of that list's print preview.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--all" ]; then
  dir=$(realpath -m "${2:-docs/screenshots}")
  build="${3:-build}"
  mkdir -p "$dir"
  for view in eFactura primite eTransport Corectii Stergeri ModVehicul confirmare jurnal alerta alerta-noi login \
              primul-start; do
    bash "$0" "$dir/$view.png" "$build" "$view"
    QT_SCALE_FACTOR=2 bash "$0" "$dir/$view-scale2.png" "$build" "$view"
  done
  # Where the window lies on the screen at scale factor 2.
  QT_SCALE_FACTOR=2 TIVRA_SCREENSHOT_SCREEN=1 bash "$0" "$dir/desktop-scale2.png" "$build" eFactura
  exit 0
fi

out=$(realpath -m "${1:-screenshot.png}")
build=$(realpath "${2:-build}")
tab="${3:-eFactura}"
screen="${SCREEN:-1600x1000}"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export TIVRA_HOME="$root" XDG_CONFIG_HOME="$root/config" TIVRA_BATCH_MESSAGES=1 TIVRA_LOCAL_PORT=0
# The login window's browser ends at once: the picture is of what the window then says.
export TIVRA_OAUTH_BROWSER=/bin/true

# The database and its schema first, then the rows.
TIVRA_EXIT_AFTER_INIT=1 QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=1 "$build/src/app/tivra"
mkdir -p "$root/Rapoarte"
cp data/Rapoarte/*.fr3 "$root/Rapoarte/"
# A first start has nothing yet: no company, no invoice.
if [ "$tab" != primul-start ]; then
sqlite3 "$root/app_db" <<'SQL'
insert into cifuri (cif, nume, adaugat) values (12345678, 'Exemplu Distributie SRL', '2026-12-01 09:00:00');
-- 300 invoices: every third one received; statuses, long names and totals up to 9,999,999,999.99 in turn.
with recursive n(i) as (select 1 union all select i + 1 from n where i < 300)
insert into facturi (id, tip, cif, cifcl, data_f, numar_f, idincarcare, id_anaf, adaugat, incarcat, sters, status,
                     cod, partener, total0, vftva19, vtva19, moneda, stare)
select i, i % 3 = 0,
       case when i % 3 = 0 then 40123400 + i else 12345678 end,
       case when i % 3 = 0 then 12345678 when i % 5 = 0 then 1234567890123 else 40123400 + i end,
       printf('2026-%02d-%02d', 1 + i % 12, 1 + i % 28), printf('FCT-2026-%04d', i),
       case when i % 7 in (0, 6) then null else printf('50123%05d', i) end,
       case when i % 7 in (0, 1, 6) then null else printf('34012%05d', i) end,
       printf('2026-%02d-%02d %02d:%02d:%02d', 1 + i % 12, 1 + i % 28, 8 + i % 10, i % 60, (i * 7) % 60),
       case when i % 7 in (0, 6) then null
            else printf('2026-%02d-%02d %02d:%02d:%02d', 1 + i % 12, 1 + i % 28, 9 + i % 10, i % 60, (i * 11) % 60) end,
       0,
       case when i % 3 = 0 then (case i % 2 when 0 then 0 else 6 end) else (case i % 7 when 0 then 1 when 1 then 2
            when 2 then 3 when 3 then 7 when 4 then 5 when 5 then 12 else 4 end) end,
       case when i % 11 = 0 then '381' else '380' end,
       case (i / 12) % 7 when 0 then 'Societatea Comerciala de Transporturi Internationale si Expeditii Marfa Dunarea SRL'
                  when 1 then 'Ştefănescu & Asociaţii Consultanţă Fiscală SRL'
                  when 2 then 'Alfa Constructii SRL' when 3 then 'Popescu & Fiii, SRL'
                  when 4 then 'Beta Logistic SA'
                  when 5 then 'Societatea Cooperativă de Producţie, Achiziţii şi Desfacere a Mărfurilor „Ştefan cel Mare şi Sfânt” din Braşov, Sucursala Transporturi Internaţionale şi Expediţii de Mărfuri Generale SRL, punct de lucru 2'
                  else 'Omega Software Development Romania SRL' end,
       case when i % 5 = 0 then 9999999999.99 when i % 5 = 1 then -9999999999.99 else 0 end,
       case when i % 5 in (0, 1) then 0 when i % 11 = 0 then -(i * 104729.13 % 84033613) else (i * 3718447.91) % 84033613.44 end,
       case when i % 5 in (0, 1) then 0 when i % 11 = 0 then -(i * 104729.13 % 84033613) * 0.19 else ((i * 3718447.91) % 84033613.44) * 0.19 end,
       case when i % 4 = 0 then 'EUR' else 'RON' end,
       case when i % 7 = 6 then 'nok' else 'ok' end
from n;
insert into avize (id, tip, cif, cifcl, data_a, numar_a, idincarcare, uit, adaugat, incarcat, sters, status, stare,
                   versiune, status_confirmare) values
 (1, 0, 12345678, '40123456', '2026-12-01', 'AVZ-2026-0501', '5001000101', '7H2K9P4M3R1T6W8Z', '2026-12-01 08:00:00', '2026-12-01 08:01:00', 0, 3, 'ok', 'mfp:anaf:dgti:eTransport:declaratie:v2', 1),
 (2, 0, 12345678, '40123457', '2026-12-02', 'AVZ-2026-0502', '5001000102', '8J3L0Q5N4S2U7X9A', '2026-12-02 09:10:00', '2026-12-02 09:11:00', 0, 5, 'in prelucrare', 'mfp:anaf:dgti:eTransport:declaratie:v2', 0),
 (3, 0, 12345678, '40123458', '2026-12-03', 'AVZ-2026-0503', '5001000103', '9K4M1R6P5T3V8Y0B', '2026-12-03 10:20:00', '2026-12-03 10:21:00', 0, 2, NULL, 'mfp:anaf:dgti:eTransport:declaratie:v2', 0),
 (4, 0, 12345678, '40123459', '2026-12-04', 'AVZ-2026-0504', NULL, NULL, '2026-12-04 11:30:00', '2026-12-04 11:31:00', 0, 4, 'Cod tarifar invalid', 'mfp:anaf:dgti:eTransport:declaratie:v2', 0),
 (5, 0, 12345678, '40123460', '2026-12-05', 'AVZ-2026-0505', NULL, NULL, '2026-12-05 12:40:00', NULL, 0, 1, NULL, 'mfp:anaf:dgti:eTransport:declaratie:v1', 0),
 (6, 1, 12345678, '40123456', '2026-12-01', 'AVZ-2026-0501', '5001000106', '7H2K9P4M3R1T6W8Z', '2026-12-02 08:00:00', '2026-12-02 08:01:00', 0, 3, 'ok', 'mfp:anaf:dgti:eTransport:declaratie:v2', 0),
 (7, 2, 12345678, '40123457', '2026-12-02', 'AVZ-2026-0502', '5001000107', '8J3L0Q5N4S2U7X9A', '2026-12-03 08:00:00', '2026-12-03 08:01:00', 0, 3, 'ok', 'mfp:anaf:dgti:eTransport:declaratie:v2', 0),
 (8, 3, 12345678, '40123458', '2026-12-03', 'AVZ-2026-0503', '5001000108', '9K4M1R6P5T3V8Y0B', '2026-12-04 08:00:00', '2026-12-04 08:01:00', 0, 5, 'in prelucrare', 'mfp:anaf:dgti:eTransport:declaratie:v2', 0);
insert into log (acces, tip, data, sters) values
 ('Eroare', 'Eroare comunicatie ANAF28 Timeout was reached: Operation timed out after 60000 milliseconds with 0 bytes received', '2026-12-04 10:15:02', 0),
 ('Eroare', 'E-Factura nu este valida: [BR-CO-15] Totalul facturii cu TVA (BT-112) nu este egal cu totalul fara TVA (BT-109) plus TVA (BT-110)
Pentru fisierul /home/contabil/Facturi/2026/12/FCT-2026-0117.xml', '2026-12-05 09:41:55', 0),
 ('Eroare', 'Codul fiscal din fisier 4266367 este diferit de 12345678 !!!
Pentru fisierul /home/contabil/Facturi/2026/12/FCT-2026-0118.xml', '2026-12-05 09:41:57', 0);
SQL
fi

QT_QPA_PLATFORM=xcb TIVRA_SCREENSHOT="$out" TIVRA_SCREENSHOT_TAB="$tab" \
  xvfb-run -a -s "-screen 0 ${screen}x24" "$build/src/app/tivra"
echo "screenshot: $out"
