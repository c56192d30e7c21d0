// The renderer every screen shares, and presenting its frames at the
// display's rate.
#pragma once

#include <SDL.h>

#include <chrono>
#include <string>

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

// Switches waiting for the display on or off (on at the start). Returns
// false when the renderer cannot do it.
bool set_frame_sync(SDL_Renderer* renderer, bool on);
