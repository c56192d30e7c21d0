#!/bin/sh
# Usage: check_sim_symbols.sh NM LIBRARY
# Fails when the library's objects use the renderer, textures, SDL_ttf or
# SDL_image: the simulation library must stay free of drawing.
set -u
nm_tool=$1
lib=$2
undefined=$("$nm_tool" -u -C "$lib") || { echo "cannot list the symbols of $lib" >&2; exit 2; }
# A library that lists no SDL call at all was not read properly.
if ! printf '%s\n' "$undefined" | grep -q 'SDL_GetTicks'; then
    echo "no SDL_GetTicks reference in $lib: symbol listing looks wrong" >&2
    exit 2
fi
bad=$(printf '%s\n' "$undefined" | grep -E 'SDL_(Create)?Render|Texture|TTF_|IMG_' | sort -u)
if [ -n "$bad" ]; then
    echo "$lib references drawing, font or picture code:"
    printf '%s\n' "$bad"
    exit 1
fi
echo "$lib: no renderer, texture, SDL_ttf or SDL_image references"
