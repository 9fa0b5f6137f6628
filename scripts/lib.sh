# shellcheck shell=bash
# What the scripts in this folder share; each sources it right after its set line:
#   source "$(dirname "$0")/lib.sh"
# It moves to the repository root, where every relative path in the scripts
# starts, exports CCACHE_BASEDIR for ccache, and defines:
#   build_dir           the build tree: $VANTOLI_BUILD_DIR, or build/ by default
#   generator_args DIR  "-G Ninja" for a new tree where Ninja is installed
#   sanitizer_configure_args  the CMake arguments of the sanitizer and fuzz tree
#   compiler_launcher   CMake arguments that compile through ccache, when present
#   require_node NAME   stops, saying NAME, unless Node 18 or newer is installed

cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1

# shellcheck disable=SC2034 # read by the scripts that source this file
build_dir=${VANTOLI_BUILD_DIR:-build}

# Ninja where it is installed (setup.sh installs it): it starts a target's compiles before
# the libraries it links are archived, which keeps both cores busy. A tree configured
# before keeps its generator.
generator_args() {
  if [ ! -f "$1/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then
    echo "-G Ninja"
  fi
}

# The one sanitizer tree: AddressSanitizer and UndefinedBehaviorSanitizer for the tests and
# tools, with libFuzzer's coverage in the same objects for the fuzz targets.
# shellcheck disable=SC2034 # read by test.sh and fuzz.sh
sanitizer_configure_args=(-DVANTOLI_ASAN=ON -DVANTOLI_FUZZ=ON
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14)

# Paths are rewritten relative to the checkout, so clones in other folders share hits.
# The builds with debug information (sanitizers, fuzzing) would still hash the folder
# they are built in; without that they share hits too, their debug information naming
# the folder of the build that filled the cache.
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
# shellcheck disable=SC2034 # read by build.sh
compiler_launcher=()
if command -v ccache >/dev/null 2>&1; then
  # shellcheck disable=SC2034
  compiler_launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

require_node() {
  local node_major
  node_major=$(node -p 'process.versions.node.split(".")[0]')
  if [ "$node_major" -lt 18 ]; then
    echo "$1: Node $node_major found; Node 18 or newer is needed" >&2
    exit 1
  fi
}
