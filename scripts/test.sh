#!/usr/bin/env bash
# Installs what is missing, configures and builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs a short fuzzing pass when clang is there, and runs every test
# through ctest (its summary is the last thing printed).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

build=${KIV_TEST_BUILD_DIR:-build-asan}
jobs=$(nproc 2>/dev/null || echo 2)

# line tables only (-g1): sanitizer reports keep their file:line, the build costs a fifth less
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
cmake --build "$build" -j "$jobs"

# The replay of every saved fuzz input runs in ctest below in every build; this adds new inputs.
if command -v clang++ >/dev/null && [ -z "${KIV_SKIP_FUZZ:-}" ]; then
  bash scripts/fuzz.sh "${KIV_FUZZ_SECONDS:-auto}"
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# ctest starts the costliest tests first when it knows their times: a fresh build folder takes
# those of an earlier run (tests/ctest_costs.txt), so that few cores do not end on one long test.
costs="$build/Testing/Temporary/CTestCostData.txt"
if [ ! -s "$costs" ]; then
  mkdir -p "$(dirname "$costs")"
  { cat tests/ctest_costs.txt; echo ---; } >"$costs"
fi
ctest --test-dir "$build" --output-on-failure -j "$jobs"
