#!/usr/bin/env bash
# Installs what is missing, then configures (scripts/configure.sh) and builds into ./build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/configure.sh
cmake --build build -j"$(nproc)"
