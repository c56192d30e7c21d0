#include "window_fit.h"

#include <algorithm>

#include "wm_requests.h"

namespace {

// How long a fitted window waits for the window manager to report its
// frame; without a window manager there is none, and nothing more happens.
constexpr Uint32 FRAME_WAIT_MS = 150;

// The title bar and borders come on top of the window's own size, so a
// window as large as the usable area would still stick out of it.
SDL_Rect fitted_inside(const SDL_Rect& usable, int left, int right, int top, int bottom) {
    const int avail_w = usable.w - left - right;
    const int avail_h = usable.h - top - bottom;
    SDL_Rect r{0, 0, 0, 0};
    fit_16_9(avail_w, avail_h, &r.w, &r.h);
    r.x = usable.x + left + (avail_w - r.w) / 2;
    r.y = usable.y + top + (avail_h - r.h) / 2;
    return r;
}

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

// Moving before resizing keeps the window manager from applying the frame
// offset twice.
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
    const SDL_Rect r = fitted_inside(usable, left, right, top, bottom);
    SDL_SetWindowPosition(window, r.x, r.y);
    SDL_SetWindowSize(window, r.w, r.h);
}

namespace {

// Out of full screen through the window manager's own requests: the
// window is placed in the same request that sizes it, and nothing waits.
// The frame is known from before (the window manager told it at the
// start, or the window had it before going full screen); when it is not,
// the window is fitted once the frame shows, as at the start.
void leave_fullscreen_by_request(SDL_Window* window) {
    wm_set_fullscreen(window, false);
    const int display = std::max(0, SDL_GetWindowDisplayIndex(window));
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(display, &usable) != 0) return;
    FrameExtents f;
    const bool frame_known = wm_frame_extents(window, &f);
    int w = 0, h = 0;
    const bool fit = windowed_size_within(usable, &w, &h);
    // A window that fits is centred, frame and all; one that does not keeps
    // its title bar on the screen.
    const int framed_w = w + f.left + f.right, framed_h = h + f.top + f.bottom;
    SDL_Rect r{usable.x + f.left + std::max(0, (usable.w - framed_w) / 2),
               usable.y + f.top + std::max(0, (usable.h - framed_h) / 2), w, h};
    if (fit && frame_known) r = fitted_inside(usable, f.left, f.right, f.top, f.bottom);
    // The request places the frame's corner; the window itself lies inside it.
    wm_move_resize(window, r.x - f.left, r.y - f.top, r.w, r.h);
    if (fit && !frame_known) fit_frame_inside(window, usable);
}

}  // namespace

void show_game_window(SDL_Window* window, bool fullscreen) {
    if (!window) return;
    if (fullscreen && wm_handles_window(window)) {
        // SDL's full-screen flag goes (on a window not yet shown nothing
        // waits) and the window manager alone keeps the window full screen.
        SDL_SetWindowFullscreen(window, 0);
        wm_start_fullscreen(window);
    }
    SDL_ShowWindow(window);
}

void set_window_fullscreen(SDL_Window* window, bool on) {
    if (!window) return;
    if (wm_handles_window(window)) {
        if (on)
            wm_set_fullscreen(window, true);
        else
            leave_fullscreen_by_request(window);
        return;
    }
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
