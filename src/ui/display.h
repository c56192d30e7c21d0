// The renderer every screen shares, and presenting its frames at the
// display's rate.
#pragma once

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The renderer for the window: the first suitable accelerated one, unless
// that one would draw on the processor: without a GPU device, or where the
// OpenGL driver is a rasteriser such as Mesa's llvmpipe. There SDL's own
// software renderer draws the same frames for a small part of the work:
// llvmpipe spends about a core on one full-screen fill at 2560 x 1440, the
// software renderer a twentieth of that on a full-screen copy. A renderer
// driver the user chose (SDL_RENDER_DRIVER) is kept. `why` gets the reason
// when the software renderer was chosen here. Null, with SDL's error set,
// when no renderer can be made.
SDL_Renderer* create_game_renderer(SDL_Window* window, Uint32 flags, std::string* why);

// Whether the video driver SDL came up with shows nothing to anybody: the
// off-screen and dummy drivers, which SDL falls back to when there is no
// display, unless the user asked for them (`requested`, the value of
// SDL_VIDEODRIVER, may be null), as tests do.
bool video_driver_shows_nothing(const char* driver, const char* requested);

// A GPU device node under `dev` (a DRM card or render node, or NVIDIA's
// control device): without one OpenGL can only rasterise on the processor.
bool gpu_device_present(const std::string& dev);

// The name an OpenGL driver gives itself ("llvmpipe (LLVM 15.0.6, 256
// bits)"), read from the renderer's context; empty for other renderers.
std::string gl_renderer_name(SDL_Renderer* renderer);

// True for the names of OpenGL drivers that rasterise on the processor.
bool is_processor_gl(const std::string& gl_name);

// SDL's own software renderer (on a window or a surface).
bool is_software_renderer(SDL_Renderer* renderer);

// The pixel format in which an opaque texture draws fastest: for SDL's
// software renderer the window's own when that is 32-bit RGB, so drawing it
// is a plain copy instead of a conversion of every pixel; `fallback`
// otherwise. Pixels in ARGB8888 order suit either (the window's format
// ignores the alpha byte).
Uint32 opaque_texture_format(SDL_Renderer* renderer, Uint32 fallback);

// Shows the frame. SDL's software renderer shows it at once instead of
// waiting for the display, so for it this waits out the rest of the
// display's frame period: every screen then runs at the display's rate
// instead of spinning a core, as with a synchronised renderer.
void present_frame(SDL_Renderer* renderer);

// The rhythm of paced presents: a frame ready at `now` and due at `due` is
// shown at `show_at`; the next is due at `next`. A frame ready early waits
// for its time and keeps the rhythm; a late one is shown at once and starts
// the rhythm anew rather than hurrying the next ones to catch up.
struct PresentSlot {
    std::chrono::steady_clock::time_point show_at, next;
};
PresentSlot present_slot(std::chrono::steady_clock::time_point now,
                         std::chrono::steady_clock::time_point due,
                         std::chrono::steady_clock::duration period);

// What paced presents have learned about this machine: how long a present
// takes (the frame reaches the screen when it returns) and how late the
// wait for a slot wakes up. A busy machine wakes threads milliseconds late;
// waking that much early keeps the frame in its slot.
struct PresentTiming {
    std::chrono::steady_clock::duration present_cost{};  // smoothed
    std::chrono::steady_clock::duration late{};          // decaying maximum
};
// How long before its slot the wait should end: a little more than the
// lateness seen lately, between half a millisecond and 4 ms.
std::chrono::steady_clock::duration wake_slack(const PresentTiming& t);
// Takes in one wake-up that was `late` and one present that took `cost`.
void note_wake(PresentTiming& t, std::chrono::steady_clock::duration late);
void note_present(PresentTiming& t, std::chrono::steady_clock::duration cost);

// Lays black at `alpha` over `rect` (in the renderer's coordinates, logical
// when it has a logical size; null for all of it), as a blended fill would:
// fades and the dimmed screens under overlays. SDL's software renderer
// blends a fill pixel by pixel, 15-20 ms for a screen at 2560 x 1440; on a
// window's own pixels this darkens them in place instead, several pixels at
// a time. Other renderers and targets get SDL's blended fill.
void darken(SDL_Renderer* renderer, const SDL_Rect* rect, uint8_t alpha);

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

// Switches waiting for the display on or off (on at the start). Returns
// false when the renderer cannot do it.
bool set_frame_sync(SDL_Renderer* renderer, bool on);
