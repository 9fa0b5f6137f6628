#!/usr/bin/env bash
# Times two builds of the engine against each other on this machine, fairly: the runs of
# the two alternate in one sitting, and each figure is the best of ROUNDS runs (a shared
# machine only ever makes a run slower). Prints one table row per model and block size.
#
#   bash bench/compare.sh OLD_DIR NEW_DIR [ROUNDS]
#
# OLD_DIR and NEW_DIR each hold vantoli-nam, vantoli-nam-gen and vantoli-render (for
# example two build trees' tools, copied). The captures are written by NEW_DIR's
# vantoli-nam-gen into a temporary folder; the chain is eight standard captures, stereo,
# rendered by vantoli-render at block 64. Figures are real-time factors: seconds of
# audio per second of the processing thread's CPU time.
set -euo pipefail

if [ $# -lt 2 ]; then
  sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
old=$1
new=$2
rounds=${3:-5}
seconds=${BENCH_SECONDS:-2}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

gen="$new/vantoli-nam-gen"
for kind in standard a2-8 a2-3 lstm16 linear8192; do
  "$gen" "$work/$kind.nam" "$kind" >/dev/null
done
# 3 000 taps: the 8 192-tap capture cut short, keeping its bias.
python3 - "$work/linear8192.nam" "$work/linear3000.nam" <<'EOF'
import json, sys
model = json.load(open(sys.argv[1]))
taps = 3000
model["config"]["receptive_field"] = taps
model["weights"] = model["weights"][:taps] + [model["weights"][-1]]
json.dump(model, open(sys.argv[2], "w"))
EOF
slots=""
for seed in 1 2 3 4 5 6 7 8; do
  "$gen" "$work/chain$seed.nam" standard "$seed" >/dev/null
  slots="$slots${slots:+,}{\"path\":\"$work/chain$seed.nam\"}"
done
echo "{\"slots\":[$slots]}" >"$work/chain.json"
sox -q -n -r 48000 -c 2 -b 32 -e float "$work/stereo.wav" synth 10 pluck E2 sine 220 gain -6

model_rtf() { "$1/vantoli-nam" bench "$2" --block "$3" --seconds "$seconds" | awk '/realtime_factor/ {print $2}'; }
chain_rtf() { "$1/vantoli-render" "$work/stereo.wav" "$work/out.wav" --chain "$work/chain.json" --block 64 --out-channels 2 | awk '/realtime_factor/ {print $2}'; }
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (b > a ? b : a) }'; }

figure() { # build directory, then "chain" or a capture and a block size
  if [ "$2" = chain ]; then chain_rtf "$1"; else model_rtf "$1" "$2" "$3"; fi
}

row() { # label, then what figure() takes after the build directory
  local label=$1; shift
  local old_best=0 new_best=0
  for ((r = 0; r < rounds; ++r)); do
    old_best=$(best "$old_best" "$(figure "$old" "$@")")
    new_best=$(best "$new_best" "$(figure "$new" "$@")")
  done
  printf '| %-28s | %8.2f | %8.2f | %5.2f |\n' "$label" "$old_best" "$new_best" "$(awk -v a="$old_best" -v b="$new_best" 'BEGIN { print b / a }')"
}

printf '| %-28s | %8s | %8s | %5s |\n' "figure (best of $rounds)" old new ratio
printf '|%s|%s|%s|%s|\n' "------------------------------" "----------" "----------" "-------"
for model in ${BENCH_MODELS:-standard a2-8 a2-3 lstm16 linear3000 linear8192}; do
  for block in ${BENCH_BLOCKS:-64 32 16 8}; do
    row "$model, block $block" "$work/$model.nam" "$block"
  done
done
row "chain of 8, stereo, block 64" chain
