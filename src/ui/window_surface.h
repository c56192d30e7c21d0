// The window's own surface, which SDL's software renderer draws into,
// made ready ahead of the frame after the window's size has changed.
#pragma once

#include <SDL.h>

// When the window of `renderer` (SDL's software renderer on a window) has
// changed size since the last call, makes its new surface now and has
// several threads write to every page of it. The first write to each page
// of a fresh surface faults, and from the one drawing thread the first
// frame at 1920 x 1080 spent some 8 ms on that alone (15-20 ms at
// 2560 x 1440). Does nothing for other renderers, which may not share the
// window with a surface, and while the size stays.
void prepare_window_surface(SDL_Renderer* renderer);
