#!/usr/bin/env bash
# The main job: builds KIV and prints the text of every page of a PDF (a bundled sample when
# none is given) as the word finder assembles it: words, lines and zones in reading order, a
# form feed after each page. FILE is taken relative to the folder you run this from.
# The first run checks the Debian packages and builds (it says so on standard error, with the
# time it takes); later runs go straight to the extraction while no file of the source tree is
# newer than the last build (a stamp in the build folder). A build that fails shows the
# compiler's messages on standard error. Standard output carries only the text.
set -euo pipefail
here=$(pwd)
cd "$(dirname "$0")/.."
root=$(pwd)

usage() {
  cat <<'USAGE'
usage: bash scripts/run.sh [FILE.pdf [PASSWORD]]
Prints the text of every page of FILE.pdf in reading order, a form feed after each page (a
bundled sample when no file is given); errors go to standard error. The first run installs the
Debian packages it needs and builds kivprobe (minutes); later runs start at once.
KIV_BUILD_DIR names the build folder (build by default). For words, lines, page ranges and
options: build/tools/kivprobe text --help
USAGE
}

case "${1:-}" in
  --help | -h)
    usage
    exit 0
    ;;
  -*)
    if [ "$1" = "-" ]; then
      echo "run.sh: '-' is no file: the text is read from a named PDF file" >&2
    else
      echo "run.sh: unknown option '$1'" >&2
    fi
    usage >&2
    exit 2
    ;;
esac
[ $# -le 2 ] || { echo "run.sh: too many arguments (a file and a password at most)" >&2; usage >&2; exit 2; }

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
  [ -z "$(find CMakeLists.txt libs tools data scripts/deps.sh scripts/build_once.sh -newer "$stamp" -print -quit 2>/dev/null)" ]
}
if ! fresh; then
  source scripts/build_once.sh
  # 12: processor minutes of a Release build of kivprobe from nothing (development machine)
  build_once run.sh "$build" "$stamp" 12 kivprobe
  touch "$stamp"
fi

exec "$probe" text "$pdf" ${password:+--password "$password"}
