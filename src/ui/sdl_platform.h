// The simulation's platform on SDL: SDL_GetTicks, SDL_GetPrefPath and
// SDL_free. The programs install it first thing (set_platform).
#pragma once

#include "platform.h"

Platform sdl_platform();
