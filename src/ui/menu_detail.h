// What the menu's source files share: tick stamps, hit tests and limits.
#pragma once

#include <SDL.h>

#include <cstdint>

namespace menu_detail {

constexpr double PI = 3.14159265358979323846;
// A name holds at most this many characters (UTF-8 code points).
constexpr int MAX_NAME_CHARS = 15;

// 0 is "not running" for every tick stamp in the menu, so a stamp taken in
// the very first millisecond must not read as unset.
inline uint32_t stamp(uint32_t now) { return now ? now : 1; }

inline bool in_rect(float x, float y, const SDL_Rect& r) {
    SDL_Point p{static_cast<int>(x), static_cast<int>(y)};
    return SDL_PointInRect(&p, &r);
}

}  // namespace menu_detail
