#!/usr/bin/env bash
# scripts/run.sh with an up-to-date build (a stand-in probe that prints its arguments and a stamp
# newer than every source file): it takes FILE relative to the caller's folder, runs no package
# check or build, and costs little beyond the probe.
set -euo pipefail
source=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/build/tools" "$tmp/cwd/sub"
printf '#!/bin/sh\nprintf "%%s|" "$@"\n' >"$tmp/build/tools/kivprobe"
chmod +x "$tmp/build/tools/kivprobe"
touch "$tmp/build/.run-stamp"
fail=0
expect() { # want, args...
  local want=$1; shift
  local got
  got=$(cd "$tmp/cwd" && KIV_BUILD_DIR="$tmp/build" PATH=/usr/bin:/bin bash "$source/scripts/run.sh" "$@")
  [ "$got" = "$want" ] || { echo "run.sh $*: got '$got', want '$want'"; fail=1; }
}
expect "text|$tmp/cwd/sub/a b.pdf|" "sub/a b.pdf"
expect "text|/abs/x.pdf|--password|p w|" /abs/x.pdf "p w"
expect "text|$source/tests/fixtures/sample.pdf|"
# ten runs well under a second each: no package check, no cmake
start=$(date +%s%N)
for _ in 1 2 3 4 5 6 7 8 9 10; do expect "text|$tmp/cwd/x.pdf|" x.pdf; done
ms=$(( ($(date +%s%N) - start) / 10000000 ))
[ "$ms" -lt 500 ] || { echo "run.sh took $ms ms a run with the build up to date"; fail=1; }
echo "run.sh: $ms ms a run beside the probe"
exit $fail
