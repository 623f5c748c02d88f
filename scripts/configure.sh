#!/usr/bin/env bash
# Installs what is missing, then configures ./build without building it (the layer check reads the
# configured tree: scripts/test.sh runs it between this and the build).
set -euo pipefail
cd "$(dirname "$0")/.."
# TIVRA_WERROR=ON (as CI sets it) makes every compiler warning an error.
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTIVRA_WARNINGS_AS_ERRORS="${TIVRA_WERROR:-OFF}"
