// Owning handles for SDL textures and surfaces: each object has exactly one
// owner, and every early return releases it. An empty handle means the
// picture is missing; every drawing function accepts it.
#pragma once

#include <memory>

struct SDL_Texture;
struct SDL_Surface;

// The deleters are defined with the drawing code, so headers shared with
// the simulation need no renderer declarations.
struct SDL_Texture_Deleter {
    void operator()(SDL_Texture* t) const;
};
struct SDL_Surface_Deleter {
    void operator()(SDL_Surface* s) const;
};
using TexturePtr = std::unique_ptr<SDL_Texture, SDL_Texture_Deleter>;
using SurfacePtr = std::unique_ptr<SDL_Surface, SDL_Surface_Deleter>;
