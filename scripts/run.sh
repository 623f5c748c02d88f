#!/usr/bin/env bash
# Builds and starts the application. Extra arguments go to the program ("test" selects the
# authority's test environment).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
exec build/src/app/tivra "$@"
