#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need.
# Safe to run again: apt-get runs only when something is missing.
set -euo pipefail

PACKAGES=(
  # build (python3 runs the layer check, clang-format the format check)
  cmake ninja-build g++ pkg-config python3 clang-format
  # libraries
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-pdf-dev libqt6svg6
  libsqlite3-dev libcurl4-openssl-dev libssl-dev libp11-dev
  libzip-dev zipcmp zipmerge ziptool zlib1g-dev libjpeg-dev libpng-dev
  libpugixml-dev qpdf libqpdf-dev
  libxlsxwriter-dev libgif-dev qt6-image-formats-plugins fonts-liberation2
  # Qt's own translations of its standard dialogs
  qt6-translations-l10n
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  softhsm2 opensc poppler-utils xvfb xauth default-jdk-headless dbus
  sqlite3 hyperfine openssl ca-certificates
  # the login window's test gives the web engine a client certificate in an NSS database
  libnss3-tools
  # the installed desktop entry is checked by the desktop's own validator
  desktop-file-utils
  # fuzz targets (libFuzzer)
  clang libclang-rt-14-dev
  # the spreadsheets are read back by LibreOffice in the tests
  libreoffice-calc-nogui
  # and the report exports' text documents and DBF tables
  libreoffice-writer-nogui libreoffice-base-drivers
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
