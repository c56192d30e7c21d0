// The race viewport's map: the drivable outline, its size and corner, the
// cars' dots, and the race position in the HUD band.
#include <gtest/gtest.h>

#include <SDL_ttf.h>

#include <algorithm>
#include <string>

#include "minimap.h"
#include "render.h"
#include "test_canvas.h"
#include "track.h"

namespace {

// A ring two cells wide round a barrier block (as in the race-position tests).
const char* const RING =
    "16 8\n"
    "bbbbbbbbbbbbbbbb\n"
    "b..............b\n"
    "b..............b\n"
    "b..bbbbbbbbbb..b\n"
    "b..bbbbbbbbbb..b\n"
    "b..!*.........bb\n"
    "b..!..........bb\n"
    "bbbbbbbbbbbbbbbb\n";

Track ring() {
    Track t;
    EXPECT_TRUE(parse_track(RING, "ring", t));
    return t;
}

SDL_Color pixel(SDL_Surface* s, int x, int y) {
    const uint32_t p = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) +
                                                         y * s->pitch)[x];
    SDL_Color c;
    SDL_GetRGBA(p, s->format, &c.r, &c.g, &c.b, &c.a);
    return c;
}

bool near(SDL_Color c, int r, int g, int b, int tol) {
    return std::abs(c.r - r) <= tol && std::abs(c.g - g) <= tol && std::abs(c.b - b) <= tol;
}

}  // namespace

TEST(MiniMap, OutlinesTheDrivableAreaOnly) {
    const Track t = ring();
    SurfacePtr px = minimap_pixels(t, 64, 32);  // 4 pixels per cell
    ASSERT_TRUE(px);
    const SDL_Color ground = pixel(px.get(), 6 * 4 + 2, 3 * 4 + 2);  // the barrier block
    const SDL_Color edge = pixel(px.get(), 1 * 4, 1 * 4 + 2);       // road at the outer wall
    const SDL_Color road = pixel(px.get(), 2 * 4, 1 * 4 + 4);       // road between two road cells
    EXPECT_LT(ground.a, 128);
    EXPECT_GT(edge.r, road.r);
    EXPECT_GT(road.r, ground.r);
    EXPECT_GE(road.a, 128);
    EXPECT_EQ(pixel(px.get(), 0, 0).a, ground.a);  // the barrier frame
    EXPECT_FALSE(minimap_pixels(t, 0, 10));
    EXPECT_FALSE(minimap_pixels(Track{}, 10, 10));

    // A track far larger than the map still shows a one-cell road.
    Track big;
    big.width = 3000;
    big.height = 2000;
    big.cells.assign(static_cast<size_t>(big.width) * big.height, 'g');
    big.grass_distance.assign(big.cells.size(), 5);
    for (int x = 0; x < big.width; ++x) big.cells[static_cast<size_t>(1000) * big.width + x] = '.';
    SurfacePtr bp = minimap_pixels(big, 150, 100);
    ASSERT_TRUE(bp);
    EXPECT_GE(pixel(bp.get(), 75, 50).a, 200);
    EXPECT_LT(pixel(bp.get(), 75, 20).a, 128);
}

