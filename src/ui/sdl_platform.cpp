/*
 * Fills a Platform with SDL calls; SDL_free releases SDL_GetPrefPath's string.
 */
#include "sdl_platform.h"

#include <SDL.h>

Platform sdl_platform() {
    Platform p;
    p.ticks = SDL_GetTicks;
    p.pref_path = SDL_GetPrefPath;
    p.release = SDL_free;
    return p;
}
