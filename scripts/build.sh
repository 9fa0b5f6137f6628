#!/usr/bin/env bash
# Configures and builds Vantoli (Release) into build/, or into $VANTOLI_BUILD_DIR.
# Extra arguments go to CMake's configure step.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/lib.sh"

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release "${compiler_launcher[@]}" "$@" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
