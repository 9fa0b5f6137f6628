#!/usr/bin/env bash
# Installs everything a fresh Debian 12 needs to build, test and demo Vantoli.
# Idempotent and non-interactive; uses sudo only when not run as root.
set -euo pipefail
# shellcheck source=scripts/lib.sh
source "$(dirname "$0")/lib.sh"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ca-certificates ccache
  # JUCE 7 from Debian and the system libraries its repack links against
  juce-modules-source
  libasound2-dev libfreetype-dev libx11-dev libxext-dev libxinerama-dev libxrandr-dev
  libxcursor-dev libxrender-dev libxcomposite-dev libgl-dev libgtk-3-dev libwebkit2gtk-4.0-dev
  libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev libcurl4-gnutls-dev
  # the window's loopback page server
  libcpp-httplib-dev libmicrohttpd-dev
  # model engine
  libeigen3-dev nlohmann-json3-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # the fuzz targets (scripts/fuzz.sh)
  clang-14 libfuzzer-14-dev
  # headless hosts and audio tools used by the tests; the window in real LV2 hosts also
  # wants a window manager, Qt's X11 embedding for jalv.qt5, xprop, ss and screenshots
  xvfb xauth sox lilv-utils jalv jackd2 jack-tools ardour
  openbox libqt5x11extras5 x11-utils iproute2 imagemagick xdotool
  # the page's browser tests
  chromium
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs npm); fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  # jackd2 asks about real-time priority; answer once, non-interactively.
  echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "setup: all Debian packages present"
fi

require_node setup

if [ -f package-lock.json ]; then
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund --loglevel=error
  fi
fi
echo "setup: done"
