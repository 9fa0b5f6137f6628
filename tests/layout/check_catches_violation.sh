#!/usr/bin/env bash
# Builds a tiny source tree in which everything points down, then breaks it twice (engine/
# including a loading/ header, common/ including a tone3000/ header) and expects the layer
# check to pass the first and reject each break.
set -euo pipefail
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/common" "$tree/engine" "$tree/loading" "$tree/tone3000" "$tree/plugin"
printf '#pragma once\n' > "$tree/common/Shared.h"
printf '#pragma once\n#include "Shared.h"\n' > "$tree/engine/Engine.h"
printf '#pragma once\n#include "Engine.h"\n#include "Shared.h"\n' > "$tree/loading/Loader.h"
printf '#pragma once\n#include "Shared.h"\n' > "$tree/tone3000/Client.h"
printf '#include "Loader.h"\n#include "Engine.h"\n' > "$tree/plugin/Processor.cpp"
bash "$check" "$tree" >/dev/null || { echo "a tree that points down was rejected"; exit 1; }
printf '#include "Loader.h"\n' > "$tree/engine/Engine.cpp"
if out=$(bash "$check" "$tree"); then
  echo "engine/ including loading/ was not caught"; exit 1
fi
grep -q 'Engine.cpp includes "Loader.h" from loading/' <<<"$out" || { echo "unexpected report: $out"; exit 1; }
rm "$tree/engine/Engine.cpp"
printf '#include "Client.h"\n' > "$tree/common/Shared.cpp"
if out=$(bash "$check" "$tree"); then
  echo "common/ including tone3000/ was not caught"; exit 1
fi
grep -q 'Shared.cpp includes "Client.h" from tone3000/' <<<"$out" || { echo "unexpected report: $out"; exit 1; }
echo "the check catches an include that points up"
