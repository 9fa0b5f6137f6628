#!/usr/bin/env bash
# Runs the page tests: the pure modules under Node's built-in test runner, and
# the page in headless Chromium, against stand-in hosts and against the real
# native side (vantoli-ui-harness, built into the build tree first); and the
# tests of the Node tools (tests/tools/*.test.js, such as the TONE3000 stand-in). Node 18's
# runner takes files, not globs, so the shell lists them. Exits non-zero when
# any test fails.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/lib.sh"

require_node test-ui

# The native programs the page tests drive (tests/ui/native-harness.js), from the build
# tree unless named already. Missing ones skip those tests, or fail them under CI=true.
export VANTOLI_UI_HARNESS=${VANTOLI_UI_HARNESS:-$build_dir/tools/ui-harness/vantoli-ui-harness}
export VANTOLI_NAM_GEN=${VANTOLI_NAM_GEN:-$build_dir/tools/nam/vantoli-nam-gen}

shopt -s nullglob
files=(tests/ui/*.test.js tests/tools/*.test.js)
if [ "${#files[@]}" -eq 0 ]; then
  echo "test-ui: no test files under tests/ui or tests/tools" >&2
  exit 1
fi

exec node --test "${files[@]}"
