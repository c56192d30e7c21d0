/*
 * Checks the ghost pictures from the pixel level up to a drawn race frame. The first tests build
 * small surfaces in memory, run a transform and compare raw bytes. The next ones make textures,
 * copy them to a canvas and read the canvas back. The tuning tests go from single key calls to a
 * run of the screen fed through SDL's event queue. The last test draws a viewport and counts
 * coloured pixels, so it depends on race globals that it has to put back afterwards.
 */
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ghost.h"
#include "render.h"
#include "test_canvas.h"
#include "track.h"

namespace {

// RGBA32 names the byte order in memory, R first on either endianness, which is what lets px and
// set address channels by index. The fill makes the surface transparent black, so a test sets just
// the pixels it cares about.
SurfacePtr rgba_surface(int w, int h) {
    SurfacePtr s(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32));
    SDL_FillRect(s.get(), nullptr, 0);
    return s;
}

// Steps by pitch because a row may be padded beyond w * 4 bytes. There is no bounds check, and the
// format must have 4 bytes per pixel.
uint8_t* px(SDL_Surface* s, int x, int y) {
    return static_cast<uint8_t*>(s->pixels) + y * s->pitch + x * 4;
}

// Stores the bytes directly, without blending or colour mapping, so a colour under alpha 0 can be
// written as given.
void set(SDL_Surface* s, int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    uint8_t* p = px(s, x, y);
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = a;
}

::testing::AssertionResult pixel_is(SDL_Surface* s, int x, int y, int r, int g, int b, int a) {
    // Returning an AssertionResult lets EXPECT_TRUE print the position with both colours. The int
    // casts below keep the channels from being printed as characters.
    const uint8_t* p = px(s, x, y);
    if (p[0] == r && p[1] == g && p[2] == b && p[3] == a) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "(" << x << "," << y << ") is (" << int(p[0]) << "," << int(p[1]) << ","
           << int(p[2]) << "," << int(p[3]) << "), want (" << r << "," << g << "," << b << ","
           << a << ")";
}

// The three colour channels differ, so swapped channels would show. The expected pixels take their
// alpha from the picture, not from the 255 here.
constexpr SDL_Color OUT{118, 0, 3, 255};

}  // namespace

TEST(GhostTransform, TransparentPictureIsUnchangedAndInputUntouched) {
    SurfacePtr pic = rgba_surface(6, 4);
    set(pic.get(), 2, 1, 10, 20, 30, 0);  // colour under zero alpha stays as it is
    // K = 35 is far wider than this 6 x 4 picture, yet nothing is outlined: with alpha 0
    // everywhere no pixel counts as inside.
    SurfacePtr out(ghost_transform(pic.get(), 35, OUT));
    ASSERT_TRUE(out);
    // Format and size are asserted before the comparison, since px reads 4 bytes per pixel and the
    // loop walks 6 x 4 of them.
    ASSERT_EQ(out->format->format, SDL_PIXELFORMAT_RGBA32);
    ASSERT_EQ(out->w, 6);
    ASSERT_EQ(out->h, 4);
    // Compared row by row over the 24 pixel bytes, as the two surfaces need not share a pitch and
    // padding bytes mean nothing.
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(std::memcmp(px(out.get(), 0, y), px(pic.get(), 0, y), 6 * 4), 0) << "row " << y;
    EXPECT_EQ(ghost_transform(nullptr, 35, OUT), nullptr);
}

TEST(GhostTransform, SinglePixelOutlinedFromK2) {
    SurfacePtr pic = rgba_surface(1, 1);
    set(pic.get(), 0, 0, 100, 150, 200, 255);
    // grey = 0.299 * 100 + 0.587 * 150 + 0.114 * 200 + 40 = 180.75 -> 180
    struct Case {
        int K;
        int r, g, b;
    } cases[] = {{0, 180, 180, 180}, {1, 180, 180, 180}, {2, 118, 0, 3}, {200, 118, 0, 3}};
    // The lone pixel lies at distance 1, because what is beyond the picture's edge is outside. The
    // band takes distances below K: 1 < 1 fails and leaves grey, 1 < 2 gives the outline. K = 200
    // shows that a band wider than the picture works too.
    for (const Case& k : cases) {
        SurfacePtr out(ghost_transform(pic.get(), k.K, OUT));
        ASSERT_TRUE(out);
        EXPECT_TRUE(pixel_is(out.get(), 0, 0, k.r, k.g, k.b, 255)) << "K " << k.K;
    }
    EXPECT_TRUE(pixel_is(pic.get(), 0, 0, 100, 150, 200, 255));  // input unchanged
}

