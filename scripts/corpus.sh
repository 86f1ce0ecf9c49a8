#!/usr/bin/env bash
# The full corpus runs: every corpus test of the sanitizer build (scripts/test.sh builds it) over
# every file of ../shared/corpus instead of CI's sample, without time budgets. Takes hours on a
# small machine; CI runs the sample. Extra arguments go to ctest (e.g. -R CorpusWalk).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KIV_TEST_BUILD_DIR:-build-asan}
[ -d "$build" ] || { echo "corpus: no build in $build (run scripts/test.sh first)"; exit 2; }
[ -d ../shared/corpus ] || [ -n "${KIV_CORPUS_DIR:-}" ] || { echo "corpus: no corpus"; exit 2; }
export KIV_CORPUS_STEP=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:exitcode=86}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:exitcode=87}
export LSAN_OPTIONS=${LSAN_OPTIONS:-exitcode=88}
jobs=$(nproc 2>/dev/null || echo 2)
exec ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 36000 \
  -R 'CorpusWalk|CcittAgainstMutool|CorpusLimits|FontsAgainstPdffonts|GlyphsAgainstPdftotext|OpenAgainstPeers|PageBoxesAgainstPdfinfo|ContentOperatorsAgainstQpdf|StreamsAgainstQpdf|TextAgainstReferences.CorpusSample|TransparencyAgainstQpdf|ZoltAgainstOutsideTools|FindHostCorpus' "$@"
