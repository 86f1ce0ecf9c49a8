#!/usr/bin/env bash
# Installs the build into a staging folder, then, in a private mount namespace where the staged
# files lie over the configured prefix and the build and source trees are hidden behind empty
# folders, builds a C program against the installed package twice (pkg-config; CMake's
# find_package) and extracts a Japanese page whose text needs the installed CMaps with both and
# with the installed kivprobe. The oracle is Python's cp932 codec over the page's string. Without
# the installed CMaps the same page must give a warning that names the missing CMap.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR PREFIX LIBDIR DATADIR CC CXX
# Exit 77 (skipped) when no private mount namespace can be had.
set -euo pipefail
build=$1 source=$2 prefix=$3 libdir=$4 datadir=$5 cc=$6 cxx=$7

if ! unshare -m true 2>/dev/null; then
  echo "skipped: no private mount namespace (needs root or user namespaces)"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
DESTDIR="$tmp/stage" cmake --install "$build" >"$tmp/install.log"
for f in include/kivlib.h bin/kivprobe share/kiv/resource/kiv.upr; do
  [ -e "$tmp/stage$prefix/$f" ] || { echo "not installed: $prefix/$f"; exit 1; }
done
mkdir -p "$tmp/work" "$tmp/empty"
cp "$source/tests/install/client.c" "$source/tests/install/CMakeLists.txt" "$tmp/work/"
cp "$source/tests/fixtures/usage/cjk.pdf" "$tmp/work/"
# the text the page shows: the string of its one Tj, decoded with Python's code page 932
python3 - "$tmp/work/cjk.pdf" >"$tmp/work/want.txt" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
s = re.search(rb"\((.*)\) Tj", data).group(1)
print(re.sub(rb"\\(.)", rb"\1", s).decode("cp932"))
PY
[ -s "$tmp/work/want.txt" ] || { echo "no expected text"; exit 1; }

cat >"$tmp/inner.sh" <<INNER
set -euo pipefail
# the staged files over the prefix, what else is there still seen (overlay), else the staged tree
# alone
if ! mount -t overlay overlay -o lowerdir="$tmp/stage$prefix:$prefix" "$prefix" 2>/dev/null; then
  case "$prefix" in /|/usr) echo "skipped: cannot lay the installation over $prefix"; exit 77 ;; esac
  mount --bind "$tmp/stage$prefix" "$prefix"
fi
mount --bind "$tmp/empty" "$build"
mount --bind "$tmp/empty" "$source"
[ ! -e "$build/CMakeCache.txt" ] && [ ! -e "$source/CMakeLists.txt" ]
cd "$tmp/work"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
"$cc" -o client_pc client.c \$(pkg-config --cflags kiv) \$(pkg-config --libs kiv)
cmake -S . -B consumer -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_CXX_COMPILER="$cxx" >consumer.log
cmake --build consumer >>consumer.log
fail=0
check() { # name, command...
  local name=\$1; shift
  if ! "\$@" >"\$name.out" 2>"\$name.err"; then echo "\$name: exit status \$?"; cat "\$name.err"; fail=1; fi
  if [ "\$(tr -d ' \n\f' <"\$name.out")" != "\$(tr -d ' \n' <want.txt)" ]; then
    echo "\$name: text differs"; od -c "\$name.out" | head; fail=1
  fi
  if [ -s "\$name.err" ]; then echo "\$name: unexpected messages"; cat "\$name.err"; fail=1; fi
}
check pkgconfig ./client_pc cjk.pdf
check findpackage ./consumer/client cjk.pdf
check kivprobe "$prefix/bin/kivprobe" text cjk.pdf
# without its CMaps the engine says which one is missing
mount --bind "$tmp/empty" "$datadir/cmap"
if "$prefix/bin/kivprobe" text cjk.pdf >missing.out 2>missing.err; then
  echo "missing CMaps: exit status 0"; fail=1
fi
grep -q "90ms-RKSJ-H" missing.err || { echo "missing CMaps: no warning naming the CMap"; cat missing.err; fail=1; }
exit \$fail
INNER
[ -d "$prefix" ] || { echo "skipped: the prefix $prefix does not exist to lay the installation over"; exit 77; }
unshare -m bash "$tmp/inner.sh"
echo "install test: pkg-config, find_package and kivprobe agree with the cp932 oracle"