TEST(GhostTransform, BandFollowsChamferDistanceAndKeepsAlpha) {
    // A 7 x 7 block inside a transparent 9 x 9 picture: distances 1 on its rim,
    // 2 on the next ring, 3 and 4 towards the centre.
    SurfacePtr pic = rgba_surface(9, 9);
    for (int y = 1; y < 8; ++y)
        for (int x = 1; x < 8; ++x) set(pic.get(), x, y, 255, 255, 255, 200);
    set(pic.get(), 0, 0, 0, 0, 0, 1);  // alpha 1 still counts as inside
    // K = 2 outlines the rim at distance 1 alone. The colour is replaced while the alpha stays,
    // 200 on the block and 1 on the corner pixel.
    SurfacePtr out(ghost_transform(pic.get(), 2, OUT));
    ASSERT_TRUE(out);
    EXPECT_TRUE(pixel_is(out.get(), 1, 1, 118, 0, 3, 200));
    EXPECT_TRUE(pixel_is(out.get(), 4, 1, 118, 0, 3, 200));
    EXPECT_TRUE(pixel_is(out.get(), 7, 5, 118, 0, 3, 200));
    // White comes to 255 + 40 = 295 and is held at 255; without the limit the byte would wrap to
    // 39.
    EXPECT_TRUE(pixel_is(out.get(), 2, 2, 255, 255, 255, 200));  // distance 2: not < 2
    EXPECT_TRUE(pixel_is(out.get(), 4, 4, 255, 255, 255, 200));
    EXPECT_TRUE(pixel_is(out.get(), 0, 0, 118, 0, 3, 1));
    EXPECT_TRUE(pixel_is(out.get(), 8, 8, 0, 0, 0, 0));

    SurfacePtr wide(ghost_transform(pic.get(), 4, OUT));  // rings 1..3 outlined, centre (4) not
    // Pixel (3, 3) is three steps from the transparent column at x = 0, and 3 < 4 puts it in the
    // band.
    EXPECT_TRUE(pixel_is(wide.get(), 3, 3, 118, 0, 3, 200));
    EXPECT_TRUE(pixel_is(wide.get(), 4, 4, 255, 255, 255, 200));
    // No distance is below 0, so K = 0 turns the outline off and leaves the grey picture.
    SurfacePtr none(ghost_transform(pic.get(), 0, OUT));
    for (int y = 1; y < 8; ++y)
        for (int x = 1; x < 8; ++x) EXPECT_TRUE(pixel_is(none.get(), x, y, 255, 255, 255, 200));
}

TEST(GhostTransform, ConvertsOtherFormats) {
    // On a little-endian host ARGB8888 lies in memory as B, G, R, A. Read as RGBA without
    // converting, this blue would pass for red and give 0.299 * 255 + 40 = 116 instead of 69.
    SurfacePtr pic(SDL_CreateRGBSurfaceWithFormat(0, 2, 1, 32, SDL_PIXELFORMAT_ARGB8888));
    SDL_FillRect(pic.get(), nullptr, SDL_MapRGBA(pic->format, 0, 0, 255, 255));
    SurfacePtr out(ghost_transform(pic.get(), 1, OUT));
    ASSERT_TRUE(out);
    // 0.114 * 255 + 40 = 69.07 -> 69
    EXPECT_TRUE(pixel_is(out.get(), 0, 0, 69, 69, 69, 255));
}

