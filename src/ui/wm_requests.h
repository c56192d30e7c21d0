// Full screen and window placement asked of an X11 window manager
// directly, through the requests of its desktop protocol (EWMH), instead
// of through SDL. SDL 2.26 waits after each such change until it sees the
// window move (one 10 ms nap at best, 100 ms when the manager keeps the
// window where it was) and renews the window's surface even when the size
// stays the same: at 2560 x 1440 a full-screen switch cost 60-180 ms. A
// request made here returns at once; SDL learns the new size from the
// window manager's reply as from any resize, and renews the surface only
// when the size really changed.
//
// SDL's own full-screen flag stays off for a window handled here: the
// window manager alone knows it is full screen, so SDL never undoes it
// (restoring a minimised window, closing it) or waits on it.
#pragma once

#include <SDL.h>

// The width of the window manager's frame on each side of the window.
struct FrameExtents {
    int left = 0, right = 0, top = 0, bottom = 0;
};

// Whether full screen and placement of `window` go through the window
// manager's requests: on X11, under a window manager that switches full
// screen on request. Decided on the first call and kept, so that a window
// is never handled both ways.
bool wm_handles_window(SDL_Window* window);

// Makes a window not yet shown start out full screen, and learns the
// frame it would have out of full screen (frame_extents) for the first
// switch back.
void wm_start_fullscreen(SDL_Window* window);

// Asks for full screen or for leaving it.
void wm_set_fullscreen(SDL_Window* window, bool on);

// Places the frame's outer corner at (x, y) and gives the inside of the
// window w x h, in one request.
void wm_move_resize(SDL_Window* window, int x, int y, int w, int h);

// The frame the window manager gives the window out of full screen, as
// last seen; false while it was never seen.
bool wm_frame_extents(SDL_Window* window, FrameExtents* frame);
