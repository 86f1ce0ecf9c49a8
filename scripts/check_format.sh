#!/usr/bin/env bash
# Fails when a C or C++ file of the repository differs from what clang-format makes of it with
# the repository's .clang-format. Lists the files that differ on standard error.
#   bash scripts/check_format.sh          check
#   bash scripts/check_format.sh --fix    format them in place
set -euo pipefail
cd "$(dirname "$0")/.."
fmt=${CLANG_FORMAT:-clang-format}
if ! command -v "$fmt" >/dev/null; then
  echo "check_format: $fmt not found (scripts/deps.sh installs it)" >&2
  exit 1
fi
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' '*.hpp')
if [ ${#files[@]} -lt 100 ]; then
  echo "check_format: only ${#files[@]} source files listed; is this a clone of the repository?" >&2
  exit 1
fi
if [ "${1:-}" = "--fix" ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$fmt" -i
  exit 0
fi
# One clang-format per file, in parallel; each prints the name of a file that differs.
mapfile -t unformatted < <(printf '%s\0' "${files[@]}" |
  xargs -0 -P "$(nproc 2>/dev/null || echo 2)" -I{} \
    sh -c '"$1" --dry-run -Werror "$2" >/dev/null 2>&1 || echo "$2"' _ "$fmt" {} | sort)
for f in "${unformatted[@]}"; do
  echo "check_format: not formatted: $f (bash scripts/check_format.sh --fix)" >&2
done
bad=${#unformatted[@]}
if [ "$bad" -gt 0 ]; then
  echo "check_format: $bad of ${#files[@]} files not formatted" >&2
  exit 1
fi
echo "check_format: ${#files[@]} files formatted"
