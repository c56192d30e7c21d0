#include "view_cache.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "assets.h"
#include "render.h"
#include "test_canvas.h"
#include "track.h"
#include "track_picture.h"

namespace {

// A busy three-byte picture, as decoded: gradients, a fine chequer and a
// diagonal, so any pixel out of place shows. Never magenta. Smooth: waves
// over some forty pixels instead, as the art's shading has them.
SurfacePtr busy_picture(int w, int h, bool smooth = false) {
    SurfacePtr s(SDL_CreateRGBSurfaceWithFormat(0, w, h, 24, SDL_PIXELFORMAT_RGB24));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = static_cast<uint8_t*>(s->pixels) + y * s->pitch + x * 3;
            p[0] = static_cast<uint8_t>(x * 200 / w);
            if (smooth) {
                p[1] = static_cast<uint8_t>(120 + 60 * std::sin(x * 0.15) * std::cos(y * 0.12));
                p[2] = static_cast<uint8_t>(100 + 80 * std::sin((x + y) * 0.1));
                continue;
            }
            p[1] = static_cast<uint8_t>(((x / 3 + y / 2) % 2) * 120 + (y * 100) / h);
            p[2] = static_cast<uint8_t>((x + 2 * y) % 97);
        }
    return s;
}

constexpr SDL_Color MAGENTA{255, 0, 255, 255};

bool is_magenta(SDL_Color c) { return c.r == 255 && c.g == 0 && c.b == 255; }

SDL_Color pixel_of(SDL_Surface* s, int x, int y) {
    const auto* row = static_cast<const uint8_t*>(s->pixels) + y * s->pitch;
    SDL_Color c;
    SDL_GetRGBA(reinterpret_cast<const uint32_t*>(row)[x], s->format, &c.r, &c.g, &c.b, &c.a);
    return c;
}

// One viewport's drawing through a cache on a software canvas, checked
// against the whole world resampled at the view's scale.
struct Fixture {
    Canvas canvas;
    SurfacePtr pixels;  // the picture as decoded
    std::shared_ptr<PictureSource> source;
    TexturePtr overview;
    int ow = 0, oh = 0;
    ViewCache cache;

    Fixture(int cw, int ch, int pw, int ph) : canvas(cw, ch, SDL_PIXELFORMAT_RGB888) {
        pixels = busy_picture(pw, ph);
        source = make_picture_source(pixels.get());
        SurfacePtr small = resample_picture(pixels.get(), pw / 4, ph / 4);
        ow = small->w;
        oh = small->h;
        overview.reset(SDL_CreateTextureFromSurface(canvas.renderer, small.get()));
        SDL_SetTextureScaleMode(overview.get(), SDL_ScaleModeLinear);
        cache.set_source(source);
    }
    void draw(const CacheAxis& x, const CacheAxis& y) {
        canvas.clear(MAGENTA.r, MAGENTA.g, MAGENTA.b);
        cache.draw(canvas.renderer, x, y, overview.get(), ow, oh);
        SDL_RenderPresent(canvas.renderer);
    }
    // Pixels of the view that differ from the world resampled whole.
    int wrong_pixels(const CacheAxis& x, const CacheAxis& y) {
        SurfacePtr world = resample_picture(pixels.get(), x.world, y.world);
        int wrong = 0;
        for (int j = 0; j < y.len; ++j)
            for (int i = 0; i < x.len; ++i) {
                const SDL_Color got = canvas.at(x.screen + i, y.screen + j);
                const SDL_Color want = pixel_of(world.get(), x.first + i, y.first + j);
                wrong += got.r != want.r || got.g != want.g || got.b != want.b;
            }
        return wrong;
    }
    int magenta_pixels(const CacheAxis& x, const CacheAxis& y) {
        int n = 0;
        for (int j = 0; j < y.len; ++j)
            for (int i = 0; i < x.len; ++i) n += is_magenta(canvas.at(x.screen + i, y.screen + j));
        return n;
    }
};

CacheAxis axis(int screen, int len, int first, int world) { return CacheAxis{screen, len, first, world}; }

