#!/usr/bin/env bash
# Runs the page tests: the pure modules under Node's built-in test runner and
# the page in headless Chromium. Node 18's runner takes files, not globs, so
# the shell lists them. Exits non-zero when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

node_major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$node_major" -lt 18 ]; then
  echo "test-ui: Node $node_major found; Node 18 or newer is needed" >&2
  exit 1
fi

shopt -s nullglob
files=(tests/ui/*.test.js)
if [ "${#files[@]}" -eq 0 ]; then
  echo "test-ui: no test files under tests/ui" >&2
  exit 1
fi

exec node --test "${files[@]}"
