// Pixel tests run on SDL's software renderer over a plain surface: no window,
// no display, and the same pixels on every machine.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "countdown_art.h"
#include "render.h"
#include "test_canvas.h"
#include "test_support.h"
#include "track.h"

// TrackRaster.FailureIsLoggedAndStillReportsRequestedSize asks for a 231 GB
// texture to see its failure logged. Under AddressSanitizer that request
// must fail as plain malloc fails it, not end the program; ASAN_OPTIONS set
// by hand still override this.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

namespace fs = std::filesystem;

// Canvases here hold ARGB8888, the layout read_texture() and argb() use.
constexpr uint32_t ARGB = SDL_PIXELFORMAT_ARGB8888;

// Reads a render-target texture back as ARGB8888 pixels.
std::vector<uint32_t> read_texture(SDL_Renderer* r, SDL_Texture* tex, int w, int h) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    SDL_SetRenderTarget(r, tex);
    SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_ARGB8888, px.data(), w * 4);
    SDL_SetRenderTarget(r, nullptr);
    return px;
}

uint32_t argb(uint8_t r, uint8_t g, uint8_t b) {
    return 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}

::testing::AssertionResult rgb_near(SDL_Color c, int r, int g, int b, int tol = 0) {
    if (std::abs(c.r - r) <= tol && std::abs(c.g - g) <= tol && std::abs(c.b - b) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << int(c.r) << ", " << int(c.g) << ", "
                                         << int(c.b) << "), want (" << r << ", " << g << ", "
                                         << b << ") +-" << tol;
}

Track make_track(const std::vector<std::string>& rows) {
    Track t;
    t.height = static_cast<int>(rows.size());
    t.width = static_cast<int>(rows[0].size());
    for (const std::string& row : rows) t.cells.insert(t.cells.end(), row.begin(), row.end());
    t.goal_min_x = t.width;
    t.goal_min_y = t.height;
    t.goal_max_x = t.goal_max_y = -1;
    for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x)
            if (t.cell(x, y) == '!') {
                t.goal_min_x = std::min(t.goal_min_x, x);
                t.goal_max_x = std::max(t.goal_max_x, x);
                t.goal_min_y = std::min(t.goal_min_y, y);
                t.goal_max_y = std::max(t.goal_max_y, y);
            }
    return t;
}

// The render globals are program-wide: every test that changes them puts them back.
struct GlobalsGuard {
    int ppc = PIXELS_PER_CELL, zoom = ZOOM_LEVEL;
    bool smooth = smooth_camera, fancy = fancy_ghost;
    ~GlobalsGuard() {
        PIXELS_PER_CELL = ppc;
        ZOOM_LEVEL = zoom;
        smooth_camera = smooth;
        fancy_ghost = fancy;
    }
};

std::string font_path(const char* name) {
    return std::string(BRUMBEL_DATA_DIR) + "/art/fonts/" + name;
}

}  // namespace

// ---------------------------------------------------------------------------
// Track raster and camera

TEST(TrackRaster, CellSizeIsCappedByTrackAndTextureSize) {
    Canvas c(16, 16, ARGB);  // the software renderer reports no texture limit: 4096 is assumed
    struct Case {
        int w, h, want;
    } cases[] = {
        {20, 15, 18},     // small track: capped at 18
        {320, 4000, 1},   // fits 4096 / 4000 = 1 row
        {321, 400, 2},    // shorter side above 320: at most 2
        {321, 321, 2},
        {9000, 400, 1},   // wider than any texture: never below 1
        {0, 0, 18},
    };
    for (const Case& k : cases) {
        Track t;
        t.width = k.w;
        t.height = k.h;
        EXPECT_EQ(pixels_per_cell_for(t, c.renderer), k.want) << k.w << "x" << k.h;
    }
}

TEST(TrackRaster, CellColoursAndChequerAt17) {
    GlobalsGuard guard;
    PIXELS_PER_CELL = 17;
    Canvas c(8, 8, ARGB);
    // Goal cells at (1,0) and (1,1); plain road in column 2 beside them catches
    // the chequer's spill, and '?' is a character the raster does not know.
    const Track t = make_track({"g!.rw", "b!*?.", "....."});
    int w = 0, h = 0;
    TexturePtr tex = render_build_track_texture(c.renderer, t, &w, &h);
    ASSERT_TRUE(tex);
    EXPECT_EQ(w, 5 * 17);
    EXPECT_EQ(h, 3 * 17);
    EXPECT_EQ(SDL_GetRenderTarget(c.renderer), nullptr);
    SDL_ScaleMode mode;
    SDL_GetTextureScaleMode(tex.get(), &mode);
    EXPECT_EQ(mode, SDL_ScaleModeLinear);

    const std::vector<uint32_t> px = read_texture(c.renderer, tex.get(), w, h);
    auto at = [&](int x, int y) { return px[static_cast<size_t>(y) * w + x]; };
    const uint32_t dark = argb(20, 20, 20), road = argb(60, 60, 64);
    struct CellCase {
        int col, row;
        uint32_t want;
    } cells[] = {
        {0, 0, argb(30, 100, 40)},   {3, 0, argb(200, 40, 40)},  {4, 0, argb(230, 230, 230)},
        {0, 1, argb(170, 170, 210)}, {2, 1, road},               {3, 1, argb(255, 0, 255)},
        {2, 0, road},                {4, 2, road},
    };
    for (const CellCase& k : cells)  // sample away from the goal spill
        EXPECT_EQ(at(k.col * 17 + 12, k.row * 17 + 2), k.want) << k.col << "," << k.row;

    // q = 5: squares at 0, 5, 10, 15; dark where column and row parities agree.
    const int gx = 17;
    EXPECT_EQ(at(gx + 0, 0), dark);
    EXPECT_EQ(at(gx + 4, 4), dark);
    EXPECT_EQ(at(gx + 5, 0), argb(240, 240, 240));
    EXPECT_EQ(at(gx + 5, 5), dark);
    EXPECT_EQ(at(gx + 10, 0), dark);
    EXPECT_EQ(at(gx + 15, 0), argb(240, 240, 240));
    // The fourth square of an odd row covers pixels 15..19: it spills into the
    // road cell to the right, but not in even rows.
    EXPECT_EQ(at(gx + 16, 7), dark);
    EXPECT_EQ(at(2 * 17 + 2, 7), dark);
    EXPECT_EQ(at(2 * 17 + 3, 7), road);
    EXPECT_EQ(at(2 * 17 + 2, 2), road);
    // The lower goal cell starts dark again at its own corner; the upper cell's
    // last row of squares spills 3 pixels down into it.
    EXPECT_EQ(at(gx, 17), dark);
    EXPECT_EQ(at(gx + 5, 17), dark);
    EXPECT_EQ(at(gx + 5, 20), argb(240, 240, 240));
}

TEST(TrackRaster, ChequerIsOnePixelAtSmallCellSizes) {
    GlobalsGuard guard;
    for (int ppc : {5, 1}) {
        PIXELS_PER_CELL = ppc;
        Canvas c(8, 8, ARGB);
        Track t = make_track({"!!", ".."});
        int w = 0, h = 0;
        TexturePtr tex = render_build_track_texture(c.renderer, t, &w, &h);
        ASSERT_TRUE(tex);
        const std::vector<uint32_t> px = read_texture(c.renderer, tex.get(), w, h);
        for (int y = 0; y < ppc; ++y)
            for (int x = 0; x < 2 * ppc; ++x) {
                const int lx = x % ppc;
                const uint32_t want = (lx + y) % 2 == 0 ? argb(20, 20, 20) : argb(240, 240, 240);
                EXPECT_EQ(px[static_cast<size_t>(y) * w + x], want)
                    << "ppc " << ppc << " at " << x << "," << y;
            }
        EXPECT_EQ(px[static_cast<size_t>(ppc) * w], argb(60, 60, 64));
    }
}

// The raster made a band of rows at a time (for a texture, or on demand) is
// the whole raster's rows to the pixel, also where a goal-line chequer
// square of one cell row spills across a band's edge.
TEST(TrackRaster, BandsOfRowsAreTheWholeRastersRows) {
    GlobalsGuard guard;
    std::vector<std::string> rows(40, std::string(40, '.'));
    for (int y = 15; y <= 30; ++y) rows[static_cast<size_t>(y)][10] = '!';
    rows[5][5] = 'g';
    rows[22][30] = 'b';
    const Track t = make_track(rows);
    const int ppc = 17, w = 40 * ppc, h = 40 * ppc;
    SurfacePtr whole = build_track_raster(t, ppc);
    ASSERT_TRUE(whole);
    auto row_of = [](SDL_Surface* s, int y) {
        return static_cast<const uint8_t*>(s->pixels) + static_cast<size_t>(y) * s->pitch;
    };
    // Bands starting inside a cell, inside a chequer square, at the edges.
    const int bands[][2] = {{0, 1}, {3, 40}, {100, 391}, {272, 274}, {670, 680}, {679, 700}};
    for (const auto& b : bands) {
        SurfacePtr band = build_track_raster_rows(t, ppc, b[0], b[1]);
        ASSERT_TRUE(band) << b[0];
        ASSERT_EQ(band->h, std::min(b[1], h) - b[0]);
        for (int y = 0; y < band->h; ++y)
            ASSERT_EQ(std::memcmp(row_of(band.get(), y), row_of(whole.get(), b[0] + y), w * 4), 0)
                << "band " << b[0] << ".." << b[1] << ", row " << b[0] + y;
    }
    // The texture goes up in bands of about a megabyte: two here.
    Canvas c(8, 8, ARGB);
    TexturePtr tex = track_texture_from_track(c.renderer, t, ppc);
    ASSERT_TRUE(tex);
    const std::vector<uint32_t> px = read_texture(c.renderer, tex.get(), w, h);
    for (int y = 0; y < h; ++y)
        ASSERT_EQ(std::memcmp(&px[static_cast<size_t>(y) * w], row_of(whole.get(), y), w * 4), 0)
            << "texture row " << y;
}

namespace {

std::string last_log;
void capture_log(void*, int, SDL_LogPriority, const char* message) { last_log = message; }

}  // namespace

TEST(TrackRaster, FailureIsLoggedAndStillReportsRequestedSize) {
    GlobalsGuard guard;
    PIXELS_PER_CELL = 17;
    Canvas c(8, 8, ARGB);
    Track t;  // far beyond what any texture can hold; the cells are never read
    t.width = 100000;
    t.height = 2000;
    SDL_LogOutputFunction old_fn;
    void* old_data;
    SDL_LogGetOutputFunction(&old_fn, &old_data);
    SDL_LogSetOutputFunction(capture_log, nullptr);
    last_log.clear();
    int w = 0, h = 0;
    TexturePtr tex = render_build_track_texture(c.renderer, t, &w, &h);
    SDL_LogSetOutputFunction(old_fn, old_data);
    EXPECT_FALSE(tex);
    EXPECT_EQ(w, 1700000);
    EXPECT_EQ(h, 34000);
    EXPECT_EQ(last_log.rfind("CreateTexture 1700000x34000 failed: ", 0), 0u) << last_log;
    EXPECT_GT(last_log.size(), std::string("CreateTexture 1700000x34000 failed: ").size());
}

TEST(Camera, ZoomFactorIsQuarterOctaves) {
    GlobalsGuard guard;
    ZOOM_LEVEL = 4;
    EXPECT_DOUBLE_EQ(zoom_factor(), 2.0);
    ZOOM_LEVEL = -8;
    EXPECT_DOUBLE_EQ(zoom_factor(), 0.25);
    ZOOM_LEVEL = 1;
    EXPECT_NEAR(zoom_factor(), std::pow(2.0, 0.25), 1e-12);
}

