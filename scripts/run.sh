#!/usr/bin/env bash
# The main job: builds KIV and prints the text of every page of a PDF (a bundled sample when
# none is given) as the word finder assembles it: words, lines and zones in reading order, a
# form feed after each page.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

build=${KIV_BUILD_DIR:-build}
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs" --target kivprobe >/dev/null

probe="$(pwd)/$build/tools/kivprobe"
pdf=${1:-tests/fixtures/sample.pdf}
password=${2:-}

exec "$probe" text "$pdf" ${password:+--password "$password"}