TEST(GhostTransform, PaleBodyWithALightRimKeepsAlpha) {
    // A 40 x 3 strip: transparent at x = 0, red at alpha 200 elsewhere. A rim
    // of K = 2 takes the pixels at distance 1 from the outside (the picture's
    // border counts as outside); the middle row is the red mixed 60 % of the
    // way towards the pale colour.
    SurfacePtr pic = rgba_surface(40, 3);
    // SDL_FillRect overwrites without blending, so alpha 200 is stored as it is, and the hole
    // below really becomes transparent.
    SDL_FillRect(pic.get(), nullptr, SDL_MapRGBA(pic->format, 220, 70, 70, 200));
    const SDL_Rect hole{0, 0, 1, 3};
    SDL_FillRect(pic.get(), &hole, SDL_MapRGBA(pic->format, 0, 0, 0, 0));
    SurfacePtr pale(ghost_pale_transform(pic.get(), 2));
    ASSERT_TRUE(pale);
    EXPECT_TRUE(pixel_is(pale.get(), 0, 1, 0, 0, 0, 0));
    EXPECT_TRUE(pixel_is(pale.get(), 1, 0, 245, 250, 255, 200));  // next to the outside
    // The middle row is at distance 2 from the top and bottom borders, and 2 < 2 fails, so it is
    // body. The red keeps 40 %, which is 88, 28 and 28; the pale colour adds the remaining 142,
    // 145 and 151.
    EXPECT_TRUE(pixel_is(pale.get(), 20, 1, 230, 173, 179, 200));
    EXPECT_TRUE(pixel_is(pic.get(), 20, 1, 220, 70, 70, 200));     // the input is untouched
    EXPECT_EQ(ghost_pale_transform(nullptr, 2), nullptr);
}

TEST(Silhouette, ThresholdDecidesOpacity) {
    Canvas c(8, 8);
    SurfacePtr pic = rgba_surface(3, 1);
    set(pic.get(), 0, 0, 255, 0, 0, 1);
    set(pic.get(), 1, 0, 0, 255, 0, 128);
    set(pic.get(), 2, 0, 0, 0, 255, 0);
    // A pixel becomes opaque black when its alpha is above the threshold, else fully transparent.
    // The alphas here are 1, 128 and 0: threshold 1 drops the first, and 128 drops the second as
    // well because equal is not above.
    struct Case {
        int threshold;
        int want[3];
    } cases[] = {{0, {255, 255, 0}}, {1, {0, 255, 0}}, {128, {0, 0, 0}}};
    for (const Case& k : cases) {
        TexturePtr tex = make_silhouette_texture(c.renderer, pic.get(), k.threshold);
        ASSERT_TRUE(tex);
        // With blending off the copy writes the texture's own alpha to the canvas. With blending
        // on, transparent pixels would leave the grey 50 of the clear in place.
        SDL_SetTextureBlendMode(tex.get(), SDL_BLENDMODE_NONE);
        SDL_SetRenderDrawColor(c.renderer, 50, 50, 50, 50);
        SDL_RenderClear(c.renderer);
        // The target has the texture's size, so no scaling mixes neighbouring pixels.
        const SDL_Rect dst{0, 0, 3, 1};
        SDL_RenderCopy(c.renderer, tex.get(), nullptr, &dst);
        for (int x = 0; x < 3; ++x)
            EXPECT_TRUE(pixel_is(c.surface.get(), x, 0, 0, 0, 0, k.want[x]))
                << "threshold " << k.threshold;
    }
    EXPECT_FALSE(make_silhouette_texture(c.renderer, nullptr, 0));
}

TEST(DrawFitted, KeepsAspectAndCentres) {
    Canvas c(120, 120);
    SurfacePtr pic = rgba_surface(20, 40);
    SDL_FillRect(pic.get(), nullptr, SDL_MapRGBA(pic->format, 255, 255, 255, 255));
    TexturePtr tex(SDL_CreateTextureFromSurface(c.renderer, pic.get()));
    // Box 100 x 100 at (10, 10): factor 2.5, drawn 50 x 100 at (35, 10).
    SDL_FillRect(c.surface.get(), nullptr, 0);
    draw_fitted(c.renderer, tex.get(), SDL_Rect{10, 10, 100, 100});
    // The probes sit on both sides of the edges: columns 35 to 84 are drawn, 34 and 85 are not;
    // row 109 is the last one and row 9 lies above the box.
    EXPECT_TRUE(pixel_is(c.surface.get(), 34, 50, 0, 0, 0, 0));
    EXPECT_TRUE(pixel_is(c.surface.get(), 35, 50, 255, 255, 255, 255));
    EXPECT_TRUE(pixel_is(c.surface.get(), 84, 109, 255, 255, 255, 255));
    EXPECT_TRUE(pixel_is(c.surface.get(), 85, 50, 0, 0, 0, 0));
    EXPECT_TRUE(pixel_is(c.surface.get(), 60, 9, 0, 0, 0, 0));
    // A wide box: height limits. Box 100 x 20 at (0, 0): factor 0.5, 10 x 20 at (45, 0).
    SDL_FillRect(c.surface.get(), nullptr, 0);
    draw_fitted(c.renderer, tex.get(), SDL_Rect{0, 0, 100, 20});
    // The 10 columns run from 45 to 54, centred by (100 - 10) / 2 = 45, and row 19 is the last.
    EXPECT_TRUE(pixel_is(c.surface.get(), 44, 10, 0, 0, 0, 0));
    EXPECT_TRUE(pixel_is(c.surface.get(), 45, 10, 255, 255, 255, 255));
    EXPECT_TRUE(pixel_is(c.surface.get(), 54, 19, 255, 255, 255, 255));
    EXPECT_TRUE(pixel_is(c.surface.get(), 55, 10, 0, 0, 0, 0));
    draw_fitted(c.renderer, nullptr, SDL_Rect{0, 0, 100, 100});  // accepted, draws nothing
}

