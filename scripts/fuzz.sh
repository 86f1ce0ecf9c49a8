#!/usr/bin/env bash
# Runs every libFuzzer target for SECONDS each (default 60; "auto": 10 s on 8 cores, scaled to the
# cores, 5 to 30 s), one target a core at a time, under AddressSanitizer and
# UndefinedBehaviorSanitizer. Seeds: the target's saved inputs and, for the document targets, the
# fixture PDFs and ../shared/corpus (linked in place, never copied; a sample of the corpus for runs
# under a minute). Exits non-zero on any finding; a crashing input is left in
# build-fuzz/findings/<target>/ to be added to fuzz/inputs/<target>/ once fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
cores=$(nproc 2>/dev/null || echo 2)
if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ not found, nothing to run"
  exit 0
fi
bash scripts/deps.sh
build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DKIV_SANITIZE=ON -DKIV_FUZZ=ON >/dev/null
# the libFuzzer binaries only: the tests and tools of this configuration are never run
targets=()
for src in fuzz/fuzz_*.cpp; do n=${src##*/}; targets+=("${n%.cpp}"); done
cmake --build "$build" -j "${KIV_JOBS:-$cores}" --target "${targets[@]}"
# targets side by side, one a core unless told (KIV_FUZZ_PARALLEL)
parallel=${KIV_FUZZ_PARALLEL:-$cores}
if [ "$secs" = auto ]; then
  # 10 s a target on 8 cores, less on fewer (never under 5 s): the pass takes about a minute
  # whatever the machine
  secs=$(( 10 * cores / 8 ))
  [ "$secs" -ge 5 ] || secs=5
  [ "$secs" -le 30 ] || secs=30
fi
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
    grep -m1 'INFO: Seed:' "$build/$name.log" || true
    # the input itself first (small ones), so a run whose folders are gone can still be replayed;
    # then the report from its first line (the kind of fault and the stack) and the log's end (the
    # mutation and the input written); the shadow dump in between is left to the log
    local crash first
    crash=$(ls -t "$findings" 2>/dev/null | head -1)
    if [ -n "$crash" ] && [ "$(stat -c %s "$findings/$crash")" -le 8192 ]; then
      echo "fuzz: $name input $crash ($(stat -c %s "$findings/$crash") bytes, base64):"
      base64 -w 100 "$findings/$crash"
    fi
    first=$(grep -n -m1 -E '^==[0-9]+==(ERROR|WARNING)|runtime error:|^ERROR: libFuzzer' \
      "$build/$name.log" | cut -d: -f1)
    if [ -n "$first" ]; then
      sed -n "${first},$((first + 40))p" "$build/$name.log" | grep -v -E '^ +0x[0-9a-f]+: ' | head -40
      echo "  ..."
    fi
    tail -12 "$build/$name.log"
    return 1
  fi
  echo "fuzz: $name clean ($(grep -c . "$build/$name.log") log lines)"
}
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
