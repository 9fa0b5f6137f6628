#!/usr/bin/env bash
# Typing in the embedded web view: vantoli-ui-harness --window under a virtual X display
# with a window manager; a click in the search field and typed letters reach the page
# (which then browses), and Space outside a text field is handed back (hostSpace).
# Usage: keyboard_under_xvfb.sh HARNESS
set -euo pipefail
harness=$1
work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "$*"; cat "$work/err"; exit 1; }

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$work/display")
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
HOME=$work/home "$harness" --window >"$work/out" 2>"$work/err" &
pids+=($!)
for _ in $(seq 1 300); do grep -q '^window page event: ready$' "$work/err" && break; sleep 0.1; done
grep -q '^window page event: ready$' "$work/err" || fail "the page never said ready"

# The editor: the largest visible window named Vantoli (1240 x 820 at first).
editor=""
largest=0
for id in $(xdotool search --onlyvisible --name '^Vantoli$'); do
  eval "$(xdotool getwindowgeometry --shell "$id")"
  if [ $((WIDTH * HEIGHT)) -gt "$largest" ]; then largest=$((WIDTH * HEIGHT)); editor=$id; fi
done
[ -n "$editor" ] || fail "no window named Vantoli"
eval "$(xdotool getwindowgeometry --shell "$editor")"

# The search field sits near the top of the catalogue column.
xdotool mousemove $((X + 560)) $((Y + 90)) click 1
sleep 0.5
xdotool type --delay 50 "fender"
for _ in $(seq 1 30); do grep -q '^window page event: browse$' "$work/err" && break; sleep 0.1; done
grep -q '^window page event: browse$' "$work/err" || fail "typing in the search field did not reach the page"

# Space with the focus off any text field goes to the host.
xdotool mousemove $((X + 400)) $((Y + 500)) click 1
sleep 0.3
xdotool key space
for _ in $(seq 1 30); do grep -q '^window page event: hostSpace$' "$work/err" && break; sleep 0.1; done
grep -q '^window page event: hostSpace$' "$work/err" || fail "Space outside a text field was not handed back"
echo "typing reached the search field; Space went back to the host"
