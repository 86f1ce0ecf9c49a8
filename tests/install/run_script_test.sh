#!/usr/bin/env bash
# scripts/run.sh with an up-to-date build (a stand-in probe that prints its arguments and a stamp
# newer than every source file): it takes FILE relative to the caller's folder and runs no package
# check or build. Without the stamp it checks the packages and builds first, and its standard
# output still carries only the probe's text: scripts/deps.sh and the package manager speak on
# standard error. Stand-ins for the package tools and cmake record every call.
set -euo pipefail
source=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/build/tools" "$tmp/cwd/sub" "$tmp/bin"
printf '#!/bin/sh\nprintf "%%s|" "$@"\n' >"$tmp/build/tools/kivprobe"
stand_in() { # name, body
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n%s\n' "$1" "$tmp/calls" "$2" >"$tmp/bin/$1"
}
# every package missing, no German locale, not root: each install step goes through sudo,
# which answers on standard output as apt-get does
stand_in dpkg-query 'exit 1'
stand_in locale 'exit 0'
stand_in id 'echo 1000'
stand_in sudo 'echo "Reading package lists... ($1)"; [ "$1" != tee ] || cat >/dev/null'
stand_in cmake 'echo "-- Configuring done"'
chmod +x "$tmp/build/tools/kivprobe" "$tmp/bin/"*
fail=0
run() { # args... (standard error to $tmp/err)
  (cd "$tmp/cwd" && KIV_BUILD_DIR="$tmp/build" PATH="$tmp/bin:/usr/bin:/bin" \
    bash "$source/scripts/run.sh" "$@" 2>"$tmp/err")
}
expect() { # want, args...
  local want=$1; shift
  local got
  got=$(run "$@")
  [ "$got" = "$want" ] || { echo "run.sh $*: got '$got', want '$want'"; fail=1; }
}

# the first run: packages and build, then only the text on standard output
rm -f "$tmp/calls"
expect "text|$tmp/cwd/x.pdf|" x.pdf
for call in "dpkg-query" "sudo apt-get install" "sudo locale-gen" "cmake --build"; do
  grep -q "^$call" "$tmp/calls" || { echo "first run: no call '$call'"; fail=1; }
done
for said in "run.sh: first run: building kivprobe in $tmp/build, about" "deps: installing" \
  "Reading package lists... (apt-get)" "deps: generating"; do
  grep -qF "$said" "$tmp/err" || { echo "first run: '$said' not on standard error"; fail=1; }
done

# up to date: no package check, no build
touch "$tmp/build/.run-stamp"
rm -f "$tmp/calls"
expect "text|$tmp/cwd/sub/a b.pdf|" "sub/a b.pdf"
expect "text|/abs/x.pdf|--password|p w|" /abs/x.pdf "p w"
expect "text|$source/tests/fixtures/sample.pdf|"
[ ! -e "$tmp/calls" ] || { echo "up to date, yet run.sh ran:"; cat "$tmp/calls"; fail=1; }

# scripts/deps.sh alone prints nothing on standard output
out=$(PATH="$tmp/bin:/usr/bin:/bin" bash "$source/scripts/deps.sh" 2>"$tmp/err")
[ -z "$out" ] || { echo "deps.sh printed on standard output: $out"; fail=1; }
grep -q "deps: installing" "$tmp/err" || { echo "deps.sh: nothing on standard error"; fail=1; }
exit $fail
