#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/, clang + libFuzzer, address and undefined-behaviour checks) and
# runs each for SECONDS, seeded from tests/fixtures; the corpus grows in BUILD_DIR/corpus.
#   bash scripts/fuzz.sh [SECONDS] [BUILD_DIR]     (defaults: 600, build/fuzz)
# SECONDS=0 only builds. A crash leaves its input as crash-* in the current folder.
# FUZZ_TARGETS="formula update" runs only those targets.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-600}"
out="${2:-$root/build/fuzz}"
clangxx="$(command -v clang++ || command -v clang++-14 || true)"
if [ -z "$clangxx" ]; then
  echo "fuzz: clang++ is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

cmake -S "$root/fuzz" -B "$out" -G Ninja -DCMAKE_CXX_COMPILER="$clangxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out" -j"${FUZZ_JOBS:-2}"
targets=(invoice toolarchive reporttemplate reportexpr formula declaration replyreader localprotocol update)
for target in "${targets[@]}"; do mkdir -p "$out/corpus/$target"; done
[ "$seconds" = 0 ] && exit 0

run() {
  local target="$1"
  shift
  if [ -n "${FUZZ_TARGETS:-}" ] && [[ " $FUZZ_TARGETS " != *" $target "* ]]; then return 0; fi
  "$out/fuzz_$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 "$out/corpus/$target" "$@"
}
# The UBL fixtures write "@UBL_NS@" for the namespaces' common prefix (src/common/ublnamespaces.h).
mkdir -p "$out/seeds/ubl"
for fixture in "$root"/tests/fixtures/ubl/*.xml; do
  sed 's|@UBL_NS@|urn:oasis:names:specif''ication:ubl:schema:xsd:|g' "$fixture" >"$out/seeds/ubl/$(basename "$fixture")"
done
fixtures="$root/tests/fixtures"
run invoice "$out/seeds/ubl"
run toolarchive "$fixtures/archives"
run reporttemplate "$fixtures/report" "$root/data/Rapoarte"
run reportexpr "$fixtures/report" "$root/data/Rapoarte"
run formula "$fixtures/formulas"
run declaration "$fixtures/etransport"
run replyreader "$fixtures/replies"
run localprotocol "$fixtures/localport"
run update "$fixtures/update"
