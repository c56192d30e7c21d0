// A picture drawn turned about its centre on SDL's software renderer, at a
// fraction of what the renderer's own ways cost.
//
// SDL's software renderer turns a copy by scaling the whole picture into a
// scratch surface and rotating that (about 20 ms a frame for a title that
// fills the screen), and its textured-triangle filler blends every pixel
// through its slowest general path (20-57 ms a frame for the same title at
// 1920 x 1080 and 2560 x 1440). Here each output row's run of covered
// pixels is worked out once, the picture is sampled along it (nearest
// pixel, as the triangle filler did), and a band of rows at a time goes out
// as one plain blended copy.
#pragma once

#include <SDL.h>

#include "handles.h"

struct TurnedCopy {
    TexturePtr band;  // streaming, ARGB8888, the output's width
    int band_w = 0;   // its width, pixels
};

// Draws `picture` (ARGB8888, straight alpha) filling the rectangle
// of width `w` and height `h` centred on (cx, cy), turned by `angle`
// radians about that centre (clockwise on screen, as SDL_RenderCopyEx
// turns), blended over the frame. Coordinates are output pixels: the caller
// has the renderer's logical size off. Parts outside the output are not
// drawn. False when SDL failed or the picture is in another format (SDL's
// error is set).
bool draw_turned(SDL_Renderer* renderer, TurnedCopy& state, SDL_Surface* picture, double cx,
                 double cy, double w, double h, double angle);

// `picture` (ARGB8888, straight alpha) scaled to w x h and turned by
// `angle` radians (clockwise on screen) about its centre, into `out`
// (ARGB8888) with that centre at (cx, cy) of it: each pixel blended from
// the four texels around its centre, channel by channel, as SDL's smooth
// turned copy does, and clear where those texels are not all inside the
// picture. No renderer is involved: a car's sprite turned this way costs a
// fraction of turning it through a render target. False (out untouched)
// for other formats.
bool turn_into(const SDL_Surface* picture, double w, double h, double angle, SDL_Surface* out,
               double cx, double cy);
