#!/usr/bin/env bash
# Sets everything up, then starts the game. Extra arguments go to the game,
# for example: scripts/play.sh -fast -win
# The game runs in the build's data folder, where it reads its assets; a
# relative -o FILE still means the folder play.sh was started from.
set -euo pipefail
BRUMBEL_OUTPUT_DIR=$PWD
export BRUMBEL_OUTPUT_DIR
cd "$(dirname "$0")/.."
BUILD_DIR=$(realpath -m -- "${BUILD_DIR:-build}")
export BUILD_DIR
scripts/setup.sh
cd "$BUILD_DIR/data"
exec "$BUILD_DIR/brumbel" "$@"
