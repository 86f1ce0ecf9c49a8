#!/usr/bin/env bash
# Runs every libFuzzer target for SECONDS each (default 60) under AddressSanitizer and
# UndefinedBehaviorSanitizer. Seeds: the target's saved inputs, the small fixtures and, for PDF
# targets, ../shared/corpus (read in place). Exits non-zero on any finding; a crashing input is
# left in build-fuzz/findings/<target>/ to be added to fuzz/inputs/<target>/ once fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ not found, nothing to run"
  exit 0
fi
bash scripts/deps.sh
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKIV_SANITIZE=ON -DKIV_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
status=0
for bin in "$build"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=${bin##*/fuzz_}
  work="$build/work/$name"; findings="$build/findings/$name"
  mkdir -p "$work" "$findings"
  seeds=("fuzz/inputs/$name")
  [ -d "fuzz/seeds/$name" ] && seeds+=("fuzz/seeds/$name")
  case "$name" in pdf*|xref*|content*|stream*) [ -d ../shared/corpus ] && seeds+=(../shared/corpus) ;; esac
  echo "fuzz: $name for ${secs}s"
  if ! "$bin" "$work" "${seeds[@]}" -max_total_time="$secs" -max_len=1048576 -timeout=20 \
      -rss_limit_mb=4096 -artifact_prefix="$findings/" -print_final_stats=1 >"$build/$name.log" 2>&1; then
    echo "fuzz: $name FOUND A PROBLEM (see $build/$name.log and $findings/)"
    tail -30 "$build/$name.log"
    status=1
  fi
done
exit $status
