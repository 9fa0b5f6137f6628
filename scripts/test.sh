#!/usr/bin/env bash
# Builds everything and runs every test: the native tests (ctest, including the tests
# that load the built plug-in in real hosts), the same tests built with AddressSanitizer
# and UndefinedBehaviorSanitizer, the ThreadSanitizer build of the engine tests, a short
# run of the fuzz targets, and the page's tests in Node and headless Chromium. Builds
# into build/, build-asan/, build-tsan/ and build-fuzz/, or into $VANTOLI_BUILD_DIR and
# the same name ending in -asan, -tsan and -fuzz. VANTOLI_SKIP_ASAN=1,
# VANTOLI_SKIP_TSAN=1 and VANTOLI_SKIP_FUZZ=1 leave those steps out.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/lib.sh"

asan_dir=${build_dir%/}-asan
tsan_dir=${build_dir%/}-tsan
fuzz_dir=${build_dir%/}-fuzz
status=0

echo "== build"
VANTOLI_BUILD_DIR=$build_dir bash scripts/build.sh

echo "== native tests"
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" --timeout 600 || status=1

if [ "${VANTOLI_SKIP_ASAN:-0}" != 1 ]; then
  echo "== AddressSanitizer and UndefinedBehaviorSanitizer tests"
  # The JUCE side (engine, loading, TONE3000 client, window, processor, tools) is built
  # and tested here too; the plug-in bundles, the host tests, the heap-counting tests and
  # the tests under Xvfb are not (see CMakeLists.txt). Measured here (2 cores shared with
  # four other jobs): the build took 19 min 34 s with JUCE and the plug-in side compiled
  # afresh and the model engine's objects already in the compiler cache (seconds with
  # everything cached); its 777 tests took 2 min 43 s to 5 min 3 s over three runs.
  VANTOLI_BUILD_DIR=$asan_dir bash scripts/build.sh -DVANTOLI_ASAN=ON
  ASAN_OPTIONS="detect_leaks=1 detect_stack_use_after_return=1" \
  UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1" \
    ctest --test-dir "$asan_dir" --output-on-failure -j"$(nproc)" --timeout 900 || status=1
fi

if [ "${VANTOLI_SKIP_TSAN:-0}" != 1 ]; then
  echo "== ThreadSanitizer tests"
  VANTOLI_BUILD_DIR=$tsan_dir bash scripts/build.sh -DVANTOLI_TSAN=ON
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
    ctest --test-dir "$tsan_dir" --output-on-failure -j"$(nproc)" --timeout 900 || status=1
fi

# Every target runs for 20 s from a fixed seed, since none has an open finding
# (tests/fuzz/findings/README.md); a target with one is left out of this list until it is
# fixed. Measured here (2 cores shared with another build): the fuzz build took 15 min
# from nothing (seconds with ccache), and the three runs 68 s, about 6 000 to 55 000
# inputs per target. The TONE3000 client's targets run about 350 (files: each input is
# written to two files and the history read four times) to 4 000 inputs a second.
fuzz_targets=(fuzz_nam_file fuzz_plugin_state fuzz_chain_description fuzz_page_event
  fuzz_t3k_answer fuzz_t3k_files fuzz_legal_path fuzz_ir_file)
if [ "${VANTOLI_SKIP_FUZZ:-0}" != 1 ] && [ "${#fuzz_targets[@]}" -gt 0 ]; then
  echo "== fuzz targets, 20 s each"
  VANTOLI_FUZZ_SEED=1 VANTOLI_FUZZ_BUILD_DIR=$fuzz_dir bash scripts/fuzz.sh 20 "${fuzz_targets[@]}" || status=1
fi

echo "== page tests"
bash scripts/test-ui.sh || status=1

exit $status