TEST(GhostTexture, LoadsOutlinesAndDownscalesLikeACarSprite) {
    Canvas c(1280, 720);
    EXPECT_FALSE(ghost_make_texture(c.renderer, "no/such/picture.png", GHOST_OUTLINE_BLUE));

    // An opaque 80 x 160 picture: the 35-pixel band covers all but a 10 x 90
    // core, which stays grey through the downscale to 22 x 44.
    SurfacePtr pic = rgba_surface(80, 160);
    SDL_FillRect(pic.get(), nullptr, SDL_MapRGBA(pic->format, 0, 0, 0, 255));
    // ghost_make_texture takes a path, so the picture has to pass through a real PNG in the build
    // directory.
    const std::string path = std::string(BRUMBEL_BINARY_DIR) + "/test_ghost_car.png";
    ASSERT_EQ(IMG_SavePNG(pic.get(), path.c_str()), 0) << IMG_GetError();
    TexturePtr tex = ghost_make_texture(c.renderer, path.c_str(), GHOST_OUTLINE_BLUE);
    // Removed before the ASSERT below, because a failed ASSERT leaves the test at once and the
    // file would stay behind.
    std::remove(path.c_str());
    ASSERT_TRUE(tex);
    int w = 0, h = 0;
    SDL_QueryTexture(tex.get(), nullptr, nullptr, &w, &h);
    // Both sides shrink by the same factor: 80 * 0.275 = 22 and 160 * 0.275 = 44.
    EXPECT_EQ(w, 22);
    EXPECT_EQ(h, 44);
    SDL_SetTextureBlendMode(tex.get(), SDL_BLENDMODE_NONE);
    const SDL_Rect dst{0, 0, 22, 44};
    SDL_RenderCopy(c.renderer, tex.get(), nullptr, &dst);
    // From the edge in: the light rim (12 source pixels), the outline band,
    // the grey core.
    EXPECT_TRUE(pixel_is(c.surface.get(), 0, 0, 245, 250, 255, 255));
    // One drawn pixel covers about 3.6 source pixels. Column 5 has its centre near source column
    // 20, past the 12-pixel rim but within the band of 35; column 11 lands near 42, inside the
    // core that spans 35 to 44.
    EXPECT_TRUE(pixel_is(c.surface.get(), 5, 22, 2, 25, 152, 255));
    EXPECT_TRUE(pixel_is(c.surface.get(), 11, 22, 40, 40, 40, 255));  // grey of black is 40
}

