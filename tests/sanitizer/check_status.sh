#!/usr/bin/env bash
# Each sanitizer's report ends a run with the status scripts/test.sh gives it (AddressSanitizer
# 86, UndefinedBehaviorSanitizer 87, the leak check 88), never 0 or 1, under the options that
# script exports. FAULTS: tests/sanitizer/faults.cpp built with the sanitizers.
set -uo pipefail
faults=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
# the option lines of scripts/test.sh, as CI runs them
eval "$(grep -E '^export (ASAN|UBSAN|LSAN)_OPTIONS=' "$source_dir/scripts/test.sh")"
fail=0
checked=0
for row in "none 0" "freed 86" "undefined 87" "leak 88"; do
  set -- $row
  "$faults" "$1" >/dev/null 2>&1
  got=$?
  checked=$((checked + 1))
  if [ "$got" -ne "$2" ]; then
    echo "FAIL: $1: status $got, $2 wanted"
    fail=1
  else
    echo "ok   $1: status $got"
  fi
done
[ "$checked" -eq 4 ] || { echo "FAIL: $checked cases run, 4 wanted"; fail=1; }
exit $fail