TEST(Camera, SnapClampsTargetAndCentresSmallAxes) {
    GlobalsGuard guard;
    smooth_camera = false;
    Track t;
    t.width = 100;
    t.height = 40;
    struct Case {
        double car_x, car_y, view_w, view_h, want_x, want_y;
    } cases[] = {
        {50, 20, 20, 10, 50, 20},   // free on both axes
        {2, 1, 20, 10, 10, 5},      // clamped to half a view from the top-left edge
        {99, 39, 20, 10, 90, 35},   // and from the bottom-right edge
        {2, 30, 120, 10, 50, 30},   // view wider than the track: centred on x, scrolls on y
        {70, 1, 20, 40, 70, 20},    // view exactly as tall as the track: centred on y
    };
    for (const Case& k : cases) {
        PlayerView v;
        CarState car;
        car.x = k.car_x;
        car.y = k.car_y;
        update_camera(v, car, t, 0.016, k.view_w, k.view_h);  // first call snaps
        EXPECT_TRUE(v.cam_valid);
        EXPECT_DOUBLE_EQ(v.cam_x, k.want_x);
        EXPECT_DOUBLE_EQ(v.cam_y, k.want_y);
        car.x += 3;  // snap mode keeps following the clamped car
        update_camera(v, car, t, 0.016, k.view_w, k.view_h);
        const double lo = k.view_w >= 100 ? 50 : 10, hi = k.view_w >= 100 ? 50 : 90;
        EXPECT_DOUBLE_EQ(v.cam_x, std::min(std::max(car.x, lo), hi));
    }
}

TEST(Camera, FirstUpdateSnapsWhateverDtAndNonPositiveDtFreezes) {
    GlobalsGuard guard;
    smooth_camera = true;
    Track t;
    t.width = 200;
    t.height = 200;
    PlayerView v;
    CarState car;
    car.x = 80;
    car.y = 90;
    update_camera(v, car, t, -1.0, 40, 30);
    EXPECT_TRUE(v.cam_valid);
    EXPECT_EQ(v.cam_x, 80);
    EXPECT_EQ(v.cam_vx, 0);
    car.x = 120;
    for (double dt : {0.0, -0.5}) {
        update_camera(v, car, t, dt, 40, 30);
        EXPECT_EQ(v.cam_x, 80);
        EXPECT_EQ(v.cam_vx, 0);
    }
    smooth_camera = false;
    update_camera(v, car, t, 0.0, 40, 30);
    EXPECT_EQ(v.cam_x, 80);
}

TEST(Camera, SpringFollowsCriticallyDampedAndClampsLongFrames) {
    GlobalsGuard guard;
    smooth_camera = true;
    Track t;
    t.width = 1000;
    t.height = 1000;
    CarState car;
    car.x = 500;
    car.y = 500;
    PlayerView a;
    update_camera(a, car, t, 0.01, 40, 30);
    car.x = 510;
    // One spring step by hand: v = dt * (-841 * (500 - 510)), p += v * dt.
    update_camera(a, car, t, 0.01, 40, 30);
    EXPECT_NEAR(a.cam_vx, 0.01 * 8410, 1e-9);
    EXPECT_NEAR(a.cam_x, 500 + 84.1 * 0.01, 1e-9);
    EXPECT_EQ(a.cam_y, 500);

    // A 0.5 s frame moves exactly like a 1/30 s one.
    PlayerView b = PlayerView{}, c2 = PlayerView{};
    car.x = 500;
    update_camera(b, car, t, 0.01, 40, 30);
    update_camera(c2, car, t, 0.01, 40, 30);
    car.x = 520;
    update_camera(b, car, t, 0.5, 40, 30);
    update_camera(c2, car, t, 1.0 / 30.0, 40, 30);
    EXPECT_DOUBLE_EQ(b.cam_x, c2.cam_x);
    EXPECT_DOUBLE_EQ(b.cam_vx, c2.cam_vx);

    // Critically damped: it settles on the car without overshooting it.
    double max_x = 0;
    for (int i = 0; i < 300; ++i) {
        update_camera(b, car, t, 0.01, 40, 30);
        max_x = std::max(max_x, b.cam_x);
    }
    EXPECT_NEAR(b.cam_x, 520, 1e-3);
    EXPECT_LE(max_x, 520 + 1e-9);
}

TEST(Camera, SpringBrakesBeforeTrackEdgeAndRestsThere) {
    GlobalsGuard guard;
    smooth_camera = true;
    Track t;
    t.width = 1000;
    t.height = 100;
    PlayerView v;
    CarState car;
    car.x = 500;
    car.y = 50;
    update_camera(v, car, t, 0.01, 40, 30);
    car.x = 1000;  // target clamps to 980
    for (int i = 0; i < 400; ++i) {
        const double d = 980 - v.cam_x;
        update_camera(v, car, t, 0.01, 40, 30);
        if (v.cam_vx > 0) {
            EXPECT_LE(v.cam_vx, std::sqrt(160 * d) + 1e-9) << "step " << i;
        }
        EXPECT_LE(v.cam_x, 980);
    }
    EXPECT_NEAR(v.cam_x, 980, 1e-4);

    // At rest on the bottom edge while the car drives along it.
    PlayerView e;
    car.y = 99;
    update_camera(e, car, t, 0.01, 40, 30);
    EXPECT_EQ(e.cam_y, 85);
    for (int i = 0; i < 50; ++i) {
        car.x = 300 + i;
        update_camera(e, car, t, 0.01, 40, 30);
        EXPECT_EQ(e.cam_y, 85);
        EXPECT_EQ(e.cam_vy, 0);
    }
}

// ---------------------------------------------------------------------------
// Cars, skid marks and the viewport

TEST(CarSprite, DownscalesToTheOutputScaledLongSide) {
    struct Case {
        int out_w, out_h, logical_h, src_w, src_h, want_w, want_h;
    } cases[] = {
        {1280, 720, 720, 40, 80, 22, 44},   // unscaled output: long side 44
        {1280, 720, 0, 40, 80, 22, 44},     // no logical size: 44 as well
        {1280, 720, 720, 20, 40, 20, 40},   // small enough: used unchanged
        {1280, 720, 720, 90, 30, 44, 15},   // landscape picture
        {2560, 1440, 720, 40, 80, 40, 80},  // doubled output: long side 88
        {640, 360, 720, 100, 200, 16, 32},  // never below 32
    };
    for (const Case& k : cases) {
        Canvas c(k.out_w, k.out_h, ARGB);
        if (k.logical_h) SDL_RenderSetLogicalSize(c.renderer, 1280, k.logical_h);
        SurfacePtr src(SDL_CreateRGBSurfaceWithFormat(0, k.src_w, k.src_h, 32, SDL_PIXELFORMAT_RGBA32));
        TexturePtr tex = car_texture_from_surface(c.renderer, src.get());
        ASSERT_TRUE(tex);
        int w = 0, h = 0;
        SDL_QueryTexture(tex.get(), nullptr, nullptr, &w, &h);
        EXPECT_EQ(w, k.want_w) << k.src_w << "x" << k.src_h << " on " << k.out_h;
        EXPECT_EQ(h, k.want_h) << k.src_w << "x" << k.src_h << " on " << k.out_h;
        SDL_BlendMode bm;
        SDL_GetTextureBlendMode(tex.get(), &bm);
        EXPECT_EQ(bm, SDL_BLENDMODE_BLEND);
    }
    Canvas c(8, 8, ARGB);
    EXPECT_FALSE(car_texture_from_surface(c.renderer, nullptr));
}

TEST(CarSprite, AreaAveragingWeightsColourByAlpha) {
    Canvas c(64, 64, ARGB);
    // 88 x 88 -> 44 x 44: each sprite pixel averages a 2 x 2 block of opaque red
    // and fully transparent blue. The transparent colour must not leak in.
    SurfacePtr src(SDL_CreateRGBSurfaceWithFormat(0, 88, 88, 32, SDL_PIXELFORMAT_RGBA32));
    for (int y = 0; y < 88; ++y)
        for (int x = 0; x < 88; ++x) {
            uint8_t* p = static_cast<uint8_t*>(src->pixels) + y * src->pitch + x * 4;
            const bool red = (x + y) % 2 == 0;
            p[0] = red ? 255 : 0;
            p[1] = 0;
            p[2] = red ? 0 : 255;
            p[3] = red ? 255 : 0;
        }
    TexturePtr tex = car_texture_from_surface(c.renderer, src.get());
    ASSERT_TRUE(tex);
    SDL_SetTextureBlendMode(tex.get(), SDL_BLENDMODE_NONE);
    c.clear(0, 0, 0);
    const SDL_Rect dst{0, 0, 44, 44};
    SDL_RenderCopy(c.renderer, tex.get(), nullptr, &dst);
    const SDL_Color px = c.at(10, 10);
    EXPECT_TRUE(rgb_near(px, 255, 0, 0));
    EXPECT_EQ(px.a, 127);  // half the area opaque, truncated
}

TEST(CarDrawing, FallbackShapeHasBodyNoseAndCabin) {
    GlobalsGuard guard;
    ZOOM_LEVEL = 0;
    Canvas c(120, 120, ARGB);
    const SDL_Color body{220, 70, 70, 255}, stripe{255, 200, 80, 255};
    struct Case {
        double angle;
        int x, y;
        int r, g, b;
    } cases[] = {
        // heading right: body from x 46.8 to 73.2, y 53.4 to 66.6
        {0, 50, 60, 220, 70, 70},     // tail
        {0, 68, 60, 255, 200, 80},    // nose (from 0.2 Lh forward)
        {0, 58, 60, 110, 35, 35},     // cabin, halved body colour
        {0, 58, 65, 220, 70, 70},     // beside the cabin
        {0, 60, 70, 0, 0, 0},         // outside the car
        {0, 76, 60, 0, 0, 0},
        // heading down: the nose points to +y
        {M_PI / 2, 60, 68, 255, 200, 80},
        {M_PI / 2, 60, 50, 220, 70, 70},
        {M_PI / 2, 68, 60, 0, 0, 0},
    };
    for (const Case& k : cases) {
        c.clear(0, 0, 0);
        draw_car_at(c.renderer, 60, 60, k.angle, nullptr, body, stripe, 255);
        EXPECT_TRUE(rgb_near(c.at(k.x, k.y), k.r, k.g, k.b, 1))
            << "angle " << k.angle << " at " << k.x << "," << k.y;
    }
    // Half alpha blends the body with what lies under it.
    c.clear(0, 0, 0);
    draw_car_at(c.renderer, 60, 60, 0, nullptr, body, stripe, 128);
    EXPECT_TRUE(rgb_near(c.at(50, 60), 110, 35, 35, 2));
}

TEST(CarDrawing, SpriteIsScaledByZoomWithAShadow) {
    GlobalsGuard guard;
    ZOOM_LEVEL = 0;
    Canvas c(120, 120, ARGB);
    SurfacePtr white(SDL_CreateRGBSurfaceWithFormat(0, 20, 40, 32, SDL_PIXELFORMAT_RGBA32));
    SDL_FillRect(white.get(), nullptr, SDL_MapRGBA(white->format, 255, 255, 255, 255));
    TexturePtr tex = car_texture_from_surface(c.renderer, white.get());
    ASSERT_TRUE(tex);
    // Heading up: no rotation. Width round(13.2) = 13, height 26, centred on (60, 60).
    c.clear(200, 200, 200);
    draw_car_at(c.renderer, 60, 60, -M_PI / 2, tex.get(), {}, {}, 255);
    EXPECT_TRUE(rgb_near(c.at(60, 60), 255, 255, 255));
    EXPECT_TRUE(rgb_near(c.at(55, 50), 255, 255, 255));
    // Below the sprite, the shadow shifted by (1, 2) at alpha 110.
    EXPECT_TRUE(rgb_near(c.at(60, 74), 200 - 200 * 110 / 255, 200 - 200 * 110 / 255,
                         200 - 200 * 110 / 255, 2));
    EXPECT_TRUE(rgb_near(c.at(60, 77), 200, 200, 200));
    EXPECT_TRUE(rgb_near(c.at(50, 60), 200, 200, 200));
    Uint8 am = 0;
    SDL_GetTextureAlphaMod(tex.get(), &am);
    EXPECT_EQ(am, 255);

    // Zoom 2: twice as large (width round(26.4) = 26).
    ZOOM_LEVEL = 4;
    c.clear(200, 200, 200);
    draw_car_at(c.renderer, 60, 60, -M_PI / 2, tex.get(), {}, {}, 255);
    EXPECT_TRUE(rgb_near(c.at(48, 60), 255, 255, 255));
    EXPECT_TRUE(rgb_near(c.at(60, 35), 255, 255, 255));
}

