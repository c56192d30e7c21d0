#!/usr/bin/env bash
# Sets up everything Brumbel needs on Debian 12: packages, the build and
# the game's data folder ($BUILD_DIR/data: fonts and generated assets).
# Safe to run again; quick when all is in place. Runs as root, or as a user
# who may use sudo for the package step. BUILD_DIR (default build) is
# configured with Ninja when new, and with its own generator when it was
# made before (by a plain `cmake -S . -B build`, say).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-$ROOT/build}

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libsdl2-dev libsdl2-image-dev libsdl2-ttf-dev libmpg123-dev libpng-dev liblz4-dev libx11-dev
  libgl1-mesa-dri libegl-mesa0 xvfb xauth x11-utils xdotool openbox
  imagemagick poppler-utils qpdf lame sox
  fonts-liberation fonts-kaushanscript fonts-comfortaa fonts-rampart
  googletest libbenchmark-dev clang libclang-rt-14-dev
  desktop-file-utils appstream dpkg-dev debhelper lintian
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

generator=()
[ -f "$BUILD_DIR/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S "$ROOT" -B "$BUILD_DIR" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The build also makes the data folder (the assets target).
cmake --build "$BUILD_DIR" -j "$(nproc)"
echo "setup: done"
