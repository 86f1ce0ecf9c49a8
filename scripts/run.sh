#!/usr/bin/env bash
# The main job: builds KIV and runs it on a PDF (a bundled sample when none is given).
# Until text extraction exists, it prints what the engine can do so far.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

build=${KIV_BUILD_DIR:-build}
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs" --target kivprobe >/dev/null

probe="$build/tools/kivprobe"
pdf=${1:-tests/fixtures/sample.pdf}
"$probe" version
if [ -f "$pdf" ]; then
  echo "file: $pdf"
  echo "md5: $("$probe" md5 "$pdf" 2>/dev/null || echo 'not available yet')"
fi