TEST(ViewCache, ScrollsStripByStripAcrossTheSeamsAsPlainCopies) {
    // A 300 x 200 view of worlds enlarged, reduced a little and halved
    // twice over; the camera drives a loop, so the window wraps around
    // on both axes again and again, and every frame is the world's pixels.
    struct Case {
        int world_w, world_h;
    } cases[] = {{1200, 800}, {540, 360}, {330, 220}};
    for (const Case& c : cases) {
        Fixture f(340, 230, 600, 400);
        int frames = 0, plain = 0;
        for (double t = 0; t < 6.3; t += 0.09, ++frames) {
            const int fx = static_cast<int>((c.world_w - 300) * (0.5 + 0.5 * std::cos(t)));
            const int fy = static_cast<int>((c.world_h - 200) * (0.5 + 0.5 * std::sin(2 * t)));
            const CacheAxis x = axis(20, 300, fx, c.world_w), y = axis(15, 200, fy, c.world_h);
            if (frames == 0) {
                EXPECT_FALSE(f.cache.prepare(f.canvas.renderer, x, y));  // nothing yet
                f.cache.finish();
            }
            f.draw(x, y);
            ASSERT_EQ(f.magenta_pixels(x, y), 0) << c.world_w << " frame " << frames;
            if (f.cache.last_draw() != CacheDraw::Plain) continue;
            ++plain;
            ASSERT_EQ(f.wrong_pixels(x, y), 0) << c.world_w << " frame " << frames;
        }
        // Moves of a few pixels a frame never wait for the worker.
        EXPECT_EQ(plain, frames) << c.world_w;
    }
}

TEST(ViewCache, AJumpShowsTheOverviewUntilTheNewWindowIsIn) {
    Fixture f(340, 230, 600, 400);
    const int W = 2400, H = 1600;  // 4x: the jump is many windows away
    const CacheAxis y = axis(10, 200, 300, H);
    f.cache.prepare(f.canvas.renderer, axis(5, 300, 100, W), y);
    f.cache.finish();
    f.draw(axis(5, 300, 100, W), y);
    ASSERT_EQ(f.cache.last_draw(), CacheDraw::Plain);

    const CacheAxis far = axis(5, 300, 1900, W);
    f.draw(far, y);
    EXPECT_EQ(f.cache.last_draw(), CacheDraw::Overview);
    EXPECT_EQ(f.magenta_pixels(far, y), 0);
    f.cache.finish();
    f.draw(far, y);
    EXPECT_EQ(f.cache.last_draw(), CacheDraw::Plain);
    EXPECT_EQ(f.wrong_pixels(far, y), 0);
}

TEST(ViewCache, AChangingScaleIsDrawnScaledAndMadeAnewOnceSteady) {
    // The scale eases over 20 frames and then holds, the camera driving on:
    // every frame shows the whole view (from the window scaled, or the
    // overview), and once the scale holds, the window comes in at it and
    // frames are plain copies of exactly the world's pixels again. Zooming
    // in, the window at the old scale covers the way; zooming out (the
    // speed zoom, which says where it is going), the window is made at the
    // goal at once and covers the rest of the way.
    struct Case {
        double from, to;
        bool goal_known;
        int min_scaled;  // frames of the 20 drawn from the window scaled
    } cases[] = {{2.0, 2.4, false, 20}, {2.0, 1.414, true, 15}, {1.5, 1.2, false, 1}};
    for (const Case& c : cases) {
        Fixture f(340, 230, 600, 400);
        auto view_at = [&](double k, double cx, CacheAxis* x, CacheAxis* y) {
            const int W = static_cast<int>(std::lround(600 * k));
            const int H = static_cast<int>(std::lround(400 * k));
            *x = axis(20, 300, std::clamp(static_cast<int>(cx * W) - 150, 0, W - 300), W);
            *y = axis(15, 200, std::clamp(static_cast<int>(0.5 * H) - 100, 0, H - 200), H);
            if (c.goal_known) {
                x->goal = static_cast<int>(std::lround(600 * c.to));
                y->goal = static_cast<int>(std::lround(400 * c.to));
            }
        };
        CacheAxis x, y;
        view_at(c.from, 0.3, &x, &y);
        f.cache.prepare(f.canvas.renderer, x, y);
        f.cache.finish();
        int scaled = 0;
        for (int i = 1; i <= 20; ++i) {
            const double k = c.from + (c.to - c.from) * (1 - std::cos(i * M_PI / 20)) / 2;
            view_at(k, 0.3 + 0.005 * i, &x, &y);
            f.draw(x, y);
            ASSERT_NE(f.cache.last_draw(), CacheDraw::None) << c.to << " frame " << i;
            ASSERT_EQ(f.magenta_pixels(x, y), 0) << c.to << " frame " << i;
            scaled += f.cache.last_draw() == CacheDraw::ScaledCache;
            if (i == 2) f.cache.finish();  // a window under way comes in
        }
        EXPECT_GE(scaled, c.min_scaled) << c.to;
        for (int i = 0; i < VIEW_CACHE_STEADY_FRAMES + 1; ++i) {
            f.cache.finish();
            f.draw(x, y);
            ASSERT_NE(f.cache.last_draw(), CacheDraw::None);
            ASSERT_EQ(f.magenta_pixels(x, y), 0);
        }
        f.cache.finish();
        f.draw(x, y);
        EXPECT_EQ(f.cache.last_draw(), CacheDraw::Plain) << c.to;
        EXPECT_EQ(f.wrong_pixels(x, y), 0) << c.to;
    }
}

