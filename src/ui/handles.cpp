/*
 * Frees SDL textures and surfaces when their owning handles let go.
 */
#include "handles.h"

#include <SDL.h>

void SDL_Texture_Deleter::operator()(SDL_Texture* t) const {
    if (t) SDL_DestroyTexture(t);
}

void SDL_Surface_Deleter::operator()(SDL_Surface* s) const {
    if (s) SDL_FreeSurface(s);
}
