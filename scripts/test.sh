#!/usr/bin/env bash
# Builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
# The layers and the format first: a breach fails at once, without a build.
bash scripts/install-deps.sh
python3 scripts/check-layers.py
bash scripts/check-format.sh
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen TZ=Europe/Bucharest
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 1200
