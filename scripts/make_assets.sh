#!/usr/bin/env bash
# Makes the game's generated assets (track pictures, art, music, sounds) by
# running every asset generator built from tools/, from the repository root.
# Each generator skips outputs that are newer than their inputs and the
# generator itself, so a second run with nothing changed is quick.
# Pass --force to redo everything.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-$PWD/build}
shopt -s nullglob
gens=("$BUILD_DIR"/tools/gen_*)
if [ ${#gens[@]} -eq 0 ]; then
  echo "make_assets: no generators in $BUILD_DIR/tools (build first)" >&2
  exit 1
fi
# The tracks first: the track pictures are painted from them.
ordered=()
for gen in "${gens[@]}"; do
  [ "$(basename "$gen")" = gen_tracks ] && ordered=("$gen" "${ordered[@]}") || ordered+=("$gen")
done
for gen in "${ordered[@]}"; do
  [ -x "$gen" ] || continue
  "$gen" "$@"
done
