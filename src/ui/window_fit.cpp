#include "window_fit.h"

#include <algorithm>

namespace {

// How long a fitted window waits for the window manager to report its
// frame; without a window manager there is none, and nothing more happens.
constexpr Uint32 FRAME_WAIT_MS = 150;

}  // namespace

void fit_16_9(int avail_w, int avail_h, int* w, int* h) {
    int fw = std::max(16, avail_w);
    int fh = fw * 9 / 16;
    if (fh > avail_h) {
        fh = std::max(9, avail_h);
        fw = fh * 16 / 9;
    }
    *w = fw;
    *h = fh;
}

bool windowed_size_within(const SDL_Rect& usable, int* w, int* h) {
    *w = WINDOWED_W;
    *h = WINDOWED_H;
    if (usable.w >= WINDOWED_W && usable.h >= WINDOWED_H) return false;
    fit_16_9(usable.w, usable.h, w, h);
    return true;
}

// The title bar and borders come on top of the window's own size, so a
// window as large as the usable area would still stick out of it. Moving
// before resizing keeps the window manager from applying the frame offset
// twice.
void fit_frame_inside(SDL_Window* window, const SDL_Rect& usable) {
    int top = 0, left = 0, bottom = 0, right = 0;
    const Uint32 start = SDL_GetTicks();
    for (;;) {
        SDL_PumpEvents();
        if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) == 0 &&
            (top | left | bottom | right) != 0)
            break;
        if (SDL_GetTicks() - start >= FRAME_WAIT_MS) return;
        SDL_Delay(2);
    }
    const int avail_w = usable.w - left - right;
    const int avail_h = usable.h - top - bottom;
    int w = 0, h = 0;
    fit_16_9(avail_w, avail_h, &w, &h);
    SDL_SetWindowPosition(window, usable.x + left + (avail_w - w) / 2,
                          usable.y + top + (avail_h - h) / 2);
    SDL_SetWindowSize(window, w, h);
}

void set_window_fullscreen(SDL_Window* window, bool on) {
    if (!window) return;
    if (on) {
        SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
        return;
    }
    // Leaving full screen restores the size the window was made with, which
    // for a game started full screen is larger than most desktops.
    SDL_SetWindowFullscreen(window, 0);
    const int display = std::max(0, SDL_GetWindowDisplayIndex(window));
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(display, &usable) != 0) return;
    int w = 0, h = 0;
    const bool fit = windowed_size_within(usable, &w, &h);
    SDL_SetWindowPosition(window, usable.x + (usable.w - w) / 2, usable.y + (usable.h - h) / 2);
    SDL_SetWindowSize(window, w, h);
    if (fit) fit_frame_inside(window, usable);
}