TEST(CarDrawing, HeadingsFromADamagedTraceAreSafe) {
    // A damaged ghost trace can hold any heading; a rotated copy at a NaN or
    // infinite angle crashes the software renderer.
    GlobalsGuard guard;
    ZOOM_LEVEL = 0;
    Canvas c(120, 120, ARGB);
    SurfacePtr white(SDL_CreateRGBSurfaceWithFormat(0, 20, 40, 32, SDL_PIXELFORMAT_RGBA32));
    SDL_FillRect(white.get(), nullptr, SDL_MapRGBA(white->format, 255, 255, 255, 255));
    TexturePtr tex = car_texture_from_surface(c.renderer, white.get());
    ASSERT_TRUE(tex);
    const double angles[] = {std::nan(""), HUGE_VAL, -HUGE_VAL};
    for (double a : angles) {
        for (SDL_Texture* t : {tex.get(), static_cast<SDL_Texture*>(nullptr)}) {
            c.clear(200, 200, 200);
            draw_car_at(c.renderer, 60, 60, a, t, {220, 70, 70, 255}, {255, 200, 80, 255}, 255);
            EXPECT_TRUE(rgb_near(c.at(60, 60), 200, 200, 200)) << a << (t ? " sprite" : " shape");
        }
    }
    // A huge but finite heading still has a direction: the car is drawn.
    c.clear(200, 200, 200);
    draw_car_at(c.renderer, 60, 60, 1e307, tex.get(), {}, {}, 255);
    EXPECT_TRUE(rgb_near(c.at(60, 60), 255, 255, 255));
}

TEST(SkidTrail, AlphaFadesOverFourSeconds) {
    struct Case {
        uint32_t age;
        int want;
    } cases[] = {{0, 230}, {1, 230}, {2000, 115}, {3999, 1}, {4000, 0}, {4001, 0}, {0xFFFFFFFFu, 0}};
    for (const Case& k : cases) EXPECT_EQ(skid_alpha(k.age), k.want) << k.age;
}

TEST(SkidTrail, StraightDriftLaysAPointEvery015Cells) {
    PlayerView v;
    CarState car;
    car.drifting = true;
    car.x = 10;
    car.y = 5;
    update_skid_trail(v, car, 1000);
    ASSERT_EQ(v.skids.size(), 1u);
    EXPECT_EQ(v.skids[0].x, 10);
    car.x = 10.1;  // less than one spacing: nothing yet
    update_skid_trail(v, car, 1010);
    EXPECT_EQ(v.skids.size(), 1u);
    car.x = 10.5;  // crosses 10.15, 10.30, 10.45
    update_skid_trail(v, car, 1020);
    ASSERT_EQ(v.skids.size(), 4u);
    for (int i = 1; i < 4; ++i) {
        EXPECT_NEAR(v.skids[i].x, 10 + 0.15 * i, 1e-9);
        EXPECT_EQ(v.skids[i].t_ms, 1020u);
    }
    EXPECT_NEAR(v.skid_dist, 0.05, 1e-9);

    // Stopping the drift ends the segment; a wall does the same.
    car.drifting = false;
    update_skid_trail(v, car, 1030);
    EXPECT_FALSE(v.skidding);
    car.drifting = true;
    car.in_wall = true;
    update_skid_trail(v, car, 1040);
    EXPECT_FALSE(v.skidding);
    EXPECT_EQ(v.skids.size(), 4u);
}

TEST(SkidTrail, DriftingInPlaceAddsOnePointPer30ms) {
    PlayerView v;
    CarState car;
    car.drifting = true;
    update_skid_trail(v, car, 100);
    const uint32_t times[] = {110, 129, 130, 140, 159, 160};
    const size_t want[] = {1, 1, 2, 2, 2, 3};
    for (int i = 0; i < 6; ++i) {
        update_skid_trail(v, car, times[i]);
        EXPECT_EQ(v.skids.size(), want[i]) << "at " << times[i];
    }
}

TEST(SkidTrail, PointsLiveFourSecondsAndAtMost4096) {
    PlayerView v;
    CarState car;
    car.drifting = true;
    update_skid_trail(v, car, 1000);
    car.drifting = false;
    update_skid_trail(v, car, 5000);  // 4000 ms old: kept
    EXPECT_EQ(v.skids.size(), 1u);
    update_skid_trail(v, car, 5001);  // 4001 ms: gone
    EXPECT_TRUE(v.skids.empty());

    car.drifting = true;
    for (int i = 0; i < 5000; ++i) {
        car.x = i * 0.2;
        update_skid_trail(v, car, 6000);
    }
    EXPECT_EQ(v.skids.size(), SKID_MAX_POINTS);
    EXPECT_GT(v.skids.front().x, 100);  // the oldest went first
}

namespace {

// Darkness added by the marks in a column of pixels: the number of pixels
// visibly darker than the white background.
int dark_pixels(const Canvas& c, int x, int y0, int y1) {
    int n = 0;
    for (int y = y0; y <= y1; ++y)
        if (c.at(x, y).r < 200) ++n;
    return n;
}

}  // namespace

TEST(SkidTrail, MarksFollowBothWheelsAndSkipGaps) {
    GlobalsGuard guard;
    PIXELS_PER_CELL = 17;
    ZOOM_LEVEL = 0;
    Canvas c(100, 100, ARGB);
    const SDL_Rect clip{0, 0, 100, 100};
    PlayerView v;
    // Heading right from (2, 2): screen (34, 34); wheels 5.35 px either side.
    v.skids.push_back({2.0, 2.0, 0.0, 1000});
    v.skids.push_back({2.5, 2.0, 0.0, 1000});
    c.clear(255, 255, 255);
    draw_skids(c.renderer, v, 0, 0, 1000, clip, zoom_factor());
    EXPECT_GT(dark_pixels(c, 38, 26, 31), 0);  // left wheel near y 28.7
    EXPECT_GT(dark_pixels(c, 38, 37, 42), 0);  // right wheel near y 39.3
    EXPECT_EQ(dark_pixels(c, 38, 32, 36), 0);  // nothing between the wheels
    // A fresh mark: (25, 25, 25) at alpha 230 over white.
    const int fresh = 255 - (255 - 25) * 230 / 255;
    EXPECT_TRUE(rgb_near(c.at(38, 39), fresh, fresh, fresh, 2));

    // Scroll and clip origin move the marks.
    c.clear(255, 255, 255);
    draw_skids(c.renderer, v, 10, 0, 1000, SDL_Rect{20, 0, 80, 100}, zoom_factor());
    EXPECT_EQ(dark_pixels(c, 38, 26, 42), 0);
    EXPECT_GT(dark_pixels(c, 48, 37, 42), 0);  // 38 - 10 + 20

    // 4000 ms old: drawn at alpha 0.
    c.clear(255, 255, 255);
    draw_skids(c.renderer, v, 0, 0, 5000, clip, zoom_factor());
    EXPECT_EQ(dark_pixels(c, 38, 20, 50), 0);

    // 0.61 cells apart: a gap, not joined.
    v.skids[1].x = 2.61;
    c.clear(255, 255, 255);
    draw_skids(c.renderer, v, 0, 0, 1000, clip, zoom_factor());
    EXPECT_EQ(dark_pixels(c, 38, 20, 50), 0);
    EXPECT_FALSE(SDL_RenderIsClipEnabled(c.renderer));

    // A trail coming in across the viewport's left edge is drawn up to it,
    // also by a piece with one end well beyond the edge (screen x 1 to 23,
    // wheels at y 74.7 and 85.3); the part beyond the edge shows nothing.
    PIXELS_PER_CELL = 40;
    v.skids.clear();
    for (double x = -0.775; x < 1.0; x += 0.55) v.skids.push_back({x, 2.0, 0.0, 1000});
    c.clear(255, 255, 255);
    draw_skids(c.renderer, v, 0, 0, 1000, SDL_Rect{10, 0, 90, 100}, zoom_factor());
    EXPECT_GT(dark_pixels(c, 11, 83, 88), 0);
    EXPECT_GT(dark_pixels(c, 16, 72, 77), 0);
    EXPECT_EQ(dark_pixels(c, 9, 60, 99), 0);

    // A long trail from far outside, through the viewport and out again, in
    // the blocks a frame skips or works out: every column it crosses is
    // marked, across the blocks' seams too.
    PIXELS_PER_CELL = 17;
    v.skids.clear();
    for (int k = 0; k < 600; ++k) v.skids.push_back({-40.0 + 0.15 * k, 2.0, 0.0, 1000});
    c.clear(255, 255, 255);
    draw_skids(c.renderer, v, 0, 0, 1000, clip, zoom_factor());
    for (int x = 0; x < 100; ++x) {
        EXPECT_GT(dark_pixels(c, x, 26, 31), 0) << "column " << x;
        EXPECT_GT(dark_pixels(c, x, 37, 42), 0) << "column " << x;
    }
}

TEST(SkidTrail, DenseTrailOnALargeTrackStaysOnItsPathAndKeepsItsFade) {
    GlobalsGuard guard;
    PIXELS_PER_CELL = 1;  // marks 0.15 px apart: many pieces per pixel
    ZOOM_LEVEL = 0;
    Canvas c(240, 240, ARGB);
    const SDL_Rect clip{0, 0, 240, 240};
    const double o = 4.455 * 1.2;  // wheel offset in pixels at zoom 1

    // A full circle of radius 80 cells, all marks fresh.
    PlayerView v;
    const double R = 80;
    const int count = static_cast<int>(2 * M_PI * R / 0.15);
    for (int i = 0; i < count; ++i) {
        const double a = i * 0.15 / R;
        v.skids.push_back({120 + R * std::cos(a), 120 + R * std::sin(a), a + M_PI / 2, 1000});
    }
    c.clear(255, 255, 255);
    draw_skids(c.renderer, v, 0, 0, 1000, clip, zoom_factor());
    // The software renderer snaps vertices to whole pixels, so a stroke may sit
    // up to a pixel off its exact place: look for it within one pixel of each
    // wheel, and make sure nothing is drawn on the car's own path between them.
    auto dark_near = [&](double fx, double fy) {
        const int x = static_cast<int>(std::floor(fx)), y = static_cast<int>(std::floor(fy));
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (c.at(x + dx, y + dy).r < 100) return true;
        return false;
    };
    int missed = 0, on_centre_line = 0;
    for (int i = 0; i < count; i += 7) {
        const double a = i * 0.15 / R;
        for (double r : {R - o, R + o})
            if (!dark_near(120 + r * std::cos(a), 120 + r * std::sin(a))) ++missed;
        const int x = static_cast<int>(std::floor(120 + R * std::cos(a)));
        const int y = static_cast<int>(std::floor(120 + R * std::sin(a)));
        if (c.at(x, y).r < 250) ++on_centre_line;
    }
    EXPECT_EQ(missed, 0);
    EXPECT_EQ(on_centre_line, 0);

    // A straight trail whose first half was laid at once and whose second half
    // ages steadily to 4000 ms: the darkness along it follows each mark's own
    // alpha, kink included.
    auto age_of = [](int i) { return i < 500 ? 0u : 8u * (i - 500); };
    PlayerView f;
    for (int i = 0; i <= 1000; ++i) f.skids.push_back({20 + i * 0.15, 100, 0.0, 5000u - age_of(i)});
    c.clear(255, 255, 255);
    draw_skids(c.renderer, f, 0, 0, 5000, clip, zoom_factor());
    for (int i = 20; i <= 980; i += 40) {
        const int x = static_cast<int>(20 + i * 0.15);
        const int want = 255 - (255 - 25) * skid_alpha(age_of(i)) / 255;
        // The right wheel's stroke covers y 104.0 .. 106.7: pixel row 105 is inside.
        EXPECT_NEAR(c.at(x, 105).r, want, 16) << "mark " << i;
    }
}

