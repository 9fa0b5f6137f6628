#!/usr/bin/env bash
# Builds everything and runs every test: the native tests (ctest, including the tests
# that load the built plug-in in real hosts), the same tests built with AddressSanitizer
# and UndefinedBehaviorSanitizer, a short run of the fuzz targets (built in that same
# sanitizer tree), the ThreadSanitizer build of the tests, and the page's tests in Node and
# headless Chromium. Builds into build/, build-asan/ and build-tsan/, or into
# $VANTOLI_BUILD_DIR and the same name ending in -asan and -tsan. VANTOLI_SKIP_ASAN=1
# (which also leaves out the fuzz targets), VANTOLI_SKIP_TSAN=1 and VANTOLI_SKIP_FUZZ=1
# leave those steps out. Ends with the wall time of each step.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/lib.sh"

asan_dir=${build_dir%/}-asan
tsan_dir=${build_dir%/}-tsan
status=0
step_names=()
step_seconds=()
step_results=()

# step NAME COMMAND...: runs COMMAND, remembering its wall time and whether it passed.
step() {
  local name=$1 started result=passed
  shift
  echo "== $name"
  started=$(date +%s)
  "$@" || { result=FAILED; status=1; }
  step_names+=("$name")
  step_seconds+=($(($(date +%s) - started)))
  step_results+=("$result")
}

print_step_times() {
  local i total=0
  echo "== wall time of each step"
  for i in "${!step_names[@]}"; do
    printf '%6d s  %-7s %s\n' "${step_seconds[$i]}" "${step_results[$i]}" "${step_names[$i]}"
    total=$((total + step_seconds[i]))
  done
  printf '%6d s  in all\n' "$total"
}

step "build" env VANTOLI_BUILD_DIR="$build_dir" bash scripts/build.sh
step "native tests" ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" --timeout 600

if [ "${VANTOLI_SKIP_ASAN:-0}" != 1 ]; then
  # The JUCE side (engine, loading, TONE3000 client, window, processor, tools) is built
  # and tested here too; the plug-in bundles, the host tests, the heap-counting tests and
  # the tests under Xvfb are not (see CMakeLists.txt).
  step "AddressSanitizer and UndefinedBehaviorSanitizer build" \
    env VANTOLI_BUILD_DIR="$asan_dir" bash scripts/build.sh "${sanitizer_configure_args[@]}"
  step "AddressSanitizer and UndefinedBehaviorSanitizer tests" \
    env ASAN_OPTIONS="detect_leaks=1 detect_stack_use_after_return=1" \
        UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1" \
    ctest --test-dir "$asan_dir" --output-on-failure -j"$(nproc)" --timeout 900

  # Every target runs for 20 s from a fixed seed, since none has an open finding
  # (tests/fuzz/findings/README.md); a target with one is left out of this list until it
  # is fixed. The targets are already built with the tree above. The TONE3000 client's
  # targets run about 350 (files: each input is written to two files and the history read
  # four times) to 4 000 inputs a second.
  fuzz_targets=(fuzz_nam_file fuzz_plugin_state fuzz_chain_description fuzz_page_event
    fuzz_t3k_answer fuzz_t3k_files fuzz_legal_path fuzz_ir_file)
  if [ "${VANTOLI_SKIP_FUZZ:-0}" != 1 ] && [ "${#fuzz_targets[@]}" -gt 0 ]; then
    step "fuzz targets, 20 s each" env VANTOLI_FUZZ_SEED=1 VANTOLI_FUZZ_BUILD_DIR="$asan_dir" \
      bash scripts/fuzz.sh 20 "${fuzz_targets[@]}"
  fi
fi

if [ "${VANTOLI_SKIP_TSAN:-0}" != 1 ]; then
  step "ThreadSanitizer build" env VANTOLI_BUILD_DIR="$tsan_dir" bash scripts/build.sh -DVANTOLI_TSAN=ON
  step "ThreadSanitizer tests" \
    env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
    ctest --test-dir "$tsan_dir" --output-on-failure -j"$(nproc)" --timeout 900
fi

step "page tests" bash scripts/test-ui.sh

print_step_times
exit $status
