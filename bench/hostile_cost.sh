#!/usr/bin/env bash
# The exact cost limits of the hostile fixtures (2 s of processor time, 150 MB of peak memory per
# run) on the release build: configures and builds kivprobe in build-rel as scripts/run.sh does,
# then runs bench/hostile_cost.py over every fixture. Run it on an idle machine before a landing.
#
#   bash bench/hostile_cost.sh [--jobs N] [--only TEXT] [--markdown FILE]
#
# KIV_BENCH_BUILD: the release build folder (default build-rel).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KIV_BENCH_BUILD:-build-rel}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target kivprobe >/dev/null
exec /usr/bin/python3 bench/hostile_cost.py "$build/tools/kivprobe" "$@"
