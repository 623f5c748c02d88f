#!/usr/bin/env bash
# Builds the program and its tests with AddressSanitizer (with LeakSanitizer) and
# UndefinedBehaviorSanitizer into their own build folder and runs the whole suite there. Any memory
# error, leak or undefined behaviour ends the test program that met it, so the suite fails.
#   bash scripts/sanitize.sh [BUILD_DIR] [ctest arguments...]     (default: build-asan)
# The only suppressions (scripts/sanitize/*.supp) are for libraries we do not build, each with its
# reason. The fuzz targets are left out here: they are built with these sanitizers already and the
# normal suite runs them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${1:-$root/build-asan}")"
shift || true

bash "$root/scripts/install-deps.sh"
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$out" -G Ninja "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DTIVRA_BUILD_BENCH=OFF >/dev/null
cmake --build "$out" -j"${SANITIZE_JOBS:-$(nproc)}"

supp="$root/scripts/sanitize"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0:strict_string_checks=0:print_suppressions=0"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"
export QT_QPA_PLATFORM=offscreen TZ=Europe/Bucharest
ctest --test-dir "$out" --output-on-failure -j"${SANITIZE_TEST_JOBS:-4}" --timeout 2400 -E '^fuzz_' "$@"
