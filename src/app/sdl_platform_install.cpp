// SDL's platform installed while the program's globals are made, before
// main: for the test programs, benchmarks, tools and fuzzers built on both
// libraries (brumbel_core). The game and the track checker install it at
// the top of their main instead.
#include "platform.h"
#include "sdl_platform.h"

namespace {

const bool installed = (set_platform(sdl_platform()), true);

}  // namespace