TEST(GhostTuning, KeysStayInRangeAndReportOnlyRealChanges) {
    GhostTuning t;
    EXPECT_EQ(t.K, 35);
    EXPECT_EQ(t.threshold, 0);
    EXPECT_EQ(ghost_tuning_key(t, SDLK_DOWN), GhostTuningChange::none);  // already 0
    EXPECT_EQ(t.threshold, 0);
    EXPECT_EQ(ghost_tuning_key(t, SDLK_UP), GhostTuningChange::threshold);
    EXPECT_EQ(t.threshold, 4);
    // Each press adds 4 and the sum is held at 255: after 252 comes 255, not 256. From there Down
    // gives 251, so the values no longer are multiples of 4.
    for (int i = 0; i < 100; ++i) ghost_tuning_key(t, SDLK_UP);
    EXPECT_EQ(t.threshold, 255);
    EXPECT_EQ(ghost_tuning_key(t, SDLK_UP), GhostTuningChange::none);
    EXPECT_EQ(ghost_tuning_key(t, SDLK_DOWN), GhostTuningChange::threshold);
    EXPECT_EQ(t.threshold, 251);

    EXPECT_EQ(ghost_tuning_key(t, SDLK_LEFT), GhostTuningChange::outline);
    EXPECT_EQ(t.K, 34);
    // K moves by 1 and stops at 200 and at 0. The loops press more often than the range is wide,
    // and a press at the limit reports none.
    for (int i = 0; i < 300; ++i) ghost_tuning_key(t, SDLK_RIGHT);
    EXPECT_EQ(t.K, 200);
    EXPECT_EQ(ghost_tuning_key(t, SDLK_RIGHT), GhostTuningChange::none);
    for (int i = 0; i < 300; ++i) ghost_tuning_key(t, SDLK_LEFT);
    EXPECT_EQ(t.K, 0);
    EXPECT_EQ(ghost_tuning_key(t, SDLK_LEFT), GhostTuningChange::none);

    EXPECT_EQ(ghost_tuning_key(t, SDLK_a), GhostTuningChange::mode);
    EXPECT_TRUE(t.silhouettes);
    ghost_tuning_key(t, SDLK_a);
    EXPECT_FALSE(t.silhouettes);
    EXPECT_EQ(ghost_tuning_key(t, SDLK_q), GhostTuningChange::none);
}

namespace {

// SDL_PushEvent copies the event into the queue, so the local may go out of scope. The zeroed
// struct leaves modifiers and the other fields at 0.
void push_key(SDL_Keycode key) {
    SDL_Event ev{};
    ev.type = SDL_KEYDOWN;
    ev.key.keysym.sym = key;
    SDL_PushEvent(&ev);
}

}  // namespace

TEST(TuningScreen, PrintsChangesAndEndsOnEscapeOrClose) {
    // The hint must be set before SDL_Init, which picks the driver. An environment variable can
    // override it, hence the check of the driver's name below.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "dummy");
    SDL_Window* window = SDL_CreateWindow("ghost", 0, 0, 640, 360, 0);
    ASSERT_TRUE(window) << SDL_GetError();
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    ASSERT_TRUE(renderer) << SDL_GetError();
    // The window is half the logical size, so drawing in 1280 x 720 coordinates is scaled down to
    // fit.
    SDL_RenderSetLogicalSize(renderer, 1280, 720);

    // Left after Right is a real change; Down at threshold 0 is not and prints nothing.
    push_key(SDLK_RIGHT);
    // The keys are queued in advance and the screen reads them in this order. Escape must come
    // last, or the run would not end by itself.
    push_key(SDLK_LEFT);
    push_key(SDLK_DOWN);
    push_key(SDLK_UP);
    push_key(SDLK_a);
    push_key(SDLK_ESCAPE);
    ::testing::internal::CaptureStdout();
    const int escaped = run_test_ghost(window, renderer);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(escaped, 1);
    // The first two lines are the starting values. Right and Left then print 36 and 35, Up prints
    // 4, and the switch to silhouettes prints no line.
    EXPECT_EQ(out,
              "outline K = 35 px\n"
              "alpha threshold = 0 (alpha <= 0 is transparent)\n"
              "outline K = 36 px\n"
              "outline K = 35 px\n"
              "alpha threshold = 4 (alpha <= 4 is transparent)\n");

    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    ::testing::internal::CaptureStdout();
    // Closing the window returns 0 where Escape returned 1. The output is captured again just to
    // keep it out of the test log.
    EXPECT_EQ(run_test_ghost(window, renderer), 0);
    ::testing::internal::GetCapturedStdout();

    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
}

// ---------------------------------------------------------------------------
// The ghost in a race

namespace {

// Copies the drawing globals when constructed and writes them back when destroyed, so later tests
// see the old values even if an ASSERT returns early. Declare it before changing the globals.
struct RaceGlobals {
    int ppc = PIXELS_PER_CELL, zoom = ZOOM_LEVEL;
    bool fancy = fancy_ghost;
    ~RaceGlobals() {
        PIXELS_PER_CELL = ppc;
        ZOOM_LEVEL = zoom;
        fancy_ghost = fancy;
    }
};

}  // namespace

