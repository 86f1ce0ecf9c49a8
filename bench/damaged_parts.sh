#!/usr/bin/env bash
# The whole sweep of damaged parts (the test damaged_parts_sweep runs a fixed sample of it):
# every object the first page of each file reaches from its /Resources, damaged four ways, on
# the release build, configured and built in build-rel as scripts/run.sh does.
#
#   bash bench/damaged_parts.sh [--jobs N] [FILE...]
#
# KIV_BENCH_BUILD: the release build folder (default build-rel). Without files: the LibreOffice,
# pdfTeX and Type 0 pages of the test.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KIV_BENCH_BUILD:-build-rel}
jobs=4
if [ "${1:-}" = "--jobs" ]; then
  jobs=$2
  shift 2
fi
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  files=(tests/fixtures/realfonts/realfonts_libreoffice.pdf
         tests/fixtures/realfonts/realfonts_pdflatex.pdf
         tests/fixtures/parts/type0_usecmap.pdf)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target kivprobe >/dev/null
exec /usr/bin/python3 tests/compare_damaged_parts.py "$build/tools/kivprobe" "${files[@]}" \
  --jobs "$jobs" --min-copies 200 --open tests/damaged_parts_open.txt
