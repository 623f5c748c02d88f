#!/usr/bin/env bash
# Builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/configure.sh
# The layers (read from the configured tree) and the format first: a breach fails at once, before
# the build.
python3 scripts/check-layers.py
bash scripts/check-format.sh
cmake --build build -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen TZ=Europe/Bucharest
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 1200
