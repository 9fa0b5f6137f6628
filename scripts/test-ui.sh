#!/usr/bin/env bash
# Runs the page tests: the pure modules under Node's built-in test runner and
# the page in headless Chromium. Node 18's runner takes files, not globs, so
# the shell lists them. Exits non-zero when any test fails.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/lib.sh"

require_node test-ui

shopt -s nullglob
files=(tests/ui/*.test.js)
if [ "${#files[@]}" -eq 0 ]; then
  echo "test-ui: no test files under tests/ui" >&2
  exit 1
fi

exec node --test "${files[@]}"