namespace {

struct ViewportScene {
    Canvas canvas{400, 300, ARGB};
    Track track;
    TexturePtr raster;
    int raster_w = 0, raster_h = 0;
    PlayerView view, other;
    PlayerLook look, other_look;
    CarState car, other_car;

    explicit ViewportScene(const Track& t) : track(t) {
        raster = render_build_track_texture(canvas.renderer, track, &raster_w, &raster_h);
        look.body_color = {220, 70, 70, 255};
        look.stripe_color = {255, 200, 80, 255};
        other_look.body_color = {80, 130, 230, 255};
        other_look.stripe_color = {200, 230, 255, 255};
        car.x = car.y = other_car.x = other_car.y = -100;  // off screen unless a test moves them
    }
    void draw() {
        canvas.clear(255, 255, 255);
        render_viewport(canvas.renderer, raster.get(), raster_w, raster_h, track, view, look,
                        car, other, other_look, other_car, nullptr);
    }
};

Track striped_track(int w, int h) {
    std::vector<std::string> rows(h, std::string(w, '.'));
    for (auto& row : rows) {
        row[0] = 'r';
        row[w - 1] = 'w';
        row[w / 2] = 'b';
    }
    return make_track(rows);
}

}  // namespace

TEST(Viewport, SmallTrackIsCentredInBlack) {
    GlobalsGuard guard;
    PIXELS_PER_CELL = 17;
    ZOOM_LEVEL = 0;
    ViewportScene s(striped_track(5, 3));  // 85 x 51 pixels
    ASSERT_TRUE(s.raster);
    s.look.rect = {10, 20, 200, 100};
    s.draw();
    // x: 10 + (200 - 85) / 2 = 67; y: 20 + (100 - 51) / 2 = 44.
    EXPECT_TRUE(rgb_near(s.canvas.at(66, 60), 0, 0, 0));
    EXPECT_TRUE(rgb_near(s.canvas.at(67, 60), 200, 40, 40));
    EXPECT_TRUE(rgb_near(s.canvas.at(67 + 84, 60), 230, 230, 230));
    EXPECT_TRUE(rgb_near(s.canvas.at(67 + 85, 60), 0, 0, 0));
    EXPECT_TRUE(rgb_near(s.canvas.at(100, 43), 0, 0, 0));
    EXPECT_TRUE(rgb_near(s.canvas.at(100, 44), 60, 60, 64));
    EXPECT_TRUE(rgb_near(s.canvas.at(100, 94), 60, 60, 64));
    EXPECT_TRUE(rgb_near(s.canvas.at(100, 95), 0, 0, 0));
    EXPECT_TRUE(rgb_near(s.canvas.at(100, 119), 0, 0, 0));
    EXPECT_TRUE(rgb_near(s.canvas.at(100, 120), 255, 255, 255));  // outside the viewport
    EXPECT_TRUE(rgb_near(s.canvas.at(9, 60), 255, 255, 255));

    // A car at the track's centre cell is drawn there (fallback shape, tail in body colour).
    s.car.x = 2.5;
    s.car.y = 1.5;
    s.draw();
    EXPECT_TRUE(rgb_near(s.canvas.at(67 + 42 - 10, 44 + 25), 220, 70, 70, 1));
}

TEST(Viewport, LargeTrackScrollsWithoutShowingOutside) {
    GlobalsGuard guard;
    PIXELS_PER_CELL = 17;
    ZOOM_LEVEL = 0;
    ViewportScene s(striped_track(40, 30));  // 680 x 510 pixels, barrier column 20
    ASSERT_TRUE(s.raster);
    s.look.rect = {50, 50, 200, 100};
    s.view.cam_valid = true;

    s.view.cam_x = 20.5;  // scroll = 348 - 100 = 248: column 20 at 50 + 340 - 248 = 142
    s.view.cam_y = 15;
    s.draw();
    EXPECT_TRUE(rgb_near(s.canvas.at(141, 100), 60, 60, 64));
    EXPECT_TRUE(rgb_near(s.canvas.at(142, 100), 170, 170, 210));
    EXPECT_TRUE(rgb_near(s.canvas.at(158, 100), 170, 170, 210));
    EXPECT_TRUE(rgb_near(s.canvas.at(159, 100), 60, 60, 64));
    EXPECT_TRUE(rgb_near(s.canvas.at(50, 50), 60, 60, 64));  // no black fill
    EXPECT_TRUE(rgb_near(s.canvas.at(249, 149), 60, 60, 64));

    struct Case {
        double cam_x;
        int x;
        int r, g, b;
    } edges[] = {
        {0.0, 50, 200, 40, 40},       // clamped at the left edge: kerb column first
        {-30.0, 66, 200, 40, 40},
        {-30.0, 67, 60, 60, 64},
        {1000.0, 249, 230, 230, 230}, // clamped at the right edge: last column last
        {1000.0, 233, 230, 230, 230},
        {1000.0, 232, 60, 60, 64},
    };
    for (const Case& k : edges) {
        s.view.cam_x = k.cam_x;
        s.draw();
        EXPECT_TRUE(rgb_near(s.canvas.at(k.x, 100), k.r, k.g, k.b)) << k.cam_x << " x " << k.x;
    }

    // While the camera is invalid the view centres on the car itself.
    s.view.cam_valid = false;
    s.view.cam_x = 0;
    s.car.x = 20.5;
    s.car.y = -100;  // clamped to the top on y; the car itself is off screen
    s.draw();
    EXPECT_TRUE(rgb_near(s.canvas.at(142, 100), 170, 170, 210));
}

TEST(Viewport, OtherCarAndMarksOnlyWithAnOtherViewport) {
    GlobalsGuard guard;
    PIXELS_PER_CELL = 17;
    ZOOM_LEVEL = 0;
    Track t = make_track(std::vector<std::string>(6, std::string(12, '.')));
    ViewportScene s(t);
    s.look.rect = {0, 0, 400, 300};
    s.other_car.x = 4;
    s.other_car.y = 3;
    s.other.skids.push_back({8.0, 3.0, 0.0, SDL_GetTicks()});
    s.other.skids.push_back({8.5, 3.0, 0.0, SDL_GetTicks()});
    // Track 204 x 102 centred: origin (98, 99).
    const int car_x = 98 + 4 * 17 - 10, car_y = 99 + 3 * 17;
    const int mark_x = 98 + 8 * 17 + 4, mark_y = 99 + 3 * 17 + 5;

    s.other_look.rect = {0, 0, 0, 0};
    s.draw();
    EXPECT_TRUE(rgb_near(s.canvas.at(car_x, car_y), 60, 60, 64));
    EXPECT_TRUE(rgb_near(s.canvas.at(mark_x, mark_y), 60, 60, 64));

    s.other_look.rect = {640, 0, 640, 720};
    s.draw();
    EXPECT_TRUE(rgb_near(s.canvas.at(car_x, car_y), 80, 130, 230, 1));
    EXPECT_LT(s.canvas.at(mark_x, mark_y).r, 50);
}

TEST(Viewport, GhostUsesCarSpriteAtHalfAlphaWithoutGhostSprite) {
    GlobalsGuard guard;
    PIXELS_PER_CELL = 17;
    ZOOM_LEVEL = 0;
    fancy_ghost = true;
    Track t = make_track(std::vector<std::string>(6, std::string(12, '.')));
    ViewportScene s(t);
    s.look.rect = {0, 0, 400, 300};
    SurfacePtr white(SDL_CreateRGBSurfaceWithFormat(0, 20, 40, 32, SDL_PIXELFORMAT_RGBA32));
    SDL_FillRect(white.get(), nullptr, SDL_MapRGBA(white->format, 255, 255, 255, 255));
    s.look.car_tex = car_texture_from_surface(s.canvas.renderer, white.get());
    CarState ghost;
    ghost.x = 6;
    ghost.y = 3;
    ghost.heading = -M_PI / 2;
    s.canvas.clear(0, 0, 0);
    render_viewport(s.canvas.renderer, s.raster.get(), s.raster_w, s.raster_h, s.track, s.view,
                    s.look, s.car, s.other, s.other_look, s.other_car, &ghost);
    // Sprite centre: white at alpha 128 over the shadow-darkened road.
    const SDL_Color px = s.canvas.at(98 + 6 * 17, 99 + 3 * 17);
    const int road_shadowed = 60 - 60 * 56 / 255;  // shadow alpha (128 * 110 + 127) / 255 = 55
    const int want = road_shadowed + (255 - road_shadowed) * 128 / 255;
    EXPECT_TRUE(rgb_near(px, want, want, want + 1, 3));
}

// ---------------------------------------------------------------------------
// HUD, overlays and text

TEST(TimeText, FormatsRoundToHundredths) {
    struct Case {
        uint32_t ms;
        const char* race;
        const char* running;
    } cases[] = {
        {0, "0.00", "0.00"},
        {59994, "59.99", "59.99"},
        {59995, "1:00.00", "60.00"},
        {75320, "1:15.32", "75.32"},
        {61004, "1:01.00", "61.00"},
        {3599994, "59:59.99", "3599.99"},
        {3600000, "60:00.00", "3600.00"},
    };
    char buf[32];
    for (const Case& k : cases) {
        format_time_text(k.ms, buf, sizeof buf);
        EXPECT_STREQ(buf, k.race) << k.ms;
        format_lap_running(k.ms, buf, sizeof buf);
        EXPECT_STREQ(buf, k.running) << k.ms;
    }
}

TEST(Hud, LapCounterText) {
    struct Case {
        int laps_done, race_laps;
        const char* want;
    } cases[] = {
        {0, 0, "LAP 1"}, {1, 0, "LAP 2"}, {41, 0, "LAP 42"},
        {0, 3, "LAP 1/3"}, {2, 3, "LAP 3/3"}, {3, 3, "LAP 3/3"}, {9, 10, "LAP 10/10"},
    };
    char buf[32];
    for (const Case& k : cases) {
        format_lap_counter(k.laps_done, k.race_laps, buf, sizeof buf);
        EXPECT_STREQ(buf, k.want) << k.laps_done << " of " << k.race_laps;
    }
}

TEST(Overlays, LapOverlayFadesAndLastLapBlinks) {
    struct AlphaCase {
        uint32_t since_lap;
        int want;
    } alphas[] = {{0, 220}, {1150, 220}, {1151, 219}, {1400, 62}, {1499, 0}, {1500, 0}, {2000, 0}};
    for (const AlphaCase& k : alphas)
        EXPECT_EQ(lap_overlay_alpha(10000 + 1500, 10000 + k.since_lap), k.want) << k.since_lap;

    struct BlinkCase {
        uint32_t d;
        bool shown;
    } blinks[] = {{0, true}, {319, true}, {320, false}, {419, false}, {420, true},
                  {739, true}, {740, false}, {5000, false}};
    for (const BlinkCase& k : blinks)
        EXPECT_EQ(last_lap_flash_visible(20000, 20000 + k.d), k.shown) << k.d;
    EXPECT_TRUE(last_lap_flash_visible(20000, 19000));  // clock behind the flash start
    EXPECT_FALSE(last_lap_flash_visible(0, 100));
}

