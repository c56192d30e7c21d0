#!/usr/bin/env bash
# Copies the game's fonts from Debian and npm font packages to the file
# names the game opens. FreeType reads a font by its content, so a TrueType
# file may stand under an .otf name.
#
# Usage: fonts.sh [FONT_DIR [LICENCE_DIR]]
#   FONT_DIR     where the fonts go (default art/fonts in the repository)
#   LICENCE_DIR  if given, each font's licence text is copied there too
# Environment: DEPS_DIR, the download cache (default .deps in the
# repository); MONTSERRAT_DIR, an unpacked @expo-google-fonts/montserrat
# to use instead of fetching it with npm.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
DEST=${1:-art/fonts}
LICENCES=${2:-}
DEPS_DIR=${DEPS_DIR:-$ROOT/.deps}
mkdir -p "$DEST"

# Montserrat (SIL OFL 1.1) from the npm package @expo-google-fonts/montserrat.
# A copy already fetched for the repository is reused rather than fetched again.
have_montserrat() { [ -n "$1" ] && [ -f "$1/900Black/Montserrat_900Black.ttf" ]; }
MONT=${MONTSERRAT_DIR:-}
if ! have_montserrat "$MONT"; then
  [ -z "$MONT" ] || { echo "fonts: no Montserrat in $MONT" >&2; exit 1; }
  MONT=$DEPS_DIR/montserrat
  have_montserrat "$MONT" || ! have_montserrat "$ROOT/.deps/montserrat" || MONT=$ROOT/.deps/montserrat
fi
if ! have_montserrat "$MONT"; then
  command -v npm >/dev/null 2>&1 || { echo "fonts: npm is needed to fetch Montserrat (or set MONTSERRAT_DIR)" >&2; exit 1; }
  rm -rf "$MONT" && mkdir -p "$MONT"
  tgz=$(cd "$DEPS_DIR" && npm pack --silent @expo-google-fonts/montserrat@0.4 2>/dev/null | tail -n 1)
  tar -xzf "$DEPS_DIR/$tgz" -C "$MONT" --strip-components=1
  rm -f "$DEPS_DIR/$tgz"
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

# The licences travel with the fonts: Montserrat's OFL text from its npm
# package, the Debian fonts' terms from their copyright files.
if [ -n "$LICENCES" ]; then
  mkdir -p "$LICENCES"
  copy "$MONT/LICENSE_FONT" "$LICENCES/Montserrat-OFL.txt"
  for pkg in fonts-liberation fonts-kaushanscript fonts-rampart fonts-comfortaa; do
    copy "/usr/share/doc/$pkg/copyright" "$LICENCES/$pkg.copyright"
  done
fi
