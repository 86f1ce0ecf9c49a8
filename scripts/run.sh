#!/usr/bin/env bash
# The main job: builds KIV and runs it on a PDF (a bundled sample when none is given).
# Text extraction is not built yet, so it shows what the engine reads from the file so far: the
# document properties, the first page's record and its content as instructions.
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

"$probe" version
echo "md5: $("$probe" md5 "$pdf")"
status=0
"$probe" pdf "$pdf" ${password:+"$password"} || status=$?
if [ "$status" -eq 0 ]; then
  echo "--- page 1"
  "$probe" page "$pdf" 1 ${password:+"$password"} || true
  echo "--- page 1 content (first 40 instructions)"
  "$probe" content "$pdf" 1 ${password:+"$password"} | head -n 40 || true
fi
exit "$status"
