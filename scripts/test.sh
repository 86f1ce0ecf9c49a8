#!/usr/bin/env bash
# Installs what is missing, configures and builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs a short fuzzing pass when clang is there, runs the allocation
# checks of a plain build and every test through ctest (its summary is the last thing printed).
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

# A sanitizer's report ends a run with a status of its own, never 0 or 1 (kivprobe's result and
# engine error, which the comparisons tell apart from a fault): AddressSanitizer 86,
# UndefinedBehaviorSanitizer 87, the leak check 88 (docs/ci.md).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:exitcode=86}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:exitcode=87}
export LSAN_OPTIONS=${LSAN_OPTIONS:-exitcode=88}
# ctest starts the costliest tests first when it knows their times: a fresh build folder takes
# those of an earlier run (tests/ctest_costs.txt), so that few cores do not end on one long test.
costs="$build/Testing/Temporary/CTestCostData.txt"
if [ ! -s "$costs" ]; then
  mkdir -p "$(dirname "$costs")"
  { cat tests/ctest_costs.txt; echo ---; } >"$costs"
fi
# The allocation checks no sanitized process can make (tests/plain/test_allocation.cpp: the
# sanitizers replace the heap, and a failed operator new ends the process): the engine and that
# one test executable in a plain build without optimisation, run before the whole suite.
plain=${KIV_PLAIN_BUILD_DIR:-build-plain}
cmake -S . -B "$plain" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 \
  -DCMAKE_C_FLAGS_DEBUG=-O0 >/dev/null
cmake --build "$plain" -j "$jobs" --target allocation_tests
plain_status=0
ctest --test-dir "$plain" --output-on-failure --no-tests=error -R '^Allocation\.' || plain_status=$?
ctest --test-dir "$build" --output-on-failure -j "$jobs"
if [ "$plain_status" -ne 0 ]; then
  echo "test: the plain build's allocation checks failed (above)"
  exit "$plain_status"
fi