namespace {

struct TtfSession {
    TtfSession() { TTF_Init(); }
    ~TtfSession() { TTF_Quit(); }
};

struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};

// Bounding box of pixels that differ from the background.
Box drawn_box(const Canvas& c, SDL_Color bg) {
    Box b;
    for (int y = 0; y < c.surface->h; ++y)
        for (int x = 0; x < c.surface->w; ++x) {
            const SDL_Color p = c.at(x, y);
            if (p.r != bg.r || p.g != bg.g || p.b != bg.b) {
                b.x0 = std::min(b.x0, x);
                b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x);
                b.y1 = std::max(b.y1, y);
            }
        }
    return b;
}

}  // namespace

TEST(Text, DrawTtfDividesRenderedSizeByScale) {
    TtfSession ttf;
    FontPtr font(TTF_OpenFont(font_path("LiberationMono-Bold.ttf").c_str(), 40));
    ASSERT_TRUE(font) << TTF_GetError();
    int sw = 0, sh = 0;
    ASSERT_EQ(TTF_SizeUTF8(font.get(), "MWMW", &sw, &sh), 0);
    int lw = 0, lh = 0;
    ASSERT_TRUE(logical_text_size(font.get(), 2.0, "MWMW", &lw, &lh));
    EXPECT_EQ(lw, static_cast<int>(std::lround(sw / 2.0)));
    EXPECT_EQ(lh, static_cast<int>(std::lround(sh / 2.0)));
    EXPECT_FALSE(logical_text_size(nullptr, 2.0, "x", &lw, &lh));

    Canvas c(300, 120, ARGB);
    c.clear(0, 0, 0);
    draw_ttf(c.renderer, font.get(), 2.0, "MWMW", 10, 20, {255, 255, 255, 255}, 255);
    const Box b = drawn_box(c, {0, 0, 0, 255});
    ASSERT_GE(b.x1, 0);
    EXPECT_GE(b.x0, 10);
    EXPECT_GE(b.y0, 20);
    EXPECT_LT(b.x1, 10 + lw);
    EXPECT_LT(b.y1, 20 + lh);
    EXPECT_GT(b.x1 - b.x0, lw * 3 / 4);  // glyphs fill most of the scaled width

    // Alpha below 255 blends; nothing at all for an empty text or no font.
    c.clear(0, 0, 0);
    draw_ttf(c.renderer, font.get(), 1.0, "MWMW", 0, 0, {255, 255, 255, 255}, 100);
    int brightest = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 120; ++x) brightest = std::max(brightest, int(c.at(x, y).r));
    EXPECT_NEAR(brightest, 100, 2);
    c.clear(0, 0, 0);
    draw_ttf(c.renderer, font.get(), 1.0, "", 0, 0, {255, 255, 255, 255}, 255);
    draw_ttf(c.renderer, nullptr, 1.0, "MW", 0, 0, {255, 255, 255, 255}, 255);
    EXPECT_LT(drawn_box(c, {0, 0, 0, 255}).x1, 0);
}

TEST(Text, EmbossedHasFaceOutlineAndShadow) {
    TtfSession ttf;
    FontPtr font(TTF_OpenFont(font_path("LiberationMono-Bold.ttf").c_str(), 60));
    ASSERT_TRUE(font);
    const RGB face{225, 55, 55}, light{255, 165, 150}, dark{105, 20, 20};
    const char* text = "IL";
    SurfacePtr mask(TTF_RenderUTF8_Blended(font.get(), text, {255, 255, 255, 255}));
    ASSERT_TRUE(mask);
    auto opaque = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= mask->w || y >= mask->h) return false;
        const uint32_t p = static_cast<const uint32_t*>(mask->pixels)[y * mask->pitch / 4 + x];
        uint8_t r, g, b, a;
        SDL_GetRGBA(p, mask->format, &r, &g, &b, &a);
        return a == 255;
    };
    auto clear = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= mask->w || y >= mask->h) return true;
        const uint32_t p = static_cast<const uint32_t*>(mask->pixels)[y * mask->pitch / 4 + x];
        uint8_t r, g, b, a;
        SDL_GetRGBA(p, mask->format, &r, &g, &b, &a);
        return a == 0;
    };

    const int ox = 40, oy = 40;  // draw position
    Canvas c(mask->w + 100, mask->h + 100, ARGB);
    c.clear(200, 200, 200);
    draw_embossed(c.renderer, font.get(), 1.0, text, ox, oy, face, light, dark, 0);
    EXPECT_LT(drawn_box(c, {200, 200, 200, 255}).x1, 0) << "alpha 0 draws nothing";

    draw_embossed(c.renderer, font.get(), 1.0, text, ox, oy, face, light, dark, 255);
    // At scale 1: outline offset 4, shadow offset 8, shadow alpha 110.
    int face_px = 0, outline_px = 0, shadow_px = 0;
    for (int y = 0; y < c.surface->h; ++y)
        for (int x = 0; x < c.surface->w; ++x) {
            const int mx = x - ox, my = y - oy;
            bool near_outline = false;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i)
                    if (!clear(mx - 4 * i, my - 4 * j)) near_outline = true;
            const SDL_Color p = c.at(x, y);
            // Inside a stroke, 2 px from any edge both ways: exactly the face colour.
            bool deep = opaque(mx, my);
            for (int d = -3; d <= 3 && deep; ++d)
                deep = opaque(mx + d, my) && opaque(mx, my + d) && opaque(mx + d, my - d) &&
                       opaque(mx - d, my + d);
            if (deep) {
                EXPECT_TRUE(rgb_near(p, face.r, face.g, face.b)) << x << "," << y;
                ++face_px;
            } else if (opaque(mx - 4, my) && clear(mx, my) && clear(mx - 8, my - 8)) {
                EXPECT_TRUE(rgb_near(p, 0, 0, 0)) << "outline " << x << "," << y;
                ++outline_px;
            } else if (!near_outline && opaque(mx - 8, my - 8)) {
                const int want = 200 - 200 * 110 / 255;
                EXPECT_TRUE(rgb_near(p, want, want, want, 2)) << "shadow " << x << "," << y;
                ++shadow_px;
            }
        }
    EXPECT_GT(face_px, 20);
    EXPECT_GT(outline_px, 20);
    EXPECT_GT(shadow_px, 20);
}

TEST(Text, CachedTextDrawsTheSamePixelsAndIsDroppedWhenNoLongerDrawn) {
    TtfSession ttf;
    FontPtr font(TTF_OpenFont(font_path("LiberationMono-Bold.ttf").c_str(), 40));
    ASSERT_TRUE(font);
    const RGB face{225, 55, 55}, light{255, 165, 150}, dark{105, 20, 20};
    auto draw_all = [&](TextCache* cache, Canvas& c) {
        c.clear(30, 60, 90);
        draw_ttf(c.renderer, cache, font.get(), 2.0, "12.34", 5, 5, {255, 240, 130, 255}, 255);
        draw_ttf(c.renderer, cache, font.get(), 1.0, "12.34", 5, 40, {255, 240, 130, 255}, 100);
        draw_embossed(c.renderer, cache, font.get(), 1.5, "GO", 20, 80, face, light, dark, 200);
    };
    Canvas plain(220, 160, ARGB), cached(220, 160, ARGB);
    draw_all(nullptr, plain);
    TextCache cache;
    for (int frame = 0; frame < 3; ++frame) {
        draw_all(&cache, cached);
        cache.end_frame();
    }
    // A text at two opacities (each its own entry) and one title.
    EXPECT_EQ(cache.size(), 3u);
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 220; ++x) {
            const SDL_Color a = plain.at(x, y), b = cached.at(x, y);
            ASSERT_TRUE(rgb_near(a, b.r, b.g, b.b)) << x << "," << y;
        }

    // Another colour or font size is another text; what is not drawn for a
    // few frames goes.
    draw_ttf(cached.renderer, &cache, font.get(), 1.0, "12.34", 0, 0, {1, 2, 3, 255}, 255);
    EXPECT_EQ(cache.size(), 4u);
    cache.end_frame();  // the frame it was drawn in
    for (int frame = 0; frame < 2; ++frame) cache.end_frame();
    EXPECT_EQ(cache.size(), 1u);  // two frames without it: still kept
    cache.end_frame();
    EXPECT_EQ(cache.size(), 0u);
}

TEST(Hud, DrawsBandMarkerAndSpeedBarWithoutFonts) {
    Canvas c(1280, 720, ARGB);
    c.clear(255, 255, 255);
    Fonts fonts;  // no fonts: texts are skipped, shapes are still drawn
    PlayerView v;
    PlayerLook look;
    look.body_color = {80, 130, 230, 255};
    CarState car;
    car.speed = 0.155;  // half the bar
    const SDL_Rect r{640, 0, 640, 720};
    render_hud(c.renderer, r, v, look, car, 3, 1000, 2000, fonts, true);
    EXPECT_TRUE(rgb_near(c.at(700, 2), 255 - 255 * 150 / 255, 105, 105, 1));  // band
    EXPECT_TRUE(rgb_near(c.at(646 + 6, 9 + 6), 80, 130, 230));              // marker
    EXPECT_TRUE(rgb_near(c.at(700, 31), 255, 255, 255));                    // below the band
    // Bar: bw = 140, e = 1280 - 140 = 1140, from x 1132; fill 70 px green.
    EXPECT_TRUE(rgb_near(c.at(1133, 14), 80, 200, 80, 1));
    EXPECT_TRUE(rgb_near(c.at(1201, 14), 80, 200, 80, 1));
    // Past the fill: the bar's background, (60, 60, 60) at alpha 200 over the band's 105.
    EXPECT_TRUE(rgb_near(c.at(1203, 14), 105 - 45 * 200 / 255, 105 - 45 * 200 / 255,
                         105 - 45 * 200 / 255, 2));
    car.drifting = true;
    car.speed = 1.0;  // clamped to the full bar
    render_hud(c.renderer, r, v, look, car, 3, 1000, 2000, fonts, true);
    EXPECT_TRUE(rgb_near(c.at(1271, 14), 220, 80, 80, 1));
}

TEST(Hud, BandFromItsKeptPictureLooksAsTheBlendedFill) {
    // With a text cache the band is a kept black picture drawn at alpha 150
    // instead of a blended fill: over a busy background, at output scale 1
    // and 1.5, the two must agree within a level or two.
    for (const int out_w : {1280, 1920}) {
        Canvas filled(out_w, out_w * 9 / 16, ARGB), kept(out_w, out_w * 9 / 16, ARGB);
        Fonts plain, cached;
        cached.text_cache = std::make_unique<TextCache>();
        PlayerView v;
        PlayerLook look;
        CarState car;
        const SDL_Rect r{0, 0, 640, 720};
        auto background = [](Canvas& c) {
            SDL_SetRenderDrawBlendMode(c.renderer, SDL_BLENDMODE_NONE);
            for (int x = 0; x < 640; x += 8) {
                SDL_SetRenderDrawColor(c.renderer, x % 256, 255 - x % 256, (x * 7) % 256, 255);
                const SDL_Rect col{x, 0, 8, 40};
                SDL_RenderFillRect(c.renderer, &col);
            }
        };
        for (Canvas* c : {&filled, &kept}) SDL_RenderSetLogicalSize(c->renderer, 1280, 720);
        background(filled);
        render_hud(filled.renderer, r, v, look, car, 0, 0, 0, plain, false);
        // Two frames: the second draws the picture the first made.
        for (int frame = 0; frame < 2; ++frame) {
            background(kept);
            render_hud(kept.renderer, r, v, look, car, 0, 0, 0, cached, false);
        }
        SDL_RenderPresent(filled.renderer);
        SDL_RenderPresent(kept.renderer);
        const int bottom = 30 * out_w / 1280;
        int worst = 0;
        for (int y = 0; y < bottom + 4; ++y)
            for (int x = 0; x < out_w / 2; ++x) {
                const SDL_Color a = filled.at(x, y), b = kept.at(x, y);
                worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g),
                                  std::abs(a.b - b.b)});
            }
        EXPECT_LE(worst, 2) << out_w;
    }
}

