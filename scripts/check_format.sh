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
# A clang-format process costs a quarter of a second to start, far more than most files take
# to check: a few processes share the files, one a core. Each names every file that differs on
# its standard error ("FILE:LINE:COL: error: code should be clang-formatted").
jobs=$(nproc 2>/dev/null || echo 2)
per=$(((${#files[@]} + jobs - 1) / jobs))
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
status=0
# each process writes its own log, so that the lines of two never interleave
printf '%s\0' "${files[@]}" | xargs -0 -P "$jobs" -n "$per" sh -c \
  'f=$1; shift; exec "$f" --dry-run -Werror "$@" 2>"$(mktemp "$0/log.XXXXXX")"' "$logs" "$fmt" ||
  status=$?
mapfile -t unformatted < <(cat "$logs"/log.* |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
# a failure that names no file (an unreadable file, a broken .clang-format) is a failure too
if [ "$status" -ne 0 ] && [ ${#unformatted[@]} -eq 0 ]; then
  cat "$logs"/log.* >&2
  echo "check_format: $fmt failed (status $status) without naming a file" >&2
  exit 1
fi
for f in "${unformatted[@]}"; do
  echo "check_format: not formatted: $f (bash scripts/check_format.sh --fix)" >&2
done
bad=${#unformatted[@]}
if [ "$bad" -gt 0 ]; then
  echo "check_format: $bad of ${#files[@]} files not formatted" >&2
  exit 1
fi
echo "check_format: ${#files[@]} files formatted"
