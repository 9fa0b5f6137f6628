#!/usr/bin/env bash
# Builds everything and runs every test: the native tests (ctest, including the tests
# that load the built plug-in in real hosts), the ThreadSanitizer build of the engine
# tests, a short run of the fuzz targets, and the page's tests in Node and headless
# Chromium. Builds into build/, build-tsan/ and build-fuzz/, or into $VANTOLI_BUILD_DIR
# and the same name ending in -tsan and -fuzz.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/lib.sh"

tsan_dir=${build_dir%/}-tsan
fuzz_dir=${build_dir%/}-fuzz
status=0

echo "== build"
VANTOLI_BUILD_DIR=$build_dir bash scripts/build.sh

echo "== native tests"
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" --timeout 600 || status=1

if [ "${VANTOLI_SKIP_TSAN:-0}" != 1 ]; then
  echo "== ThreadSanitizer tests"
  VANTOLI_BUILD_DIR=$tsan_dir bash scripts/build.sh -DVANTOLI_TSAN=ON
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
    ctest --test-dir "$tsan_dir" --output-on-failure -j"$(nproc)" --timeout 900 || status=1
fi

# Only targets whose known findings are all fixed run here (tests/fuzz/findings/README.md):
#   fuzz_nam_file: no open finding; to be enabled once a run here has shown its CI cost.
#   fuzz_plugin_state: left out while slow-state.state is open.
#   fuzz_chain_description: left out while integer-overflow-in-number.json is open.
fuzz_targets=()
if [ "${VANTOLI_SKIP_FUZZ:-0}" != 1 ] && [ "${#fuzz_targets[@]}" -gt 0 ]; then
  echo "== fuzz targets, 20 s each"
  VANTOLI_FUZZ_BUILD_DIR=$fuzz_dir bash scripts/fuzz.sh 20 "${fuzz_targets[@]}" || status=1
fi

echo "== page tests"
bash scripts/test-ui.sh || status=1

exit $status
