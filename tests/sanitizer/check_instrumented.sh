#!/usr/bin/env bash
# Every unit of the test executables of a sanitized build is instrumented: an inline function or
# template that a test unit and a library both emit is linked from one of the copies, so an
# uninstrumented test unit would run library code unwatched. An instrumented object calls the
# AddressSanitizer runtime's __asan_init from its constructor.
# usage: check_instrumented.sh BUILD_DIR TARGET...
set -uo pipefail
build=$1
shift
fail=0
total=0
for target in "$@"; do
  dir=$(find "$build" -type d -name "$target.dir" -path '*/CMakeFiles/*' | head -n 1)
  objects=0
  plain=0
  while IFS= read -r -d '' obj; do
    objects=$((objects + 1))
    # (grep reads all of nm's output: with -q an early end would fail the pipe)
    if [ "$(nm -u "$obj" | grep -c ' __asan_init$')" -ne 1 ]; then
      echo "FAIL: $target: ${obj#"$build"/} is not instrumented"
      plain=$((plain + 1))
    fi
  done < <(find "${dir:-/nonexistent}" -name '*.o' -print0 2>/dev/null)
  if [ "$objects" -eq 0 ]; then
    echo "FAIL: $target: no objects under $build"
    fail=1
  fi
  [ "$plain" -eq 0 ] || fail=1
  echo "$target: $objects units, $plain without the sanitizers"
  total=$((total + objects))
done
[ "$total" -gt 0 ] || fail=1
exit $fail
