#!/usr/bin/env bash
# Runs every libFuzzer target for SECONDS each (default 60) under AddressSanitizer and
# UndefinedBehaviorSanitizer. Seeds: the target's saved inputs and, for the document targets, the
# fixture PDFs and ../shared/corpus (linked in place, never copied; a sample of the corpus for runs
# under a minute). Exits non-zero on any finding; a crashing input is left in
# build-fuzz/findings/<target>/ to be added to fuzz/inputs/<target>/ once fixed.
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
cmake --build "$build" -j "${KIV_JOBS:-$(nproc)}"
# document seeds: fixture PDFs and corpus files up to the input cap, as links
pdfseeds="$build/seeds/pdf"
rm -rf "$pdfseeds"; mkdir -p "$pdfseeds"
i=0
while IFS= read -r f; do
  ln -s "$f" "$pdfseeds/$i.pdf"; i=$((i + 1))
done < <(find "$PWD/tests/fixtures" -name '*.pdf' | sort)
if [ -d ../shared/corpus ]; then
  step=$(( secs < 60 ? 8 : 1 ))
  n=0
  while IFS= read -r f; do
    if [ $((n % step)) -eq 0 ]; then ln -s "$f" "$pdfseeds/$i.pdf"; i=$((i + 1)); fi
    n=$((n + 1))
  done < <(find "$(cd ../shared/corpus && pwd)" -name '*.pdf' -size -1024k | sort)
fi
# one target; its log and findings stay in the build folder
run_target() {
  local bin=$1 name=${1##*/fuzz_}
  local work="$build/work/$name" findings="$build/findings/$name"
  mkdir -p "$work" "$findings"
  local seeds=()
  [ -d "fuzz/inputs/$name" ] && seeds+=("fuzz/inputs/$name")
  [ -d "fuzz/seeds/$name" ] && seeds+=("fuzz/seeds/$name")
  case "$name" in pdf|page) seeds+=("$pdfseeds") ;; esac
  if ! "$bin" "$work" "${seeds[@]}" -max_total_time="$secs" -max_len=1048576 -timeout=20 \
      -rss_limit_mb=4096 -artifact_prefix="$findings/" -print_final_stats=1 >"$build/$name.log" 2>&1; then
    echo "fuzz: $name FOUND A PROBLEM (see $build/$name.log and $findings/)"
    tail -30 "$build/$name.log"
    return 1
  fi
  echo "fuzz: $name clean ($(grep -c . "$build/$name.log") log lines)"
}
# KIV_FUZZ_PARALLEL targets at a time (default 1)
parallel=${KIV_FUZZ_PARALLEL:-1}
status=0
running=0
for bin in "$build"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  echo "fuzz: ${bin##*/fuzz_} for ${secs}s"
  run_target "$bin" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
