#!/usr/bin/env bash
# Builds a tiny source tree in which engine/ includes a loading/ header, and one in which
# everything points down, and expects the layer check to reject the first and pass the second.
set -euo pipefail
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/engine" "$tree/loading" "$tree/plugin"
printf '#pragma once\n' > "$tree/engine/Engine.h"
printf '#pragma once\n#include "Engine.h"\n' > "$tree/loading/Loader.h"
printf '#include "Loader.h"\n#include "Engine.h"\n' > "$tree/plugin/Processor.cpp"
bash "$check" "$tree" >/dev/null || { echo "a tree that points down was rejected"; exit 1; }
printf '#include "Loader.h"\n' > "$tree/engine/Engine.cpp"
if out=$(bash "$check" "$tree"); then
  echo "engine/ including loading/ was not caught"; exit 1
fi
grep -q 'Engine.cpp includes "Loader.h" from loading/' <<<"$out" || { echo "unexpected report: $out"; exit 1; }
echo "the check catches an include that points up"
