// The game window's size out of full screen: the size asked for where the
// desktop has room, else the largest window of the game's shape that fits
// the usable part of its display, title bar and borders included.
#pragma once

#include <SDL.h>

// The window asked for where the desktop has room for it.
constexpr int WINDOWED_W = 2560;
constexpr int WINDOWED_H = 1440;

// The largest 16:9 size inside avail_w x avail_h (at least 16 x 9).
void fit_16_9(int avail_w, int avail_h, int* w, int* h);

// The windowed size for a display whose usable area is `usable`: the size
// asked for when it fits, else the largest 16:9 one inside. False when it
// is the size asked for (nothing to fit).
bool windowed_size_within(const SDL_Rect& usable, int* w, int* h);

// Once the window manager has reported the window's frame, shrinks and
// centres the window so that frame and all lie inside `usable`. Without a
// window manager there is no frame, and nothing happens after a short wait.
void fit_frame_inside(SDL_Window* window, const SDL_Rect& usable);

// Shows the game window, made hidden (and, when `fullscreen`, with SDL's
// desktop full-screen flag). Under an X11 window manager that switches
// full screen on request, the window manager takes the full screen over
// from SDL before the window is first shown (wm_requests.h).
void show_game_window(SDL_Window* window, bool fullscreen);

// Switches the window to desktop full screen, or back to a window that
// fits the usable area of the display the window is on.
void set_window_fullscreen(SDL_Window* window, bool on);
