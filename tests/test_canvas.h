// A software renderer drawing into a surface, for pixel tests that need no
// window. Inline, so any number of test programs can include it.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "render.h"

struct Canvas {
    SurfacePtr surface;
    SDL_Renderer* renderer = nullptr;

    // The surface starts all zero: black and fully transparent. `format` is
    // the surface's pixel layout; tests that read pixels back through at()
    // see colours, whatever the layout.
    Canvas(int w, int h, uint32_t format = SDL_PIXELFORMAT_RGBA32) {
        surface.reset(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, format));
        renderer = SDL_CreateSoftwareRenderer(surface.get());
    }
    ~Canvas() {
        if (renderer) SDL_DestroyRenderer(renderer);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    void clear(uint8_t r, uint8_t g, uint8_t b) {
        SDL_SetRenderDrawColor(renderer, r, g, b, 255);
        SDL_RenderClear(renderer);
    }
    SDL_Color at(int x, int y) const {
        const auto* row = static_cast<const uint8_t*>(surface->pixels) + y * surface->pitch;
        const uint32_t p = reinterpret_cast<const uint32_t*>(row)[x];
        SDL_Color c;
        SDL_GetRGBA(p, surface->format, &c.r, &c.g, &c.b, &c.a);
        return c;
    }
};