TEST(GhostLook, NeverLooksLikeACarAndLiesUnderTheCars) {
    RaceGlobals globals;
    PIXELS_PER_CELL = 1;
    ZOOM_LEVEL = 4;  // the chase camera's zoom
    Canvas c(400, 300);
    ASSERT_NE(c.renderer, nullptr);
    const std::string red_art = std::string(BRUMBEL_DATA_DIR) + "/art/red4.png";
    const std::string blue_art = std::string(BRUMBEL_DATA_DIR) + "/art/blue4.png";
    PlayerLook look, other_look;
    look.car_tex = load_car_texture(c.renderer, red_art.c_str());
    look.ghost_tex = ghost_make_texture(c.renderer, red_art.c_str(), GHOST_OUTLINE_RED);
    look.ghost_pale_tex = ghost_make_pale_texture(c.renderer, red_art.c_str());
    other_look.car_tex = load_car_texture(c.renderer, blue_art.c_str());
    ASSERT_TRUE(look.car_tex && look.ghost_tex && look.ghost_pale_tex && other_look.car_tex);
    look.rect = {0, 0, 400, 300};

    // A road of 200 x 150 cells fills the canvas at 2 pixels per cell.
    Track t;
    t.width = 200;
    t.height = 150;
    t.cells.assign(static_cast<size_t>(t.width) * t.height, '.');
    SurfacePtr raster = build_track_raster(t, 1);
    TexturePtr pic = track_texture_from_raster(c.renderer, raster.get());
    ASSERT_TRUE(pic);
    PlayerView view, other_view;
    // The camera looks at cell (100, 75), which at 2 pixels per cell is the canvas centre (200,
    // 150). A car at spot is drawn there; one at away lands near (40, 40), well outside the
    // counted area.
    view.cam_valid = true;
    view.cam_x = 100;
    view.cam_y = 75;
    CarState spot, away;
    spot.x = 100;
    spot.y = 75;
    away.x = 20;
    away.y = 20;

    // The pixels of a car or ghost drawn at the spot, heading right.
    auto draw = [&](const CarState& car, const CarState* ghost, bool with_other) {
        // Only the size of this rect tells a frame with the blue car from one without it; the
        // car's state is passed as spot either way.
        other_look.rect = with_other ? SDL_Rect{0, 0, 1, 1} : SDL_Rect{0, 0, 0, 0};
        c.clear(0, 0, 0);
        render_viewport(c.renderer, pic.get(), raster->w, raster->h, t, view, look, car,
                        other_view, other_look, spot, ghost);
        // The renderer may hold back its drawing commands; presenting carries them out before the
        // pixels are read.
        SDL_RenderPresent(c.renderer);
        struct Seen {
            int red = 0;       // pixels clearly the red car's
            int light = 0;     // pixels much lighter than the road
        } seen;
        for (int y = 150 - 14; y <= 150 + 14; ++y) {
            for (int x = 200 - 28; x <= 200 + 28; ++x) {
                const SDL_Color p = c.at(x, y);
                // Red has to beat green by more than 60, so neither grey nor the light rim (245,
                // 250, 255) counts as the car.
                if (p.r > 120 && p.r > p.g + 60) ++seen.red;
                if (p.r > 130 && p.g > 130 && p.b > 130) ++seen.light;
            }
        }
        return seen;
    };
    const auto car = draw(spot, nullptr, false);
    // Makes sure the reference car is really visible. Otherwise the limit car.red / 10 below would
    // be close to 0 and say nothing about the ghost.
    EXPECT_GT(car.red, 200);
    for (bool fancy : {false, true}) {
        fancy_ghost = fancy;
        // The red car is moved away, so what is counted at the spot belongs to the ghost.
        const auto ghost = draw(away, &spot, false);
        // Not the car's red anywhere, and a light rim round it.
        EXPECT_LT(ghost.red, car.red / 10) << "fancy " << fancy;
        EXPECT_GT(ghost.light, 40) << "fancy " << fancy;
        // The blue car at the same spot is drawn over the ghost.
        draw(away, &spot, true);
        // The blue car must win at the centre pixel. A grey ghost pixel has equal channels and
        // could not put blue 40 above red.
        const SDL_Color mid = c.at(200, 150);
        EXPECT_GT(mid.b, mid.r + 40) << "fancy " << fancy;
    }
}
