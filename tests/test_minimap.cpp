// The race viewport's map: the drivable outline, its size and corner, the
// cars' dots, and the race position in the HUD band.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "minimap.h"
#include "render.h"
#include "test_canvas.h"
#include "test_tracks.h"
#include "track.h"

namespace {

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
    const Track t = ring_track();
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

    const Track t = ring_track();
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
    // The camera far from the map's corner: the map at full strength.
    PlayerView view;
    view.cam_valid = true;
    view.cam_x = red.x;
    view.cam_y = red.y;
    render_minimap(c.renderer, map, t, left, false, view, red, red_c, blue, blue_c);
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
    // A car driving under the map fades it, smoothly.
    const double s = PIXELS_PER_CELL * zoom_factor();
    CarState under;
    under.x = red.x + (lb.x + lb.w / 2 - 320) / s;
    under.y = red.y + (lb.y + lb.h / 2 - 360) / s;
    EXPECT_FLOAT_EQ(minimap_opacity(lb, left, red.x, red.y, s, red, blue), 1.0f);
    EXPECT_FLOAT_EQ(minimap_opacity(lb, left, red.x, red.y, s, under, blue), 0.3f);
    CarState nearby = under;
    nearby.x = red.x + (lb.x + lb.w + 45 - 320) / s;  // 45 pixels right of the map
    EXPECT_NEAR(minimap_opacity(lb, left, red.x, red.y, s, nearby, blue), 0.5f, 1e-5);
    // Nothing of the map outside its box.
    EXPECT_TRUE(near(c.at(lb.x + lb.w + 8, lb.y + 4), 60, 60, 64, 0));
    EXPECT_TRUE(near(c.at(700, 700), 60, 60, 64, 0));
}

namespace {

// Polls as a frame would until the maker hands over a map (a few
// milliseconds; the deadline only keeps a broken maker from hanging).
bool poll_until_made(MinimapMaker& maker, const Track& t, double scale, SurfacePtr& out) {
    for (int i = 0; i < 20000; ++i) {
        if (maker.poll(t, scale, out)) return true;
        SDL_Delay(1);
    }
    return false;
}

bool same_pixels(SDL_Surface* a, SDL_Surface* b) {
    if (!a || !b || a->w != b->w || a->h != b->h) return false;
    for (int y = 0; y < a->h; ++y)
        if (!std::equal(static_cast<const uint8_t*>(a->pixels) + y * a->pitch,
                        static_cast<const uint8_t*>(a->pixels) + y * a->pitch + a->w * 4,
                        static_cast<const uint8_t*>(b->pixels) + y * b->pitch))
            return false;
    return true;
}

}  // namespace

TEST(MiniMap, MadeOnAWorkerForTheTrackAndScaleLastAskedFor) {
    const Track ring = ring_track();
    Track wide = ring;  // another shape: the map made for it differs
    wide.cells.assign(wide.cells.size(), '.');
    MinimapMaker maker;
    SurfacePtr out;
    // The first ask starts it and hands nothing over yet.
    EXPECT_FALSE(maker.poll(ring, 2.0, out));
    EXPECT_FALSE(out);
    ASSERT_TRUE(poll_until_made(maker, ring, 2.0, out));
    EXPECT_TRUE(same_pixels(out.get(), minimap_pixels_at(ring, 2.0).get()));

    // Forgotten while under way (the track was replaced): what it made is
    // thrown away and the new track's map is made after it.
    EXPECT_FALSE(maker.poll(ring, 1.0, out));
    maker.forget();
    ASSERT_TRUE(poll_until_made(maker, wide, 1.0, out));
    EXPECT_TRUE(same_pixels(out.get(), minimap_pixels_at(wide, 1.0).get()));
    EXPECT_FALSE(same_pixels(out.get(), minimap_pixels_at(ring, 1.0).get()));

    // The scale changed again before it was done: the map comes at the
    // newest scale.
    EXPECT_FALSE(maker.poll(wide, 1.5, out));
    ASSERT_TRUE(poll_until_made(maker, wide, 0.5, out));
    ASSERT_TRUE(out);
    EXPECT_TRUE(same_pixels(out.get(), minimap_pixels_at(wide, 0.5).get()));

    // A track without cells has no map: handed over as none.
    ASSERT_TRUE(poll_until_made(maker, Track{}, 1.0, out));
    EXPECT_FALSE(out);
}
