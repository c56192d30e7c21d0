// The turned copy against SDL's own (its scratch-surface rotation, the look
// the menu title has on every renderer).
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <cstdlib>

#include "test_canvas.h"
#include "turned_copy.h"

namespace {

// A picture with blocks of colour, a half-transparent band and a clear
// corner, so a wrong sample, blend or edge shows.
SurfacePtr test_picture(int w, int h) {
    SurfacePtr s(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Uint8 a = y >= h / 2 && y < h / 2 + 6 ? 128 : 255;
            if (x < 8 && y < 8) a = 0;
            const Uint32 p = SDL_MapRGBA(s->format, static_cast<Uint8>(40 * (x / 6)),
                                         static_cast<Uint8>(60 * (y / 5)), 200, a);
            static_cast<Uint32*>(s->pixels)[y * s->pitch / 4 + x] = p;
        }
    return s;
}

// The same turn as SDL's own turned copy draws it.
void draw_with_sdl(SDL_Renderer* r, SDL_Surface* pic, double cx, double cy, double w, double h,
                   double angle) {
    SDL_Texture* tex = SDL_CreateTextureFromSurface(r, pic);
    SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(tex, SDL_ScaleModeNearest);
    const SDL_FRect d{static_cast<float>(cx - w / 2), static_cast<float>(cy - h / 2),
                      static_cast<float>(w), static_cast<float>(h)};
    SDL_RenderCopyExF(r, tex, nullptr, &d, angle * 180 / M_PI, nullptr, SDL_FLIP_NONE);
    SDL_DestroyTexture(tex);
}

}  // namespace

TEST(TurnedCopy, LooksLikeSdlsTurnedCopy) {
    SurfacePtr pic = test_picture(110, 30);
    struct Case {
        double cx, cy, w, h, angle;
    } cases[] = {
        {320, 180, 330, 90, 0.3},      // enlarged, slightly turned
        {320, 180, 200, 55, 2.0},      // past a right angle
        {300, 170, 90, 25, -0.7},      // reduced, the other way
        {320, 400, 800, 220, 3.1},     // upside down, mostly below the output
        {-50, 40, 400, 110, 1.2},      // over the left and top edges
    };
    for (const Case& c : cases) {
        Canvas mine(640, 360), ref(640, 360);
        mine.clear(20, 70, 30);
        ref.clear(20, 70, 30);
        TurnedCopy state;
        ASSERT_TRUE(draw_turned(mine.renderer, state, pic.get(), c.cx, c.cy, c.w, c.h, c.angle))
            << SDL_GetError();
        SDL_RenderPresent(mine.renderer);
        draw_with_sdl(ref.renderer, pic.get(), c.cx, c.cy, c.w, c.h, c.angle);
        SDL_RenderPresent(ref.renderer);
        // SDL's triangles place corners and texels on whole pixels, so an
        // edge may sit a pixel away: each pixel must match the reference
        // at its place or one of its neighbours.
        int drawn = 0, unmatched = 0;
        auto close = [](SDL_Color a, SDL_Color b) {
            return std::abs(a.r - b.r) <= 6 && std::abs(a.g - b.g) <= 6 && std::abs(a.b - b.b) <= 6;
        };
        for (int y = 0; y < 360; ++y)
            for (int x = 0; x < 640; ++x) {
                const SDL_Color a = mine.at(x, y);
                drawn += a.r != 20 || a.g != 70 || a.b != 30;
                bool found = false;
                for (int dy = -1; dy <= 1 && !found; ++dy)
                    for (int dx = -1; dx <= 1 && !found; ++dx) {
                        const int u = x + dx, v = y + dy;
                        found = u >= 0 && v >= 0 && u < 640 && v < 360 && close(a, ref.at(u, v));
                    }
                unmatched += !found;
            }
        EXPECT_GT(drawn, 2000) << c.angle;
        EXPECT_LT(unmatched, drawn / 200) << c.angle << ": " << unmatched << " of " << drawn;
    }
}

TEST(TurnedCopy, RefusesOtherPixelFormats) {
    Canvas out(64, 64);
    SurfacePtr pic(SDL_CreateRGBSurfaceWithFormat(0, 8, 8, 32, SDL_PIXELFORMAT_RGBA32));
    TurnedCopy state;
    EXPECT_FALSE(draw_turned(out.renderer, state, pic.get(), 32, 32, 16, 16, 0.5));
    EXPECT_FALSE(draw_turned(out.renderer, state, nullptr, 32, 32, 16, 16, 0.5));
    Canvas argb(64, 64, SDL_PIXELFORMAT_ARGB8888);
    EXPECT_FALSE(turn_into(pic.get(), 8, 8, 0.5, argb.surface.get(), 32, 32));
    EXPECT_FALSE(turn_into(nullptr, 8, 8, 0.5, argb.surface.get(), 32, 32));
}

// turn_into at the picture's own size gives the pixels SDL's smooth turned
// copy leaves in a clear square, unblended: every pixel's channels within a
// level or two, and the same pixels covered but for a few along the edge
// (none at a right angle).
TEST(TurnedCopy, TurnedIntoASquareAsSdlTurnsIt) {
    SurfacePtr pic = test_picture(21, 37);
    for (const double angle : {0.3, 1.0, -2.2, M_PI / 2, M_PI}) {
        Canvas sdl(45, 45, SDL_PIXELFORMAT_ARGB8888), ours(45, 45, SDL_PIXELFORMAT_ARGB8888);
        SDL_Texture* tex = SDL_CreateTextureFromSurface(sdl.renderer, pic.get());
        SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_NONE);
        SDL_SetTextureScaleMode(tex, SDL_ScaleModeLinear);
        const SDL_FRect d{12, 4, 21, 37};
        SDL_RenderCopyExF(sdl.renderer, tex, nullptr, &d, angle * 180 / M_PI, nullptr, SDL_FLIP_NONE);
        SDL_RenderFlush(sdl.renderer);
        SDL_DestroyTexture(tex);
        ASSERT_TRUE(turn_into(pic.get(), 21, 37, angle, ours.surface.get(), 12 + 10.5, 4 + 18.5));
        int covered_sdl = 0, covered_ours = 0, both = 0;
        for (int y = 0; y < 45; ++y)
            for (int x = 0; x < 45; ++x) {
                const SDL_Color a = sdl.at(x, y), b = ours.at(x, y);
                covered_sdl += a.a != 0;
                covered_ours += b.a != 0;
                if (a.a == 0 || b.a == 0) continue;
                ++both;
                for (const int diff : {a.r - b.r, a.g - b.g, a.b - b.b, a.a - b.a})
                    ASSERT_LE(std::abs(diff), 2) << "angle " << angle << " at " << x << "," << y;
            }
        const bool right = std::abs(std::remainder(angle, M_PI / 2)) < 1e-9;
        EXPECT_LE(std::abs(covered_sdl - covered_ours), right ? 0 : covered_sdl / 25) << "angle " << angle;
        EXPECT_GT(both, covered_sdl * 9 / 10) << "angle " << angle;
    }
}
