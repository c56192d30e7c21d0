#!/usr/bin/env bash
# Copies the game's fonts from Debian and npm font packages to the file
# names the game opens. FreeType reads a font by its content, so a TrueType
# file may stand under an .otf name.
set -euo pipefail
cd "$(dirname "$0")/.."
DEST=art/fonts
mkdir -p "$DEST" .deps

# Montserrat (SIL OFL 1.1) from the npm package @expo-google-fonts/montserrat.
MONT=.deps/montserrat
if [ ! -f "$MONT/900Black/Montserrat_900Black.ttf" ]; then
  rm -rf "$MONT" && mkdir -p "$MONT"
  tgz=$(cd .deps && npm pack --silent @expo-google-fonts/montserrat@0.4 2>/dev/null | tail -n 1)
  tar -xzf ".deps/$tgz" -C "$MONT" --strip-components=1
  rm -f ".deps/$tgz"
fi

find_font() {  # first existing file among the arguments
  for f in "$@"; do [ -f "$f" ] && { echo "$f"; return 0; }; done
  echo "fonts: none of these exist: $*" >&2
  return 1
}

copy() { cmp -s "$1" "$2" 2>/dev/null || cp "$1" "$2"; }

copy "$MONT/900Black/Montserrat_900Black.ttf" "$DEST/Montserrat-Black.otf"
copy "$MONT/600SemiBold/Montserrat_600SemiBold.ttf" "$DEST/Montserrat-SemiBold.otf"
copy "$MONT/600SemiBold_Italic/Montserrat_600SemiBold_Italic.ttf" "$DEST/Montserrat-SemiBoldItalic.otf"
copy "$(find_font /usr/share/fonts/truetype/liberation/LiberationMono-Bold.ttf)" "$DEST/LiberationMono-Bold.ttf"
copy "$(find_font /usr/share/fonts/opentype/kaushanscript/KaushanScript-Regular.otf \
                  /usr/share/fonts/truetype/kaushanscript/KaushanScript-Regular.ttf)" "$DEST/RocketBrush-DYwyW.otf"
copy "$(find_font /usr/share/fonts/truetype/rampart/RampartOne-Regular.ttf \
                  /usr/share/fonts/opentype/rampart/RampartOne-Regular.otf)" "$DEST/StarJediOutline-y0xm.ttf"
copy "$(find_font /usr/share/fonts/truetype/comfortaa/Comfortaa-Bold.ttf \
                  /usr/share/fonts/opentype/comfortaa/Comfortaa-Bold.otf)" "$DEST/Quango-xlVR.otf"