TEST(MiniMap, SmallInABottomCornerWithBothCarsAsDots) {
    // The shipped tracks' shape: at most 15 % of a split-screen viewport.
    int w = 0, h = 0;
    minimap_size(1460, 1080, &w, &h);
    EXPECT_LE(w * h, 0.15 * 640 * 720);
    EXPECT_NEAR(static_cast<double>(w) / h, 1460.0 / 1080, 0.02);

    const Track t = ring();
    Canvas c(1280, 720);
    ASSERT_NE(c.renderer, nullptr);
    MiniMap map;
    ASSERT_TRUE(make_minimap(map, c.renderer, t, 1.0));
    const SDL_Rect left{0, 0, 640, 720}, right{640, 0, 640, 720};
    const SDL_Rect lb = minimap_rect(map, left, false), rb = minimap_rect(map, right, true);
    EXPECT_EQ(lb.x, MINIMAP_MARGIN);
    EXPECT_EQ(lb.y + lb.h, 720 - MINIMAP_MARGIN);
    EXPECT_EQ(rb.x + rb.w, 1280 - MINIMAP_MARGIN);
    EXPECT_EQ(rb.y, lb.y);

    CarState red, blue;
    red.x = 13.5;  // top right of the ring
    red.y = 1.5;
    blue.x = 1.5;  // bottom left
    blue.y = 6.5;
    const SDL_Color red_c{220, 70, 70, 255}, blue_c{80, 130, 230, 255};
    c.clear(60, 60, 64);
    render_minimap(c.renderer, map, t, left, false, red, red_c, blue, blue_c);
    SDL_RenderPresent(c.renderer);
    auto at_car = [&](const SDL_Rect& box, const CarState& car) {
        return c.at(box.x + static_cast<int>(car.x / t.width * box.w),
                    box.y + static_cast<int>(car.y / t.height * box.h));
    };
    EXPECT_TRUE(near(at_car(lb, red), 220, 70, 70, 2));
    EXPECT_TRUE(near(at_car(lb, blue), 80, 130, 230, 2));
    // The viewport's own car is ringed in white, the other in black.
    const SDL_Color ring_me = c.at(lb.x + static_cast<int>(red.x / t.width * lb.w) + 5,
                                   lb.y + static_cast<int>(red.y / t.height * lb.h));
    EXPECT_GT(ring_me.r + ring_me.g + ring_me.b, 3 * 200);
    // Nothing of the map outside its box.
    EXPECT_TRUE(near(c.at(lb.x + lb.w + 8, lb.y + 4), 60, 60, 64, 0));
    EXPECT_TRUE(near(c.at(700, 700), 60, 60, 64, 0));
}

TEST(RacePositionLabel, BesideTheLapCounterInTheBand) {
    ASSERT_EQ(TTF_Init(), 0);
    {
        Fonts fonts;
        const std::string black = std::string(BRUMBEL_DATA_DIR) + "/art/fonts/Montserrat-Black.otf";
        fonts.montserrat_13 = TTF_OpenFont(black.c_str(), 13);
        ASSERT_NE(fonts.montserrat_13, nullptr) << TTF_GetError();
        int counter_w = 0;
        ASSERT_TRUE(logical_text_size(fonts.montserrat_13, 1.0, "LAP 2/3", &counter_w, nullptr));
        const SDL_Rect r{640, 0, 640, 720};
        struct Case {
            int place;
            int r, g, b;  // the label's colour; place 0 draws nothing
        } cases[] = {{1, 255, 214, 90}, {2, 205, 210, 225}, {0, 0, 0, 0}};
        for (const Case& k : cases) {
            Canvas c(1280, 720);
            c.clear(0, 0, 0);
            render_race_position(c.renderer, r, k.place, 1, 3, fonts);
            SDL_RenderPresent(c.renderer);
            int x0 = 1 << 20, x1 = -1, lit = 0, coloured = 0;
            for (int y = 0; y < 720; ++y) {
                for (int x = 0; x < 1280; ++x) {
                    const SDL_Color p = c.at(x, y);
                    if (p.r + p.g + p.b == 0) continue;
                    ++lit;
                    EXPECT_LT(y, 30) << "outside the band";
                    x0 = std::min(x0, x);
                    x1 = std::max(x1, x);
                    if (near(p, k.r, k.g, k.b, 1)) ++coloured;
                }
            }
            if (k.place == 0) {
                EXPECT_EQ(lit, 0);
                continue;
            }
            EXPECT_GT(x0, r.x + 26 + counter_w) << "clear of the lap counter";
            EXPECT_LT(x1, r.x + 26 + counter_w + 60);
            EXPECT_GT(coloured, 20) << "place " << k.place;
        }
    }
    TTF_Quit();
}
