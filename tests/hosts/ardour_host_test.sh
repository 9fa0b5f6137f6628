#!/usr/bin/env bash
# Loads the built VST3 in Ardour's headless session tool, with the dummy audio backend
# feeding a constant 0.5: lists its parameters, exports through an empty chain (0.5
# expected), then with "output" at -6 dB (0.25 expected). Then the LV2 bundle passes
# audio too (Ardour cannot set JUCE's LV2 parameters, which are not control ports).
set -euo pipefail
ardour_lua=$1
bundle=$2
lv2_dir=$3
work=$4

rm -rf "$work"
mkdir -p "$work/home/.vst3"
export HOME="$work/home"           # Ardour writes its scan cache and settings here
cp -r "$bundle" "$HOME/.vst3/"
# Ardour trusts its scan cache only when it is newer than the module, and the cache's
# time stamp has whole seconds: date the copy a minute back.
find "$HOME/.vst3" -exec touch -d "@$(( $(date +%s) - 60 ))" {} +
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -f "$HOME/.vst3/Vantoli.vst3" >"$work/scan.log" 2>&1
# Saved projects refer to the plug-in by this class id: it must never change.
grep -q 'uid="ABCDEF019182FAEB566E746C566E7431" name="Vantoli" vendor="Vantoli" category="Fx|Distortion"' \
  "$HOME"/.cache/ardour7/vst/*.v3i || { echo "the scanner did not index Vantoli with its fixed identity"; cat "$work/scan.log"; exit 1; }

# Ardour 7.3's export occasionally aborts in its own teardown (a double free in its export
# graph, seen with its built-in Lua plug-ins too, more often while a plug-in runs threads of
# its own), so an abort (status 134) is retried, up to six times;
# any other failure is not.
run_session() { # NAME OUTPUT_DB [FORMAT]
  sed -e "s|@DIR@|$work/$1|g" -e "s|@OUTPUT_DB@|$2|g" -e "s|@FORMAT@|${3:-VST3}|g" \
    "$(dirname "$0")/ardour_session.lua" >"$work/$1.lua"
  local attempt status
  for attempt in 1 2 3 4 5 6; do
    rm -rf "${work:?}/$1"
    status=0
    "$ardour_lua" "$work/$1.lua" >"$work/$1.log" 2>&1 || status=$?
    [ "$status" -eq 0 ] && return 0
    [ "$status" -eq 134 ] || break
    echo "Ardour aborted (attempt $attempt), retrying"
  done
  cat "$work/$1.log"
  return 1
}

peak() { sox "$1" -n stat 2>&1 | awk '/Maximum amplitude/ { print $3 }'; }

check_near() { # NAME VALUE EXPECTED
  awk -v v="$2" -v e="$3" -v n="$1" 'BEGIN { d = v - e; if (d < 0) d = -d;
    if (d > 0.002) { printf "%s: peak %s, expected %s\n", n, v, e; exit 1 }
    printf "%s: peak %s (expected %s)\n", n, v, e }'
}

run_session unity none
grep -q "^param: Output" "$work/unity.log" || { echo "Ardour did not list the Output parameter"; cat "$work/unity.log"; exit 1; }
params=$(grep -c "^param: " "$work/unity.log")
[ "$params" -ge 82 ] || { echo "Ardour listed $params parameters, expected at least 82"; exit 1; }
echo "Ardour lists $params parameters"
check_near "empty chain" "$(peak "$work/unity/export/out.wav")" 0.5

run_session minus6 -6
check_near "output -6 dB" "$(peak "$work/minus6/export/out.wav")" 0.2506

LV2_PATH="$lv2_dir" run_session lv2 none LV2
check_near "LV2, empty chain" "$(peak "$work/lv2/export/out.wav")" 0.5
