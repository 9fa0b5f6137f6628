#!/usr/bin/env bash
# The real window: vantoli-ui-harness --window under a virtual X display opens the editor,
# whose web view (vantoli-webview, embedded) loads the page from the page server and posts
# `ready`; then the harness shuts down cleanly on SIGTERM.
# Usage: window_under_xvfb.sh HARNESS
set -euo pipefail
harness=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

HOME=$work/home xvfb-run -a -s "-screen 0 1600x1000x24" "$harness" --window >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 1 600); do
  grep -q '^window page event: ready$' "$work/err" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
ready=0
grep -q '^window page event: ready$' "$work/err" && ready=1
# xvfb-run passes the signal on to the harness.
pkill -TERM -P "$pid" -f vantoli-ui-harness || true
status=0
wait "$pid" || status=$?
if [ "$ready" != 1 ]; then
  echo "the window's page never posted ready; harness output:"; cat "$work/out" "$work/err"
  exit 1
fi
if [ "$status" != 0 ]; then
  echo "the harness exited with $status after SIGTERM"; cat "$work/err"
  exit 1
fi
echo "the window's page posted ready; clean shutdown"
