#!/usr/bin/env bash
# Fails when a C or C++ file of the tree drifts from .clang-format (clang-format -i on it mends it).
set -euo pipefail
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
else
  mapfile -t files < <(find src tests bench fuzz -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) | sort)
fi
report=$(mktemp)
trap 'rm -f "$report"' EXIT
if ! clang-format --dry-run --Werror "${files[@]}" 2>"$report"; then
  grep -o '^[^: ]*\.[ch]p*:' "$report" | sort -u | sed 's/:$//; s/^/check-format: not formatted: /'
  exit 1
fi
echo "check-format: ${#files[@]} files ok"
