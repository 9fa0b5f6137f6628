#!/usr/bin/env bash
# Configures and builds Vantoli (Release) into build/, or into $VANTOLI_BUILD_DIR.
#
#   bash scripts/build.sh [--target NAME]... [CMAKE_CONFIGURE_ARGUMENT]...
#
# Without --target every target is built; with one or more, only those and what
# they depend on (the whole project is still configured). Every other argument
# goes to CMake's configure step.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/lib.sh"

targets=()
configure_args=()
while [ "$#" -gt 0 ]; do
  case $1 in
    --target)
      if [ "$#" -lt 2 ]; then
        echo "build: --target needs a target name" >&2
        exit 2
      fi
      targets+=("$2")
      shift 2
      ;;
    *)
      configure_args+=("$1")
      shift
      ;;
  esac
done

build_args=()
if [ "${#targets[@]}" -gt 0 ]; then build_args=(--target "${targets[@]}"); fi

# shellcheck disable=SC2046 # the generator's two words
cmake -S . -B "$build_dir" $(generator_args "$build_dir") -DCMAKE_BUILD_TYPE=Release \
  "${compiler_launcher[@]}" "${configure_args[@]}" >/dev/null
cmake --build "$build_dir" -j"$(nproc)" "${build_args[@]}"
