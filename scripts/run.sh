#!/usr/bin/env bash
# Builds and starts the application. Extra arguments go to the program ("test" selects the
# authority's test environment). The data (app_db, data/, the stored invoices) live outside the
# build folder, so cleaning the build never loses them: TIVRA_HOME when set, else
# $XDG_DATA_HOME/tivra (~/.local/share/tivra). An installed program keeps its data beside itself.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
if [ -z "${TIVRA_HOME:-}" ]; then
  export TIVRA_HOME="${XDG_DATA_HOME:-$HOME/.local/share}/tivra"
  mkdir -p -m 700 "$TIVRA_HOME"
fi
exec build/src/app/tivra "$@"