TEST(ViewCache, LettingGoOfThePictureFreesEverything) {
    Fixture f(340, 230, 600, 400);
    const CacheAxis x = axis(0, 300, 0, 900), y = axis(0, 200, 0, 600);
    f.cache.prepare(f.canvas.renderer, x, y);
    f.cache.finish();
    EXPECT_GT(f.cache.bytes(), 0u);
    // A window under way when the picture goes is stopped and dropped.
    f.cache.prepare(f.canvas.renderer, axis(0, 300, 600, 900), y);
    std::weak_ptr<PictureSource> held = f.source;
    f.source.reset();
    f.cache.set_source(nullptr);
    EXPECT_TRUE(held.expired());
    EXPECT_EQ(f.cache.bytes(), 0u);
    f.draw(x, y);
    EXPECT_EQ(f.cache.last_draw(), CacheDraw::Overview);
}

// Through render_viewport at output scales the game meets: the viewport
// is where it was, and its picture the same as the whole world picture
// drawn as before (RMSE under 1 %), with plain copies at every scale.
TEST(ViewCache, RenderViewportPlacesThePictureAsTheWholeWorldDid) {
    const int saved_ppc = PIXELS_PER_CELL, saved_zoom = ZOOM_LEVEL;
    PIXELS_PER_CELL = 1;
    struct Case {
        int out_w, out_h, zoom;
    } cases[] = {{480, 270, 4}, {640, 360, 4}, {310, 175, 4}, {320, 180, 0}, {480, 270, 6},
                 {480, 270, -4}};  // the last one smaller than the viewport: centred
    for (const Case& c : cases) {
        ZOOM_LEVEL = c.zoom;
        Track track;
        track.width = 300;
        track.height = 200;
        // Two pixels a cell. The drawing before stretched the picture by up
        // to a pixel at some scales (and filtered it there), so sharp edges
        // would differ at once: a smooth picture.
        SurfacePtr pixels = busy_picture(600, 400, true);
        auto source = make_picture_source(pixels.get());
        PlayerView view, other;
        PlayerLook look, other_look;
        look.rect = {160, 0, 160, 180};
        CarState car, other_car;
        car.x = car.y = -1000;  // out of sight: only the picture is drawn
        view.cam_valid = true;
        view.cam_x = 170.3;
        view.cam_y = 96.7;

        Canvas ours(c.out_w, c.out_h, SDL_PIXELFORMAT_RGB888);
        SDL_RenderSetLogicalSize(ours.renderer, 320, 180);
        ViewCache cache;
        cache.set_source(source);
        SurfacePtr small = resample_picture(pixels.get(), 150, 100);
        TexturePtr overview(SDL_CreateTextureFromSurface(ours.renderer, small.get()));
        CacheAxis px, py;
        viewport_picture_axes(ours.renderer, track, view, look, car, &px, &py);
        cache.prepare(ours.renderer, px, py);
        cache.finish();
        render_viewport(ours.renderer, overview.get(), 150, 100, track, view, look, car, other,
                        other_look, other_car, nullptr, &cache);
        SDL_RenderPresent(ours.renderer);
        EXPECT_EQ(cache.last_draw(), CacheDraw::Plain) << c.out_w;

        // As before: the whole world picture, filtered over the viewport.
        Canvas before(c.out_w, c.out_h, SDL_PIXELFORMAT_RGB888);
        SDL_RenderSetLogicalSize(before.renderer, 320, 180);
        SurfacePtr whole = resample_picture(pixels.get(), px.world, py.world);
        TexturePtr tex(SDL_CreateTextureFromSurface(before.renderer, whole.get()));
        SDL_SetTextureScaleMode(tex.get(), SDL_ScaleModeLinear);
        render_viewport(before.renderer, tex.get(), whole->w, whole->h, track, view, look, car,
                        other, other_look, other_car, nullptr);
        SDL_RenderPresent(before.renderer);
        double sum = 0;
        int n = 0;
        for (int j = 0; j < py.len; ++j)
            for (int i = 0; i < px.len; ++i) {
                const SDL_Color a = ours.at(px.screen + i, py.screen + j);
                const SDL_Color b = before.at(px.screen + i, py.screen + j);
                for (int d : {a.r - b.r, a.g - b.g, a.b - b.b}) sum += d * d;
                ++n;
            }
        EXPECT_LT(std::sqrt(sum / (3.0 * n)), 2.55) << c.out_w << " zoom " << c.zoom;
        // The view reaches the viewport's edges on the output; a world
        // smaller than the viewport sits in black.
        const float scale = c.out_w / 320.0f;
        if (c.zoom >= 0) {
            EXPECT_LE(px.screen, static_cast<int>(160 * scale) + 1);
            EXPECT_GE(px.screen + px.len, static_cast<int>(320 * scale) - 1) << c.out_w;
        } else {
            const SDL_Color edge = ours.at(static_cast<int>(160 * scale) + 1, c.out_h / 2);
            EXPECT_EQ(edge.r + edge.g + edge.b, 0);
            EXPECT_GT(px.screen, static_cast<int>(160 * scale) + 1);
        }
    }
    PIXELS_PER_CELL = saved_ppc;
    ZOOM_LEVEL = saved_zoom;
}