TEST(Hud, RacePositionBesideTheLapCounter) {
    TtfSession ttf;
    Fonts fonts;
    fonts.montserrat_13 = TTF_OpenFont(font_path("Montserrat-Black.otf").c_str(), 13);
    fonts.mono_14 = TTF_OpenFont(font_path("LiberationMono-Bold.ttf").c_str(), 14);
    fonts.mono_20 = TTF_OpenFont(font_path("LiberationMono-Bold.ttf").c_str(), 20);
    ASSERT_TRUE(fonts.montserrat_13 && fonts.mono_14 && fonts.mono_20);
    Canvas c(1280, 720, ARGB);
    PlayerView v;
    const PlayerLook look;
    CarState car;
    const SDL_Rect r{640, 0, 640, 720};
    const SDL_Color gold{255, 214, 90, 255}, silver{205, 210, 225, 255};
    // Where the label's colour shows: its columns and rows.
    auto label_box = [&](SDL_Color col) {
        Box b{1 << 20, 1 << 20, -1, -1};
        for (int y = 0; y < 720; ++y)
            for (int x = 0; x < 1280; ++x)
                if (rgb_near(c.at(x, y), col.r, col.g, col.b, 1)) {
                    b.x0 = std::min(b.x0, x);
                    b.y0 = std::min(b.y0, y);
                    b.x1 = std::max(b.x1, x);
                    b.y1 = std::max(b.y1, y);
                }
        return b;
    };
    struct Case {
        int place, laps_done, race_laps;
        uint32_t lap_ms;
        bool in_band;  // else just under it, where there is no room beside
    } cases[] = {
        {1, 1, 3, 17820, true},
        {2, 0, 3, 1000, true},
        {2, 9, 10, 175320, false},  // "LAP 10/10" and a six-figure lap time
    };
    for (const Case& k : cases) {
        v.laps_done = k.laps_done;
        c.clear(0, 0, 0);
        render_hud(c.renderer, r, v, look, car, k.race_laps, k.lap_ms, 0, fonts, false, k.place);
        const Box b = label_box(k.place == 1 ? gold : silver);
        ASSERT_GE(b.x1, 0) << "no label for place " << k.place;
        char counter[32];
        format_lap_counter(k.laps_done, k.race_laps, counter, sizeof counter);
        int cw = 0;
        logical_text_size(fonts.montserrat_13, 1.0, counter, &cw, nullptr);
        if (k.in_band) {
            EXPECT_GT(b.x0, r.x + 26 + cw) << "over the lap counter";
            EXPECT_LT(b.y1, 30);
        } else {
            EXPECT_GE(b.y0, 30);
            EXPECT_LT(b.y1, 60);
        }
    }
    // No place, no label.
    c.clear(0, 0, 0);
    render_hud(c.renderer, r, v, look, car, 3, 1000, 0, fonts, false, 0);
    EXPECT_LT(label_box(gold).x1, 0);
    EXPECT_LT(label_box(silver).x1, 0);
}

TEST(Hud, LayoutWithFontsStaysInsideTheBand) {
    TtfSession ttf;
    Fonts fonts;
    fonts.montserrat_13 = TTF_OpenFont(font_path("Montserrat-SemiBold.otf").c_str(), 13);
    fonts.mono_14 = TTF_OpenFont(font_path("LiberationMono-Bold.ttf").c_str(), 14);
    fonts.mono_20 = TTF_OpenFont(font_path("LiberationMono-Bold.ttf").c_str(), 20);
    fonts.mono_90 = TTF_OpenFont(font_path("LiberationMono-Bold.ttf").c_str(), 90);
    fonts.montserrat_40 = TTF_OpenFont(font_path("Montserrat-SemiBold.otf").c_str(), 40);
    ASSERT_TRUE(fonts.montserrat_13 && fonts.mono_14 && fonts.mono_20 && fonts.mono_90);
    Canvas c(1280, 720, ARGB);
    PlayerView v;
    const PlayerLook look;
    v.best_lap_ms = 59995;
    v.laps_done = 1;
    CarState car;
    const SDL_Rect r{0, 0, 640, 720};
    auto draw = [&](uint32_t lap_ms) {
        c.clear(255, 255, 255);
        render_hud(c.renderer, r, v, look, car, 3, lap_ms, 123456, fonts, true);
    };
    draw(75320);
    // Everything drawn stays in this viewport's band.
    const Box b = drawn_box(c, {255, 255, 255, 255});
    EXPECT_EQ(b.y1, 29);
    EXPECT_LT(b.x1, 640);
    // Texts in their colours somewhere in the band: the running lap time and BEST.
    auto has_colour = [&](int r0, int g0, int b0) {
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 640; ++x)
                if (rgb_near(c.at(x, y), r0, g0, b0, 8)) return true;
        return false;
    };
    EXPECT_TRUE(has_colour(255, 240, 130));
    EXPECT_TRUE(has_colour(120, 220, 140));
    EXPECT_TRUE(has_colour(180, 160, 220));
    v.best_lap_ms = 0;
    v.laps_done = 0;
    c.clear(255, 255, 255);
    render_hud(c.renderer, r, v, look, car, 3, 1000, 0, fonts, false);
    EXPECT_FALSE(has_colour(120, 220, 140));  // no BEST without a best lap
    EXPECT_FALSE(has_colour(240, 240, 240));  // no TOTAL before the first lap
    EXPECT_FALSE(has_colour(180, 160, 220));  // no GHOST flag

    // The lap overlay sits centred in the viewport.
    v.overlay_until_ms = 5000;
    v.overlay_lap_ms = 61230;
    v.overlay_record = 2;
    c.clear(0, 0, 0);
    render_lap_overlay(c.renderer, r, v, fonts, 4000);
    const Box ob = drawn_box(c, {0, 0, 0, 255});
    int tw = 0, th = 0;
    logical_text_size(fonts.mono_90, 1.0, "1:01.23", &tw, &th);
    EXPECT_NEAR((ob.x0 + ob.x1) / 2.0, 320, 6);
    EXPECT_GT(ob.y1, (720 + th) / 2);  // the record line sits below the time
    c.clear(0, 0, 0);
    render_lap_overlay(c.renderer, r, v, fonts, 5000);
    EXPECT_LT(drawn_box(c, {0, 0, 0, 255}).x1, 0);
}

TEST(Overlays, DividerAndGameOverDimming) {
    Canvas c(1280, 720, ARGB);
    c.clear(255, 255, 255);
    render_divider(c.renderer, 1280, 720);
    EXPECT_TRUE(rgb_near(c.at(637, 300), 255, 255, 255));
    EXPECT_TRUE(rgb_near(c.at(638, 300), 0, 0, 0));
    EXPECT_TRUE(rgb_near(c.at(641, 719), 0, 0, 0));
    EXPECT_TRUE(rgb_near(c.at(642, 300), 255, 255, 255));

    Fonts fonts;
    c.clear(255, 255, 255);
    render_game_over(c.renderer, 1280, 720, fonts, 0.5f);  // dimming alpha 93
    const int want = 255 - 255 * 93 / 255;
    EXPECT_TRUE(rgb_near(c.at(10, 29), 255, 255, 255));
    EXPECT_TRUE(rgb_near(c.at(10, 30), want, want, want, 1));
    c.clear(255, 255, 255);
    render_game_over(c.renderer, 1280, 720, fonts, 7.0f);  // clamped to 1: alpha 185
    EXPECT_TRUE(rgb_near(c.at(10, 400), 70, 70, 70, 1));
}

// ---------------------------------------------------------------------------
// Countdown, wrong way and results

TEST(Countdown, OneTextPerBeepShrinkingAndFadingOverItsSecond) {
    struct Case {
        uint32_t ms;
        const char* text;  // nullptr: nothing shown
        float zoom;
        int alpha;
    } cases[] = {
        {0, "3", 1.0f, 255},     {500, "3", 0.775f, 191}, {999, "3", 0.55f, 1},
        {1000, "2", 1.0f, 255},  {2000, "1", 1.0f, 255},  {2999, "1", 0.55f, 1},
        {3000, "GO!", 1.0f, 255}, {3999, "GO!", 0.55f, 1}, {4000, nullptr, 0, 0},
        {60000, nullptr, 0, 0},
    };
    for (const Case& k : cases) {
        CountdownLook look;
        const bool shown = countdown_look(k.ms, &look);
        ASSERT_EQ(shown, k.text != nullptr) << k.ms;
        if (!shown) continue;
        EXPECT_STREQ(look.text, k.text) << k.ms;
        EXPECT_NEAR(look.zoom, k.zoom, 0.001) << k.ms;
        EXPECT_NEAR(look.alpha, k.alpha, 1) << k.ms;
    }
}

// The race fonts at scale 1, the countdown's among them.
struct RaceFonts {
    TtfSession ttf;
    Fonts fonts;
    RaceFonts() {
        const std::string black = font_path("Montserrat-Black.otf");
        const std::string mono = font_path("LiberationMono-Bold.ttf");
        fonts.montserrat_13 = TTF_OpenFont(black.c_str(), 13);
        fonts.mono_14 = TTF_OpenFont(mono.c_str(), 14);
        fonts.mono_20 = TTF_OpenFont(mono.c_str(), 20);
        fonts.mono_90 = TTF_OpenFont(mono.c_str(), 90);
        fonts.montserrat_40 = TTF_OpenFont(black.c_str(), 40);
        fonts.montserrat_96 = TTF_OpenFont(black.c_str(), 96);
        fonts.montserrat_200 = TTF_OpenFont(black.c_str(), 200);
    }
    bool ok() const {
        return fonts.montserrat_13 && fonts.mono_14 && fonts.mono_20 && fonts.mono_90 &&
               fonts.montserrat_40 && fonts.montserrat_96 && fonts.montserrat_200;
    }
};

bool close_to(SDL_Color p, int r, int g, int b, int tol) {
    return std::abs(p.r - r) <= tol && std::abs(p.g - g) <= tol && std::abs(p.b - b) <= tol;
}

bool has_colour(const Canvas& c, int x0, int y0, int x1, int y1, int r, int g, int b, int tol) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (close_to(c.at(x, y), r, g, b, tol)) return true;
    return false;
}

