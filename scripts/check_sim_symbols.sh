#!/bin/sh
# Usage: check_sim_symbols.sh NM LIBRARY
# Fails when the library's objects call SDL, SDL_ttf, SDL_image or mpg123:
# the simulation library reaches the machine only through its platform
# interface (platform.h).
set -u
nm_tool=$1
lib=$2
undefined=$("$nm_tool" -u -C "$lib") || { echo "cannot list the symbols of $lib" >&2; exit 2; }
# Every library here allocates; one that lists no operator new was not read
# properly.
if ! printf '%s\n' "$undefined" | grep -q 'operator new'; then
    echo "no operator new reference in $lib: symbol listing looks wrong" >&2
    exit 2
fi
bad=$(printf '%s\n' "$undefined" | grep -E '\b(SDL|TTF|IMG|mpg123)_' | sort -u)
if [ -n "$bad" ]; then
    echo "$lib references SDL, drawing, font, picture or MP3 code:"
    printf '%s\n' "$bad"
    exit 1
fi
echo "$lib: no SDL, SDL_ttf, SDL_image or mpg123 references"
