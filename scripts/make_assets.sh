#!/usr/bin/env bash
# Makes the game's generated assets (track pictures, art, music, sounds, the
# icon) by running every asset generator built from tools/.
# Each generator skips outputs that are newer than their inputs and the
# generator itself, so a second run with nothing changed is quick.
# Pass --force to redo everything.
#
# By default the assets go into the repository root, where the tests and
# scripts/play.sh run the game. With DATA_DIR set they go into that folder
# instead (the build does this for the installed game): the committed track
# files and the fonts are copied there first, and the repository is not
# written to.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=$(cd "${BUILD_DIR:-$ROOT/build}" 2>/dev/null && pwd -P) || {
  echo "make_assets: no build folder ${BUILD_DIR:-$ROOT/build} (build first)" >&2
  exit 1
}
DATA_DIR=${DATA_DIR:-$ROOT}
shopt -s nullglob
gens=("$BUILD_DIR"/tools/gen_*)
if [ ${#gens[@]} -eq 0 ]; then
  echo "make_assets: no generators in $BUILD_DIR/tools (build first)" >&2
  exit 1
fi

separate=0
if [ "$(cd "$DATA_DIR" 2>/dev/null && pwd -P)" != "$(pwd -P)" ]; then
  separate=1
  mkdir -p "$DATA_DIR/tracks"
  DATA_DIR=$(cd "$DATA_DIR" && pwd -P)
  # The track files are committed sources: mirror them (a track removed
  # from the repository goes, with its picture), keeping their times so the
  # pictures are only repainted when a track changed.
  for trk in "$DATA_DIR"/tracks/*.trk; do
    name=$(basename "$trk" .trk)
    [ -f "tracks/$name.trk" ] || rm -f "$trk" "$DATA_DIR/tracks/$name.png"
  done
  for trk in tracks/*.trk; do
    cmp -s "$trk" "$DATA_DIR/$trk" || cp -p "$trk" "$DATA_DIR/$trk"
  done
  scripts/fonts.sh "$DATA_DIR/art/fonts" "$DATA_DIR/doc/fonts"
fi

# The tracks first: the track pictures are painted from them. gen_tracks
# rewrites the committed track files, so it runs only in the repository.
ordered=()
for gen in "${gens[@]}"; do
  if [ "$(basename "$gen")" = gen_tracks ]; then
    [ $separate = 1 ] || ordered=("$gen" "${ordered[@]}")
  else
    ordered+=("$gen")
  fi
done
cd "$DATA_DIR"
for gen in "${ordered[@]}"; do
  [ -x "$gen" ] || continue
  "$gen" "$@"
done
