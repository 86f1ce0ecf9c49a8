#!/usr/bin/env bash
# Opens PDFs in kivhost, the stand-in viewer, with the KIV plug-in loaded (a bundled two-column
# sample when none is given). The first run checks the Debian packages and builds kivhost and
# the plug-in (it says so on standard error, with the time it takes; a build that fails shows
# the compiler's messages there); later runs start the window at once while no file of the
# source tree is newer than the last build (a stamp in the build folder). FILEs are taken relative to the folder you
# run this from; a desktop (DISPLAY or WAYLAND_DISPLAY) is needed. KIV_LANG=DEU gives the German
# menus and dialogs.
set -euo pipefail
here=$(pwd)
cd "$(dirname "$0")/.."
root=$(pwd)

build=${KIV_BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac

files=()
for f in "$@"; do
  case "$f" in /*) files+=("$f") ;; *) files+=("$here/$f") ;; esac
done
[ ${#files[@]} -gt 0 ] || files=("$root/tests/fixtures/window/columns.pdf")

host="$build/host/kivhost"
stamp="$build/.viewer-stamp"

# Up to date: kivhost, the plug-in and the stamp exist and nothing that builds them changed since.
fresh() {
  [ -x "$host" ] && [ -f "$build/plugins/libkivplugin.so" ] && [ -f "$stamp" ] || return 1
  [ -z "$(find CMakeLists.txt libs sources host hostapi data scripts/deps.sh scripts/build_once.sh -newer "$stamp" -print -quit 2>/dev/null)" ]
}
if ! fresh; then
  source scripts/build_once.sh
  # 17: processor minutes of a Release build of kivhost and the plug-in from nothing
  # (development machine)
  build_once viewer.sh "$build" "$stamp" 17 kivhost kivplugin
  touch "$stamp"
fi

exec "$host" --lang "${KIV_LANG:-ENU}" --plugins "$build/plugins" "${files[@]}"
