#!/usr/bin/env bash
# Puts the game's fonts into FONT_DIR under the file names the game opens.
# The fonts that Debian packages ship are linked to where those packages
# put them, not copied; Montserrat, which Debian does not package, is kept
# in fonts/montserrat/ of the repository and copied under its own .ttf
# names, with the .otf names the game opens linked to them. FreeType reads
# a font by its content, so a TrueType file may stand under an .otf name.
#
# Usage: fonts.sh FONT_DIR [LICENCE_DIR]
#   FONT_DIR     where the fonts go (the data folder's art/fonts)
#   LICENCE_DIR  if given, each font's licence text is copied there too
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 1 ] || { echo "usage: fonts.sh FONT_DIR [LICENCE_DIR]" >&2; exit 2; }
DEST=$1
LICENCES=${2:-}
MONT=fonts/montserrat
mkdir -p "$DEST"

find_font() {  # first existing file among the arguments
  for f in "$@"; do [ -f "$f" ] && { echo "$f"; return 0; }; done
  echo "fonts: none of these exist: $*" >&2
  return 1
}
copy() { cmp -s "$1" "$2" 2>/dev/null || cp "$1" "$2"; }
# A link at $2 to $1, made again only when it leads elsewhere (a file of an
# older set-up in its place is replaced).
link() {
  [ -L "$2" ] && [ "$(readlink -- "$2")" = "$1" ] && return 0
  rm -f -- "$2"
  ln -s -- "$1" "$2"
}

for face in Black SemiBold SemiBoldItalic; do
  copy "$MONT/Montserrat-$face.ttf" "$DEST/Montserrat-$face.ttf"
  link "Montserrat-$face.ttf" "$DEST/Montserrat-$face.otf"
done
link "$(find_font /usr/share/fonts/truetype/liberation/LiberationMono-Bold.ttf)" "$DEST/LiberationMono-Bold.ttf"
link "$(find_font /usr/share/fonts/opentype/kaushanscript/KaushanScript-Regular.otf \
                  /usr/share/fonts/truetype/kaushanscript/KaushanScript-Regular.ttf)" "$DEST/RocketBrush-DYwyW.otf"
link "$(find_font /usr/share/fonts/truetype/rampart/RampartOne-Regular.ttf \
                  /usr/share/fonts/opentype/rampart/RampartOne-Regular.otf)" "$DEST/StarJediOutline-y0xm.ttf"
link "$(find_font /usr/share/fonts/truetype/comfortaa/Comfortaa-Bold.ttf \
                  /usr/share/fonts/opentype/comfortaa/Comfortaa-Bold.otf)" "$DEST/Quango-xlVR.otf"

# The licences travel with the fonts: Montserrat's OFL text from the
# repository, the Debian fonts' terms from their copyright files.
if [ -n "$LICENCES" ]; then
  mkdir -p "$LICENCES"
  copy "$MONT/OFL.txt" "$LICENCES/Montserrat-OFL.txt"
  for pkg in fonts-liberation fonts-kaushanscript fonts-rampart fonts-comfortaa; do
    copy "/usr/share/doc/$pkg/copyright" "$LICENCES/$pkg.copyright"
  done
fi
