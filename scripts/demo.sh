#!/usr/bin/env bash
# Builds the plug-in and the two programs it needs, installs the plug-in and the
# Standalone program for this user (scripts/install.sh), and renders a short synthetic
# guitar phrase, offline, through the plug-in's processor with a demo chain: an
# overdrive capture whose weights are constructed (not trained) and a synthesised
# cabinet impulse response. Nothing is downloaded. Ends by saying where everything
# went. Builds into build/, or into $VANTOLI_BUILD_DIR; writes to out/demo, or to
# $VANTOLI_DEMO_DIR.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/lib.sh"

VANTOLI_BUILD_DIR=$build_dir bash scripts/build.sh --target Vantoli_VST3 --target Vantoli_LV2 \
  --target Vantoli_Standalone --target vantoli-render --target vantoli-demo-assets

installed=$(VANTOLI_BUILD_DIR=$build_dir bash scripts/install.sh)

out=${VANTOLI_DEMO_DIR:-$PWD/out/demo}
mkdir -p "$out"

# A plucked-string phrase: E2, A2, D3, G3 and a held E minor chord, at 48 kHz.
sox -q -n -r 48000 -c 1 -b 32 -e float "$out/notes.wav" \
  synth 0.4 pluck E2 : synth 0.4 pluck A2 : synth 0.4 pluck D3 : synth 0.4 pluck G3 : \
  synth 1.6 pluck E2 pluck B2 pluck E3 pluck G3 pluck B3 remix -
sox -q "$out/notes.wav" -b 24 "$out/phrase.wav" gain -n -6
rm -f "$out/notes.wav"

# demo-drive.nam, demo-cab.wav and chain.json
"$build_dir/tools/demo/vantoli-demo-assets" "$out"

"$build_dir/tools/render/vantoli-render" "$out/phrase.wav" "$out/phrase-vantoli.wav" \
  --chain "$out/chain.json" --out-channels 2 | tee "$out/render.txt"

echo
echo "demo: installed for this user (bash scripts/install.sh --uninstall removes it):"
printf '%s\n' "$installed" | sed 's/^/  /'
echo "demo: input  $out/phrase.wav"
echo "demo: output $out/phrase-vantoli.wav"
