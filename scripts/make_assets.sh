#!/usr/bin/env bash
# Makes the game's data folder: the committed track files and the fonts
# are put there first, then every asset generator built from tools/ paints
# into it (track pictures, art, music, sounds, the icon). The game, the
# tests, scripts/play.sh and the install all use this one folder; nothing
# is written into the repository.
# Each generator skips outputs that are newer than their inputs and the
# generator itself, so a second run with nothing changed is quick.
# Pass --force to redo everything.
#
# Environment: BUILD_DIR, the build folder with the generators (default
# build); DATA_DIR, the data folder (default $BUILD_DIR/data).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=$(cd "${BUILD_DIR:-build}" 2>/dev/null && pwd -P) || {
  echo "make_assets: no build folder ${BUILD_DIR:-build} (build first)" >&2
  exit 1
}
DATA_DIR=${DATA_DIR:-$BUILD_DIR/data}
shopt -s nullglob
gens=("$BUILD_DIR"/tools/gen_*)
if [ ${#gens[@]} -eq 0 ]; then
  echo "make_assets: no generators in $BUILD_DIR/tools (build first)" >&2
  exit 1
fi
mkdir -p "$DATA_DIR/tracks"
DATA_DIR=$(cd "$DATA_DIR" && pwd -P)
if [ "$DATA_DIR" = "$(pwd -P)" ]; then
  echo "make_assets: the data folder must not be the repository" >&2
  exit 1
fi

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

# gen_tracks rewrites the committed track files from their designs, so it
# is run by hand in the repository (see the README), never here.
cd "$DATA_DIR"
for gen in "${gens[@]}"; do
  [ -x "$gen" ] && [ "$(basename "$gen")" != gen_tracks ] || continue
  "$gen" "$@"
done
