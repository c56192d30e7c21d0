// Drawing straight into the window's own pixels. SDL's software renderer
// takes slow ways for some of what a race frame draws: it copies rows 8
// bytes at a time past the cache, blends pixel by pixel in plain C where a
// texture has an alpha or colour mod, and fills every triangle into a
// scratch picture of its bounding box. For that renderer on a window these
// do the same drawing into the window's surface, several pixels at a time;
// anywhere else (another renderer, a render target, a surface renderer)
// they leave it to SDL, or say they cannot.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// `r` (the renderer's coordinates: its viewport and scale) in the output's
// pixels, unclipped, cut to whole pixels where SDL's software renderer cuts
// what it draws there.
SDL_Rect output_pixels(SDL_Renderer* renderer, const SDL_Rect& r);

// Lays black at `alpha` over `rect` (in the renderer's coordinates, logical
// when it has a logical size; null for all of it), as a blended fill would:
// fades and the dimmed screens under overlays. SDL's software renderer
// blends a fill pixel by pixel, 15-20 ms for a screen at 2560 x 1440; on a
// window's own pixels this darkens them in place instead, several pixels at
// a time. Other renderers and targets get SDL's blended fill.
void darken(SDL_Renderer* renderer, const SDL_Rect* rect, uint8_t alpha);
// As darken, in colour c at its alpha (the HUD's see-through bars).
void tint_rect(SDL_Renderer* renderer, const SDL_Rect* rect, SDL_Color c);

// Draws the part `src` of an opaque texture at `dst` (the renderer's
// coordinates, the same size: no scaling) as SDL_RenderCopy would. For
// SDL's software renderer drawing a texture in the window's own format with
// no blending, the rows are copied straight into the window's pixels: SDL's
// own copy loop moves 8 bytes at a time past the cache, three times slower
// than the C library's copy, and this is most of every frame's pixels.
void copy_opaque(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect& src,
                 const SDL_Rect& dst);

// Blends an ARGB8888 surface (straight alpha) over dst, output pixels from
// the viewport's corner at the renderer's scale 1 and the surface's size, as
// SDL_RenderCopy with SDL_BLENDMODE_BLEND and `alpha_mod` would; `black`
// blends it with its colours taken as black (colour mod 0): a shadow. Only
// for SDL's software renderer on a window, where SDL's blit with an alpha or
// colour mod runs pixel by pixel in plain C; false, with nothing drawn,
// anywhere else.
bool blend_argb(SDL_Renderer* renderer, const SDL_Surface* src, const SDL_Rect& dst,
                uint8_t alpha_mod, bool black);

// Solid shapes blended in one colour each, as SDL's blended geometry would
// draw them, straight into the window's pixels: SDL's software renderer
// fills every triangle into a scratch picture of its bounding box and blends
// that, which for skid marks and the mini-map's dots costs more than all the
// rest of their drawing. A pixel is filled when its centre lies inside
// (edges shared by two shapes go to one of them). Coordinates are the
// renderer's; the viewport and clip rectangle apply. False, with nothing
// drawn, where the renderer is not SDL's software one on a window.
struct ColourQuad {
    SDL_FPoint p[4];  // a convex quadrilateral, corners in order
    SDL_Color c;
};
bool fill_quads(SDL_Renderer* renderer, const ColourQuad* quads, size_t n);
bool fill_disc(SDL_Renderer* renderer, float cx, float cy, float radius, SDL_Color c);

// A picture of a few colours as runs along its rows: the mini-map, which
// the software renderer would otherwise blend pixel by pixel (1 ms a frame
// at 2560 x 1440), laid over the window row by row instead.
struct RunPicture {
    struct Run {
        uint16_t x, n;   // pixels [x, x + n) of the row
        uint8_t colour;  // index into colours
    };
    int w = 0, h = 0;
    std::vector<Run> runs;            // row by row; fully transparent runs left out
    std::vector<uint32_t> row_start;  // row y's runs: [row_start[y], row_start[y + 1])
    std::vector<SDL_Color> colours;
};
// The runs of a 32-bit surface; empty (w 0) for one of 255 colours or more.
RunPicture run_picture(const SDL_Surface* surface);
// Blends `pic` over `rect` (the renderer's coordinates) as SDL_RenderCopy of
// it with SDL_BLENDMODE_BLEND and `alpha_mod` would, where the renderer is
// SDL's software one on a window and rect is pic's size on the output (a
// pixel either way). False, with nothing drawn, anywhere else.
bool blend_runs(SDL_Renderer* renderer, const SDL_Rect& rect, const RunPicture& pic,
                uint8_t alpha_mod);
