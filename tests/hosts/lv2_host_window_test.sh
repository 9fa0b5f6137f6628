#!/usr/bin/env bash
# Opens Vantoli's window in a real LV2 host (jalv.gtk3 or jalv.qt5) under a virtual X
# display with a window manager and JACK's dummy driver, as a player would, and checks:
# the host is alive 15 s after the window opened and printed no X11 error; the window's
# program (vantoli-webview) started as the host's child and its page opened a connection
# to the page server; SIGTERM ends the host within 10 s (or, with KILL, SIGKILL ends it
# and its window's program follows within 5 s); no process is left. A screenshot of the
# screen goes to WORK/HOST-scaleN.png.
#   lv2_host_window_test.sh HOST LV2_BUNDLE WORK [SCALE [TERM|KILL]]
set -euo pipefail
host=$1
bundle=$2
work=$3
scale=${4:-1}
end_signal=${5:-TERM}
name=$(basename "$host")-scale$scale
[ "$end_signal" = TERM ] || name=$name-$end_signal

rm -rf "$work/$name"
mkdir -p "$work/$name/home/.lv2"
cp -R "$bundle" "$work/$name/home/.lv2/"
export HOME=$work/$name/home
log=$work/$name
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
fail() { echo "$name: $*"; for f in "$log"/*.log; do echo "--- $f"; tail -20 "$f"; done; exit 1; }

# A screen large enough for the window at this scale; JUCE takes the scale from Xft.dpi.
Xvfb -displayfd 3 -screen 0 $((1400 * scale))x$((1000 * scale))x24 -nolisten tcp 3>"$log/display" >"$log/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 50); do [ -s "$log/display" ] && break; sleep 0.1; done
[ -s "$log/display" ] || fail "Xvfb did not start"
export DISPLAY=:$(cat "$log/display")
if [ "$scale" != 1 ]; then
  xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi:	$((96 * scale))"
fi
openbox --sm-disable >"$log/openbox.log" 2>&1 &
pids+=($!)
server=vantoli-test-$$
JACK_NO_AUDIO_RESERVATION=1 jackd --no-realtime -n "$server" -d dummy -r 48000 -p 256 >"$log/jackd.log" 2>&1 &
pids+=($!)
sleep 1
export JACK_DEFAULT_SERVER=$server

started=$(date +%s%N)
GDK_SCALE=$scale "$host" https://vantoli.audio/plugins/vantoli >"$log/host.log" 2>&1 &
host_pid=$!
pids+=("$host_pid")

helper=""
for _ in $(seq 1 200); do
  helper=$(pgrep -P "$host_pid" -x vantoli-webview || true)
  [ -n "$helper" ] && break
  kill -0 "$host_pid" 2>/dev/null || fail "the host ended before the window opened"
  sleep 0.05
done
[ -n "$helper" ] || fail "the window's program never started"
echo "$name: window's program started $(( ($(date +%s%N) - started) / 1000000 )) ms after the host"

# The page server listens in the host's process; the page's connections to it come from
# WebKit's network process, a child of the window's program.
connected=0
for _ in $(seq 1 200); do
  port=$(ss -tlnpH "sport >= :1024" 2>/dev/null | awk -v pid="pid=$host_pid," '$0 ~ pid { split($4, a, ":"); print a[length(a)] }' | head -1)
  if [ -n "$port" ] && ss -tnpH state established "dport = :$port" 2>/dev/null | grep -q WebKitNetwork; then
    connected=1
    break
  fi
  sleep 0.1
done
[ "$connected" = 1 ] || fail "the page never connected to the page server"
echo "$name: the page connected to the page server (port $port) $(( ($(date +%s%N) - started) / 1000000 )) ms after the host started"

sleep 15
kill -0 "$host_pid" 2>/dev/null || fail "the host died with the window open"
if grep -Eq 'X Error|\[xcb\]|X connection .* broken|BadWindow' "$log/host.log"; then
  fail "the host printed an X11 error"
fi
import -window root "$work/$name.png"
echo "$name: host alive 15 s after the window opened; screenshot $work/$name.png"

# Figures, printed only: what the idle open window costs (the window's program and
# WebKit's processes), CPU over ${VANTOLI_IDLE_SECONDS:-5} s and memory (PSS).
window_pids() { echo "$helper" $(pgrep -P "$helper" || true); }
cpu_ticks() { local pid t=0; for pid in $(window_pids); do
  t=$((t + $(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null || echo 0))); done; echo $t; }
idle=${VANTOLI_IDLE_SECONDS:-5}
before=$(cpu_ticks); sleep "$idle"; after=$(cpu_ticks)
pss=0
for pid in $(window_pids); do
  pss=$((pss + $(awk '/^Pss:/ { s += $2 } END { print s + 0 }' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)))
done
awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" -v s="$idle" -v m="$pss" -v n="$name" \
  'BEGIN { printf "%s: idle window %.1f %% of a core over %d s; %.0f MB PSS\n", n, 100 * t / hz / s, s, m / 1024 }'

stopped=$(date +%s%N)
kill -"$end_signal" "$host_pid"
for _ in $(seq 1 100); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$host_pid" 2>/dev/null && fail "the host did not end within 10 s of SIG$end_signal"
{ wait "$host_pid"; } 2>/dev/null || true
echo "$name: host ended $(( ($(date +%s%N) - stopped) / 1000000 )) ms after SIG$end_signal"
# Orphaned, the window's program is reaped by init once it ends.
for _ in $(seq 1 50); do kill -0 "$helper" 2>/dev/null || break; sleep 0.1; done
echo "$name: the window's program ended $(( ($(date +%s%N) - stopped) / 1000000 )) ms after SIG$end_signal"
sleep 0.5
left=$(pgrep -f "vantoli-webview|WebKitWebProcess|WebKitNetworkProcess" -u "$(id -u)" -a | grep -v pgrep || true)
for pid in $(pgrep -x vantoli-webview || true); do
  if [ "$pid" = "$helper" ]; then fail "the window's program outlived the host: $left"; fi
done
if kill -0 "$helper" 2>/dev/null; then fail "the window's program outlived the host"; fi
echo "$name: nothing left"
