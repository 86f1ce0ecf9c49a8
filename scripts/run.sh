#!/usr/bin/env bash
# The main job: builds KIV and prints the text of every page of a PDF (a bundled sample when
# none is given) as the word finder assembles it: words, lines and zones in reading order, a
# form feed after each page. FILE is taken relative to the folder you run this from.
# The first run checks the Debian packages and builds; later runs go straight to the extraction
# while no file of the source tree is newer than the last build (a stamp in the build folder).
set -euo pipefail
here=$(pwd)
cd "$(dirname "$0")/.."
root=$(pwd)

build=${KIV_BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
probe="$build/tools/kivprobe"
stamp="$build/.run-stamp"

pdf=${1:-$root/tests/fixtures/sample.pdf}
case "$pdf" in /*) ;; *) pdf="$here/$pdf" ;; esac
password=${2:-}

# Up to date: the probe and the stamp exist and nothing that builds it changed since.
fresh() {
  [ -x "$probe" ] && [ -f "$stamp" ] || return 1
  [ -z "$(find CMakeLists.txt libs tools data scripts/deps.sh -newer "$stamp" -print -quit 2>/dev/null)" ]
}
if ! fresh; then
  bash scripts/deps.sh
  jobs=$(nproc 2>/dev/null || echo 2)
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j "$jobs" --target kivprobe >/dev/null
  touch "$stamp"
fi

exec "$probe" text "$pdf" ${password:+--password "$password"}