// The shipped art at the chase camera (close, and zoomed out at speed) on
// the outputs the game meets: through the cache the same picture as the
// whole world resampled to its size on screen and drawn over the viewport
// (as a world small enough to keep whole was drawn), RMSE under 1 %. (The
// picture filtered up from its own size in every frame, as larger worlds
// were drawn, lay up to a pixel off from that: its source rectangle was
// cut to whole picture pixels. So did the whole world in a fitted window,
// stretched by a pixel over the viewport: the smooth picture above shows
// that scale.)
TEST(ViewCache, ShippedPictureLooksAsBeforeAtEveryOutputScale) {
    SurfacePtr pic(load_picture(std::string(BRUMBEL_DATA_DIR) + "/tracks/1_Brackenfield.png"));
    if (!pic) GTEST_SKIP() << "no shipped track picture (build the assets)";
    const int saved_ppc = PIXELS_PER_CELL, saved_zoom = ZOOM_LEVEL;
    PIXELS_PER_CELL = 1;
    Track track;
    track.width = pic->w / 2;
    track.height = pic->h / 2;
    auto source = make_picture_source(pic.get());
    struct Case {
        int out_w, out_h, zoom;
    } cases[] = {{1280, 720, 4}, {1920, 1080, 4}, {2560, 1440, 4}, {2560, 1440, 2}};
    for (const Case& c : cases) {
        ZOOM_LEVEL = c.zoom;
        PlayerView view, other;
        PlayerLook look, other_look;
        look.rect = {0, 0, 640, 720};
        CarState car, other_car;
        car.x = car.y = -1000;
        view.cam_valid = true;
        view.cam_x = 517.3;
        view.cam_y = 402.8;
        Canvas ours(c.out_w, c.out_h, SDL_PIXELFORMAT_RGB888), before(c.out_w, c.out_h, SDL_PIXELFORMAT_RGB888);
        SDL_RenderSetLogicalSize(ours.renderer, 1280, 720);
        SDL_RenderSetLogicalSize(before.renderer, 1280, 720);
        ViewCache cache;
        cache.set_source(source);
        CacheAxis px, py;
        viewport_picture_axes(ours.renderer, track, view, look, car, &px, &py);
        cache.prepare(ours.renderer, px, py);
        cache.finish();
        // No overview given: only the cache can draw the picture.
        render_viewport(ours.renderer, nullptr, 0, 0, track, view, look, car, other, other_look,
                        other_car, nullptr, &cache);
        EXPECT_EQ(cache.last_draw(), CacheDraw::Plain);
        SurfacePtr world = resample_picture(pic.get(), px.world, py.world);
        TexturePtr whole(SDL_CreateTextureFromSurface(before.renderer, world.get()));
        SDL_SetTextureScaleMode(whole.get(), SDL_ScaleModeLinear);
        render_viewport(before.renderer, whole.get(), world->w, world->h, track, view, look, car,
                        other, other_look, other_car, nullptr);
        SDL_RenderPresent(ours.renderer);
        SDL_RenderPresent(before.renderer);
        double sum = 0;
        long n = 0;
        for (int j = 0; j < py.len; j += 2)
            for (int i = 0; i < px.len; i += 2) {
                const SDL_Color a = ours.at(px.screen + i, py.screen + j);
                const SDL_Color b = before.at(px.screen + i, py.screen + j);
                for (int d : {a.r - b.r, a.g - b.g, a.b - b.b}) sum += d * d;
                ++n;
            }
        EXPECT_LT(std::sqrt(sum / (3.0 * n)), 2.55) << c.out_w << "x" << c.out_h << " zoom " << c.zoom;
    }
    PIXELS_PER_CELL = saved_ppc;
    ZOOM_LEVEL = saved_zoom;
}

}  // namespace
