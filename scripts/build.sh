#!/usr/bin/env bash
# Installs what is missing, then configures and builds into ./build.
set -euo pipefail
cd "$(dirname "$0")/.."
# TIVRA_WERROR=ON (as CI sets it) makes every compiler warning an error.
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTIVRA_WARNINGS_AS_ERRORS="${TIVRA_WERROR:-OFF}"
cmake --build build -j"$(nproc)"