// A composed title drawn zoomed in two viewports, the second a copy of the
// first's zoom, gives the pixels SDL's own zoomed, faded copy gives, at an
// output scale of 2 and of 1.5.
TEST(Countdown, ZoomedTitleAsSdlZoomsIt) {
    RaceFonts rf;
    ASSERT_TRUE(rf.ok()) << "fonts missing under art/fonts";
    struct Case {
        int ow, oh;
        float zoom;
        uint8_t alpha;
    } cases[] = {{1280, 720, 0.95f, 255}, {1280, 720, 0.7f, 140}, {960, 540, 0.55f, 40}};
    const RGB face{70, 215, 90}, light{205, 255, 205}, dark{15, 85, 30};
    TTF_Font* font = rf.fonts.montserrat_200;
    for (const Case& k : cases) {
        Canvas c(k.ow, k.oh, ARGB);
        SDL_RenderSetLogicalSize(c.renderer, 640, 360);
        rf.fonts.text_cache = std::make_unique<TextCache>();  // this renderer's
        const double s = 2;  // the composite's pixels per logical unit
        const int xs[2] = {60, 380};
        auto frame = [&](bool ours) {
            c.clear(40, 50, 60);
            for (int x : xs) {
                if (ours) {
                    draw_embossed_zoomed(c.renderer, rf.fonts.text_cache.get(), font, s, "GO!", x,
                                         100, k.zoom, face, light, dark, k.alpha);
                    continue;
                }
                TextCache::Entry* e =
                    rf.fonts.text_cache->find(embossed_key(font, s, "GO!", face, light, dark));
                ASSERT_TRUE(e && e->comp);
                int cw = 0, ch = 0;
                SDL_QueryTexture(e->comp.get(), nullptr, nullptr, &cw, &ch);
                const double f = k.zoom / s;
                const int pad = static_cast<int>(std::lround(e->comp_pad * f));
                const SDL_Rect dst{x - pad, 100 - pad, static_cast<int>(std::lround(cw * f)),
                                   static_cast<int>(std::lround(ch * f))};
                SDL_SetTextureAlphaMod(e->comp.get(), k.alpha);
                SDL_RenderCopy(c.renderer, e->comp.get(), nullptr, &dst);
            }
            SDL_RenderPresent(c.renderer);
        };
        frame(true);
        EXPECT_NE(rf.fonts.text_cache->zoomed.of, nullptr) << "zoomed once, not by SDL";
        const std::vector<uint8_t> ours(static_cast<uint8_t*>(c.surface->pixels),
                                        static_cast<uint8_t*>(c.surface->pixels) +
                                            c.surface->pitch * c.surface->h);
        frame(false);
        int differ = 0, drawn = 0;
        for (int y = 0; y < k.oh; ++y)
            for (int x = 0; x < k.ow; ++x) {
                const size_t i = static_cast<size_t>(y) * c.surface->pitch + x * 4;
                const uint8_t* want = static_cast<uint8_t*>(c.surface->pixels) + i;
                bool same = true;
                for (int b = 0; b < 3; ++b) same = same && std::abs(ours[i + b] - want[b]) <= 1;
                differ += !same;
                drawn += want[0] != 60 || want[1] != 50 || want[2] != 40;
            }
        EXPECT_GT(drawn, 1000) << k.zoom;
        EXPECT_EQ(differ, 0) << k.zoom << " at " << k.ow;
        rf.fonts.text_cache.reset();
    }
}

TEST(Countdown, DigitsDrawnLargeAndCentredInTheirViewport) {
    RaceFonts rf;
    ASSERT_TRUE(rf.ok()) << "fonts missing under art/fonts";
    // A canvas larger than the screen shows anything drawn outside it.
    Canvas c(1600, 900, ARGB);
    const SDL_Rect blue{640, 0, 640, 720};
    for (uint32_t ms : {0u, 1000u, 2000u}) {
        c.clear(0, 0, 0);
        render_countdown(c.renderer, blue, rf.fonts, ms);
        const Box b = drawn_box(c, {0, 0, 0, 255});
        ASSERT_GE(b.x1, 0) << ms << ": nothing drawn";
        EXPECT_GE(b.x0, blue.x) << ms;
        EXPECT_LT(b.x1, blue.x + blue.w) << ms;
        EXPECT_GE(b.y0, 0) << ms;
        EXPECT_LT(b.y1, 720) << ms;
        EXPECT_NEAR((b.x0 + b.x1) / 2.0, 960, 16) << ms;
        EXPECT_NEAR((b.y0 + b.y1) / 2.0, 360, 40) << ms;
        EXPECT_GT(b.y1 - b.y0, 120) << ms << ": a countdown digit should be large";
        // The white face of the digit.
        EXPECT_TRUE(has_colour(c, b.x0, b.y0, b.x1 + 1, b.y1 + 1, 240, 240, 246, 6)) << ms;
    }
    // Late in its second the digit is smaller than at its start.
    c.clear(0, 0, 0);
    render_countdown(c.renderer, blue, rf.fonts, 1000);
    const int full = drawn_box(c, {0, 0, 0, 255}).y1 - drawn_box(c, {0, 0, 0, 255}).y0;
    c.clear(0, 0, 0);
    render_countdown(c.renderer, blue, rf.fonts, 1800);
    const Box late = drawn_box(c, {0, 0, 0, 255});
    EXPECT_LT(late.y1 - late.y0, full * 0.8);
    // "GO!" in green, then nothing.
    c.clear(0, 0, 0);
    render_countdown(c.renderer, blue, rf.fonts, 3000);
    EXPECT_TRUE(has_colour(c, 640, 0, 1280, 720, 70, 215, 90, 6));
    c.clear(0, 0, 0);
    render_countdown(c.renderer, blue, rf.fonts, 4000);
    EXPECT_LT(drawn_box(c, {0, 0, 0, 255}).x1, 0);
}

TEST(Countdown, TitlesComposedAheadLookTheSameAndStayAcrossFrames) {
    // The race fonts as the game opens them (from art/fonts in the working
    // directory), so the worker can open its own copy of the 200-point one.
    const std::string old_cwd = fs::current_path().string();
    fs::current_path(BRUMBEL_DATA_DIR);
    TtfSession ttf;
    Fonts ahead, lazy;
    ASSERT_TRUE(open_race_fonts(ahead, 1.0, nullptr));
    ASSERT_TRUE(open_race_fonts(lazy, 1.0, nullptr));
    ahead.text_cache = std::make_unique<TextCache>();
    lazy.text_cache = std::make_unique<TextCache>();
    Canvas a(1280, 720, ARGB), b(1280, 720, ARGB);
    CountdownArt art;
    EXPECT_FALSE(art.ready(ahead));
    art.finish(a.renderer, ahead);
    fs::current_path(old_cwd);
    ASSERT_TRUE(art.ready(ahead));
    // Kept however many frames go by without a countdown.
    for (int i = 0; i < 10; ++i) ahead.text_cache->end_frame();
    EXPECT_TRUE(art.ready(ahead));

    const SDL_Rect red{0, 0, 640, 720};
    for (uint32_t ms : {0u, 500u, 1700u, 2300u, 3000u, 3900u}) {
        a.clear(0, 0, 0);
        b.clear(0, 0, 0);
        const size_t before = ahead.text_cache->size();
        render_countdown(a.renderer, red, ahead, ms);
        EXPECT_EQ(ahead.text_cache->size(), before) << ms << ": composed while drawing";
        render_countdown(b.renderer, red, lazy, ms);
        // The same picture as one composed when first drawn (at zoom 1, the
        // start of each second, the layered drawing: within a level or two).
        int worst = 0;
        for (int y = 0; y < 720; y += 2)
            for (int x = 0; x < 640; x += 2) {
                const SDL_Color p = a.at(x, y), q = b.at(x, y);
                worst = std::max({worst, std::abs(p.r - q.r), std::abs(p.g - q.g),
                                  std::abs(p.b - q.b)});
            }
        EXPECT_LE(worst, ms % 1000 == 0 ? 40 : 0) << ms;
        EXPECT_GE(drawn_box(a, {0, 0, 0, 255}).x1, 0) << ms << ": nothing drawn";
    }
    // A new display scale (new fonts, the cache cleared): made again.
    fs::current_path(BRUMBEL_DATA_DIR);
    ASSERT_TRUE(open_race_fonts(ahead, 1.5, nullptr));
    ahead.text_cache->clear();
    EXPECT_FALSE(art.ready(ahead));
    art.finish(a.renderer, ahead);
    fs::current_path(old_cwd);
    EXPECT_TRUE(art.ready(ahead));
}

