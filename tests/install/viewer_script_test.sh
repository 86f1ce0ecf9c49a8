#!/usr/bin/env bash
# scripts/viewer.sh with an up-to-date build (a stand-in kivhost that prints its arguments, a
# plug-in file and a stamp newer than every source file): it takes FILEs relative to the
# caller's folder and starts the viewer without a package check or a build (a stand-in cmake on
# PATH records every call). With the stamp older than the sources it builds first.
set -euo pipefail
source=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/build/host" "$tmp/build/plugins" "$tmp/cwd/sub" "$tmp/bin"
printf '#!/bin/sh\nprintf "%%s|" "$@"\n' >"$tmp/build/host/kivhost"
chmod +x "$tmp/build/host/kivhost"
: >"$tmp/build/plugins/libkivplugin.so"
printf '#!/bin/sh\necho "$*" >>"%s/cmake-calls"\n' "$tmp" >"$tmp/bin/cmake"
chmod +x "$tmp/bin/cmake"
touch "$tmp/build/.viewer-stamp"
fail=0
expect() { # want, environment assignment, args...
  local want=$1 env=$2; shift 2
  local got
  got=$(cd "$tmp/cwd" && env KIV_BUILD_DIR="$tmp/build" PATH="$tmp/bin:/usr/bin:/bin" $env \
        bash "$source/scripts/viewer.sh" "$@")
  [ "$got" = "$want" ] || { echo "viewer.sh $*: got '$got', want '$want'"; fail=1; }
}
plugins="$tmp/build/plugins"
expect "--lang|ENU|--plugins|$plugins|$tmp/cwd/sub/a b.pdf|/abs/x.pdf|" KIV_X=1 "sub/a b.pdf" /abs/x.pdf
expect "--lang|DEU|--plugins|$plugins|$tmp/cwd/x.pdf|" KIV_LANG=DEU x.pdf
expect "--lang|ENU|--plugins|$plugins|$source/tests/fixtures/window/columns.pdf|" KIV_X=1
if [ -e "$tmp/cmake-calls" ]; then
  echo "viewer.sh configured or built with the build up to date:"; cat "$tmp/cmake-calls"; fail=1
fi
# a source file newer than the stamp: configure and build before the window starts
touch -d '2000-01-01' "$tmp/build/.viewer-stamp"
expect "--lang|ENU|--plugins|$plugins|$tmp/cwd/x.pdf|" KIV_X=1 x.pdf
calls=$(cat "$tmp/cmake-calls" 2>/dev/null || true)
case "$calls" in
  *"--target kivhost kivplugin"*) ;;
  *) echo "viewer.sh did not build with an old stamp: '$calls'"; fail=1 ;;
esac
[ "$tmp/build/.viewer-stamp" -nt "$source/CMakeLists.txt" ] || { echo "stamp not renewed"; fail=1; }
exit $fail
