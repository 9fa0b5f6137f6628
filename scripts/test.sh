#!/usr/bin/env bash
# Builds everything and runs every test: the native tests (ctest, including the tests
# that load the built plug-in in real hosts), the ThreadSanitizer build of the engine
# tests, and the page's tests in Node and headless Chromium. Builds into build/ and
# build-tsan/, or into $VANTOLI_BUILD_DIR and the same name ending in -tsan.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/lib.sh"

tsan_dir=${build_dir%/}-tsan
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

echo "== page tests"
bash scripts/test-ui.sh || status=1

exit $status