TEST(Countdown, ZoomedTitleComposedWholeMatchesItsLayers) {
    // A cached title drawn zoomed is one composed picture; drawn opaque it
    // must look as the shadow, outline and face drawn one by one do.
    RaceFonts rf;
    ASSERT_TRUE(rf.ok()) << "fonts missing under art/fonts";
    TTF_Font* font = rf.fonts.montserrat_96;
    ASSERT_NE(font, nullptr);
    const RGB face{70, 215, 90}, light{205, 255, 205}, dark{15, 85, 30};
    Canvas layered(640, 360, ARGB), composed(640, 360, ARGB);
    layered.clear(40, 120, 60);
    composed.clear(40, 120, 60);
    draw_embossed_zoomed(layered.renderer, font, 1.0, "GO!", 100, 80, 0.8f, face, light, dark,
                         255);
    TextCache cache;
    draw_embossed_zoomed(composed.renderer, &cache, font, 1.0, "GO!", 100, 80, 0.8f, face, light,
                         dark, 255);
    SDL_RenderPresent(layered.renderer);
    SDL_RenderPresent(composed.renderer);
    // Filtering the composed picture and composing filtered layers differ
    // on anti-aliased edges, and each layer's place is rounded on its own:
    // compared are the means of 4 x 4 blocks, which a title missing a layer
    // or placed a few pixels off changes along all its edges.
    // Filtering the composed picture and composing filtered layers differ a
    // little on anti-aliased edges, so the test is the mean difference over
    // the title, and that the title sits where its layers do: shifted by a
    // pixel either way it would match worse.
    auto mean_difference = [&](int dx, int dy) {
        long sum = 0, n = 0;
        for (int y = 2; y < 358; ++y) {
            for (int x = 2; x < 638; ++x) {
                const SDL_Color a = layered.at(x, y), b = composed.at(x + dx, y + dy);
                if (a.r == 40 && a.g == 120 && a.b == 60 && b.r == 40 && b.g == 120 && b.b == 60)
                    continue;
                sum += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
                ++n;
            }
        }
        return n > 5000 ? static_cast<double>(sum) / n : 1e9;
    };
    const double placed = mean_difference(0, 0);
    EXPECT_LT(placed, 40.0) << "the composed title does not look like its layers";
    for (const auto& d : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
        EXPECT_LT(placed, mean_difference(d.first, d.second)) << d.first << "," << d.second;
}

TEST(WrongWay, DrawnInItsOwnViewport) {
    RaceFonts rf;
    ASSERT_TRUE(rf.ok()) << "fonts missing under art/fonts";
    Canvas c(1280, 720, ARGB);
    c.clear(0, 0, 0);
    render_wrong_way(c.renderer, {0, 0, 640, 720}, rf.fonts);
    const Box b = drawn_box(c, {0, 0, 0, 255});
    ASSERT_GE(b.x1, 0);
    EXPECT_LT(b.x1, 640);
    EXPECT_NEAR((b.x0 + b.x1) / 2.0, 320, 10);
    EXPECT_TRUE(has_colour(c, b.x0, b.y0, b.x1 + 1, b.y1 + 1, 235, 60, 45, 6));
}

TEST(Results, TableOfTenLapsFitsTheScreenUnderGameOver) {
    RaceFonts rf;
    ASSERT_TRUE(rf.ok()) << "fonts missing under art/fonts";
    ResultRow red, blue;
    red.name = "WWWWWWWWWWWWWWW";  // 15 of the widest letter
    red.color = {220, 70, 70, 255};
    red.place = 1;
    for (int i = 0; i < 10; ++i) red.laps.push_back(599990 - i * 1000u);  // 9:59.99 and down
    red.laps[4] = 61230;  // the best lap
    red.total_ms = 5999999;
    blue.name = "Blue";
    blue.color = {80, 130, 230, 255};
    blue.place = 0;  // out of time after nine laps
    blue.laps.assign(9, 75000);
    blue.total_ms = 700000;

    struct Case {
        int laps;  // of each player; 0 = as above
    } cases[] = {{0}, {1}, {99}};
    for (const Case& k : cases) {
        ResultRow r = red, b = blue;
        if (k.laps) {
            r.laps.assign(static_cast<size_t>(k.laps), 80000);
            b.laps.assign(static_cast<size_t>(k.laps), 90000);
            r.laps.back() = 70000;
        }
        // The game-over screen over a grey race, on a canvas larger than the
        // 1280 x 720 screen: the margin shows anything drawn outside it.
        Canvas c(1500, 900, ARGB);
        c.clear(90, 90, 90);
        SDL_RenderSetClipRect(c.renderer, nullptr);
        render_game_over(c.renderer, 1280, 720, rf.fonts, 1.0f);
        render_results(c.renderer, 1280, 720, rf.fonts, 1.0f, r, b);
        for (int y = 0; y < 900; ++y)
            for (int x = (y < 720 ? 1280 : 0); x < 1500; ++x)
                ASSERT_TRUE(close_to(c.at(x, y), 90, 90, 90, 0))
                    << k.laps << " laps: drawn at " << x << "," << y;
        // Under the prompt line: the players' markers and the best lap's green.
        int prompt_h = 0;
        logical_text_size(rf.fonts.mono_20, 1.0, "press SPACE or ESC for the menu", nullptr,
                          &prompt_h);
        const int below = 360 + 2 * prompt_h;
        EXPECT_TRUE(has_colour(c, 0, below, 1280, 720, 220, 70, 70, 2)) << k.laps;
        EXPECT_TRUE(has_colour(c, 0, below, 1280, 720, 80, 130, 230, 2)) << k.laps;
        EXPECT_TRUE(has_colour(c, 0, below, 1280, 720, 120, 220, 140, 8)) << k.laps;
        EXPECT_FALSE(has_colour(c, 0, 30, 1280, below - 60, 120, 220, 140, 8)) << k.laps;
    }
}

TEST(Results, RowsFollowThePlacesAndTheCardCoversTheDivider) {
    RaceFonts rf;
    ASSERT_TRUE(rf.ok()) << "fonts missing under art/fonts";
    ResultRow red, blue;
    red.name = "Red";
    red.color = {220, 70, 70, 255};
    red.laps = {61000, 62000, 63000};
    blue.name = "Blue";
    blue.color = {80, 130, 230, 255};
    blue.laps = {60000, 61000, 62000};
    // The first line on which a row's marker colour shows.
    auto first_y = [](const Canvas& c, SDL_Color col) {
        for (int y = 0; y < 720; ++y)
            if (has_colour(c, 0, y, 1280, y + 1, col.r, col.g, col.b, 2)) return y;
        return -1;
    };
    struct Case {
        int red_place, blue_place;
        bool red_first;
    } cases[] = {
        {1, 2, true},
        {2, 1, false},   // blue won: blue's row on top
        {0, 1, false},   // red out of time: last
        {1, 0, true},
        {1, 1, true},    // a dead heat keeps red first
    };
    for (const Case& k : cases) {
        red.place = k.red_place;
        blue.place = k.blue_place;
        Canvas c(1280, 720, ARGB);
        c.clear(90, 90, 90);
        render_divider(c.renderer, 1280, 720);
        const SDL_Rect card = results_card(1280, 720, rf.fonts, red, blue);
        render_game_over(c.renderer, 1280, 720, rf.fonts, 1.0f, &card);
        render_results(c.renderer, 1280, 720, rf.fonts, 1.0f, red, blue);
        const int ry = first_y(c, red.color), by = first_y(c, blue.color);
        ASSERT_GE(ry, 0);
        ASSERT_GE(by, 0);
        EXPECT_EQ(ry < by, k.red_first) << k.red_place << " vs " << k.blue_place;
        // The card lies over the divider from above the title to below the table.
        EXPECT_LT(card.y, 360 - 60);
        EXPECT_GT(card.y + card.h, std::max(ry, by) + 12);
        EXPECT_LE(card.x + card.w, 1280);
        EXPECT_TRUE(close_to(c.at(640, card.y + 3), 14, 16, 28, 1));
        EXPECT_TRUE(close_to(c.at(640, card.y + card.h - 3), 14, 16, 28, 1));
        EXPECT_TRUE(close_to(c.at(640, card.y - 3), 0, 0, 0, 0));  // the divider above it
    }
}

TEST(RaceFonts, OpenedAgainWhenTheOutputScaleChanges) {
    TtfSession ttf;
    Fonts fonts;
    const char* failed = nullptr;
    // Opened for an output of half the height, as before F11 made the window larger.
    ASSERT_TRUE(open_race_fonts(fonts, 0.5, &failed)) << (failed ? failed : "");
    EXPECT_DOUBLE_EQ(fonts.scale, 0.5);
    FontPtr mono10(TTF_OpenFont(font_path("LiberationMono-Bold.ttf").c_str(), 10));
    FontPtr mono20(TTF_OpenFont(font_path("LiberationMono-Bold.ttf").c_str(), 20));
    ASSERT_TRUE(mono10 && mono20);
    EXPECT_EQ(TTF_FontHeight(fonts.mono_20), TTF_FontHeight(mono10.get()));

    Canvas c(1280, 720, ARGB);  // output height 720: scale 1
    EXPECT_DOUBLE_EQ(output_scale(c.renderer), 1.0);
    ASSERT_TRUE(refresh_race_fonts(fonts, c.renderer));
    EXPECT_DOUBLE_EQ(fonts.scale, 1.0);
    EXPECT_EQ(TTF_FontHeight(fonts.mono_20), TTF_FontHeight(mono20.get()));
    for (TTF_Font* f : {fonts.montserrat_13, fonts.mono_14, fonts.mono_20, fonts.mono_90,
                        fonts.montserrat_40, fonts.brush_34, fonts.montserrat_96,
                        fonts.montserrat_200})
        EXPECT_NE(f, nullptr);
    // The same scale again: nothing is opened.
    TTF_Font* before = fonts.mono_20;
    EXPECT_FALSE(refresh_race_fonts(fonts, c.renderer));
    EXPECT_EQ(fonts.mono_20, before);

    // Fonts that cannot be opened leave the old ones in place.
    TempDir empty{"brumbel-fonts"};
    const fs::path here = fs::current_path();
    fs::current_path(empty.path);
    fonts.scale = 2.0;  // pretend they were made for a larger output
    const bool reopened = refresh_race_fonts(fonts, c.renderer);
    failed = nullptr;
    Fonts none;
    const bool opened = open_race_fonts(none, 1.0, &failed);
    fs::current_path(here);
    EXPECT_FALSE(reopened);
    EXPECT_EQ(fonts.mono_20, before);
    EXPECT_DOUBLE_EQ(fonts.scale, 2.0);
    EXPECT_FALSE(opened);
    EXPECT_STREQ(failed, "art/fonts/Montserrat-Black.otf");
    EXPECT_EQ(none.montserrat_13, nullptr);
}

// A car turned once and kept looks as the car turned by SDL as it is drawn,
// at several headings, faded and not, and again from the kept sprite. At
// display scale 1 the kept one is scaled and turned in one pass where SDL
// scales the sprite first and turns the scaled copy, and its heading is
// kept to a quarter degree: within half a percent, a pixel or two of the
// edge (none at a right angle, which both copy whole). At 1.5 SDL turns the
// sprite at logical size and then scales the result up; the kept one is
// turned at the size it is shown, so it is a little sharper, with the same
// shape.
TEST(CarSprite, TurnedOnceLooksAsTurnedWhileDrawn) {
    GlobalsGuard guard;
    const std::string art = std::string(BRUMBEL_DATA_DIR) + "/art/red4.png";
    struct Case {
        int logical_w, logical_h;  // 0: no logical size (scale 1)
        double max_rmse, max_shape;
    };
    for (const Case& k : {Case{0, 0, 0.006, 0.02}, Case{160, 120, 0.03, 0.1}}) {
        Canvas kept(240, 180, SDL_PIXELFORMAT_RGB888), plain(240, 180, SDL_PIXELFORMAT_RGB888);
        ASSERT_TRUE(kept.renderer && plain.renderer);
        TexturePtr sprite_kept = load_car_texture(kept.renderer, art.c_str());
        TexturePtr sprite_plain = load_car_texture(plain.renderer, art.c_str());
        ASSERT_TRUE(sprite_kept && sprite_plain) << SDL_GetError();
        if (k.logical_w)
            for (Canvas* c : {&kept, &plain}) SDL_RenderSetLogicalSize(c->renderer, k.logical_w, k.logical_h);
        const float cx = k.logical_w ? 80.3f : 120.3f, cy = k.logical_w ? 60.6f : 90.6f;
        SpriteTurns turns;
        for (int pass = 0; pass < 2; ++pass)
            for (double heading : {0.0, 0.3, 1.2, 2.5, -2.0})
                for (uint8_t alpha : {uint8_t{255}, uint8_t{128}}) {
                    for (Canvas* c : {&kept, &plain}) {
                        c->clear(90, 140, 60);
                        draw_car_at(c->renderer, cx, cy, heading,
                                    (c == &kept ? sprite_kept : sprite_plain).get(), {}, {}, alpha,
                                    2.0, c == &kept ? &turns : nullptr);
                    }
                    double sum = 0;
                    int covered_kept = 0, covered_plain = 0;  // pixels the car (or its shadow) covers
                    for (int y = 0; y < 180; ++y)
                        for (int x = 0; x < 240; ++x) {
                            const SDL_Color a = kept.at(x, y), b = plain.at(x, y);
                            sum += (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) +
                                   (a.b - b.b) * (a.b - b.b);
                            auto covered = [](const SDL_Color& c) {
                                return std::abs(c.r - 90) + std::abs(c.g - 140) + std::abs(c.b - 60) > 40;
                            };
                            covered_kept += covered(a);
                            covered_plain += covered(b);
                        }
                    const std::string at = "scale case " + std::to_string(k.logical_w) + ", heading " +
                                           std::to_string(heading) + ", alpha " + std::to_string(alpha);
                    EXPECT_LE(std::sqrt(sum / (240 * 180 * 3)) / 255, k.max_rmse) << at;
                    EXPECT_GT(covered_plain, 100) << at;
                    EXPECT_LE(std::abs(covered_kept - covered_plain), covered_plain * k.max_shape) << at;
                }
        EXPECT_EQ(turns.clock, 20u);  // each draw found its sprite kept, or made it
    }
}

// The race clocks' texts (figures, points and colons in the fixed-width
// font) are measured and put together from their characters: they come out
// the size and the pixels the font's own rendering of the whole text gives,
// at the sizes the display scales make. A text with anything else in it,
// or in another font, keeps the font's own way.
TEST(Text, FiguresOfTheFixedFontAreTheWholeTextsPixels) {
    TtfSession ttf;
    const char* const texts[] = {"0", "12.34", "1:05.67", "99:99.99", "10.00", "7", "::..", "1.0x"};
    const SDL_Color colour{255, 240, 130, 255};
    for (const char* file : {"LiberationMono-Bold.ttf", "Montserrat-Black.otf"}) {
        for (const int points : {13, 14, 19, 20, 21, 28, 30, 40, 90}) {
            FontPtr font(TTF_OpenFont(font_path(file).c_str(), points));
            ASSERT_TRUE(font) << TTF_GetError();
            for (const char* text : texts) {
                int sw = 0, sh = 0, w = 0, h = 0;
                ASSERT_EQ(TTF_SizeUTF8(font.get(), text, &sw, &sh), 0);
                ASSERT_TRUE(logical_text_size(font.get(), 1.0, text, &w, &h));
                EXPECT_EQ(w, sw) << file << " " << points << " '" << text << "'";
                EXPECT_EQ(h, sh) << file << " " << points << " '" << text << "'";
                // Drawn at scale 1.5 through the cache beside the font's own
                // rendering, uncached, at two opacities.
                for (const uint8_t alpha : {uint8_t{255}, uint8_t{140}}) {
                    Canvas own(200, 120, ARGB), kept(200, 120, ARGB);
                    TextCache cache;
                    for (Canvas* c : {&own, &kept}) {
                        c->clear(30, 60, 90);
                        SDL_RenderSetLogicalSize(c->renderer, 133, 80);
                        draw_ttf(c->renderer, c == &kept ? &cache : nullptr, font.get(), 1.5, text, 3,
                                 4, colour, alpha);
                    }
                    for (int y = 0; y < 120; ++y)
                        for (int x = 0; x < 200; ++x) {
                            const SDL_Color a = own.at(x, y), b = kept.at(x, y);
                            ASSERT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b)
                                << file << " " << points << " '" << text << "' at " << x << "," << y;
                        }
                }
            }
        }
    }
}
