#include "track_picture.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>

#include "test_canvas.h"
#include "test_support.h"

namespace {

TEST(PictureHalvings, HalvesWhileTheScreenStillGetsEveryPixelItShows) {
    struct Case {
        int w, h;
        double need_w, need_h;
        int halvings;
    } cases[] = {
        {4056, 2856, 2028, 1428, 1},  // a 2028 x 1428 track at one pixel per cell
        {4056, 2856, 4056, 2856, 0},  // drawn at full size: untouched
        {4056, 2856, 4056, 1000, 0},  // both directions must fit
        {4056, 2856, 1000, 700, 2},   // zoomed out: a quarter
        {4056, 2856, 8112, 5712, 0},  // zoomed in: never enlarged here
        {8, 4, 136, 68, 0},
        {5, 5, 3, 3, 1},              // odd sizes round up: 3 x 3 still covers 3
        {4, 4, 0, 0, 2},              // nothing to show: down to one pixel
    };
    for (const Case& c : cases)
        EXPECT_EQ(picture_halvings(c.w, c.h, c.need_w, c.need_h), c.halvings)
            << c.w << "x" << c.h << " for " << c.need_w << "x" << c.need_h;
}

SurfacePtr make_surface(int w, int h, uint32_t format) {
    return SurfacePtr(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, format));
}

void put(SDL_Surface* s, int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    auto* row = static_cast<uint8_t*>(s->pixels) + y * s->pitch;
    reinterpret_cast<uint32_t*>(row)[x] = SDL_MapRGBA(s->format, r, g, b, a);
}

SDL_Color get(SDL_Surface* s, int x, int y) {
    const auto* row = static_cast<const uint8_t*>(s->pixels) + y * s->pitch;
    SDL_Color c;
    SDL_GetRGBA(reinterpret_cast<const uint32_t*>(row)[x], s->format, &c.r, &c.g, &c.b, &c.a);
    return c;
}

TEST(HalvePicture, MeansOfTwoByTwoWeightedByAlphaWithOddEdgesRepeated) {
    // 3 x 2, in a layout other than the result's: the channels are read
    // through the source's own format.
    SurfacePtr src = make_surface(3, 2, SDL_PIXELFORMAT_ABGR8888);
    put(src.get(), 0, 0, 200, 0, 0, 255);  // one red pixel among transparent ones
    put(src.get(), 1, 0, 0, 0, 0, 0);
    put(src.get(), 0, 1, 0, 0, 0, 0);
    put(src.get(), 1, 1, 0, 0, 0, 0);
    put(src.get(), 2, 0, 10, 20, 30, 255);  // the odd column: averaged with itself
    put(src.get(), 2, 1, 30, 40, 50, 255);
    SurfacePtr half = halve_picture(src.get());
    ASSERT_TRUE(half);
    EXPECT_EQ(half->format->format, static_cast<uint32_t>(SDL_PIXELFORMAT_ARGB8888));
    ASSERT_EQ(half->w, 2);
    ASSERT_EQ(half->h, 1);
    const SDL_Color a = get(half.get(), 0, 0);
    EXPECT_EQ(a.r, 200);  // transparent neighbours do not darken it
    EXPECT_EQ(a.g, 0);
    EXPECT_EQ(a.a, 64);
    const SDL_Color b = get(half.get(), 1, 0);
    EXPECT_EQ(b.r, 20);
    EXPECT_EQ(b.g, 30);
    EXPECT_EQ(b.b, 40);
    EXPECT_EQ(b.a, 255);

    SurfacePtr clear = make_surface(2, 2, SDL_PIXELFORMAT_RGBA32);
    SDL_FillRect(clear.get(), nullptr, 0);
    SurfacePtr none = halve_picture(clear.get());
    ASSERT_TRUE(none);
    const SDL_Color n = get(none.get(), 0, 0);
    EXPECT_EQ(n.r + n.g + n.b + n.a, 0);
}

TEST(HalvePicture, ReadsThreeBytePixels) {
    SurfacePtr src(SDL_CreateRGBSurfaceWithFormat(0, 2, 2, 24, SDL_PIXELFORMAT_RGB24));
    ASSERT_TRUE(src);
    SDL_FillRect(src.get(), nullptr, SDL_MapRGB(src->format, 9, 99, 199));
    SurfacePtr half = halve_picture(src.get());
    ASSERT_TRUE(half);
    const SDL_Color c = get(half.get(), 0, 0);
    EXPECT_EQ(c.r, 9);
    EXPECT_EQ(c.g, 99);
    EXPECT_EQ(c.b, 199);
    EXPECT_EQ(c.a, 255);
}

// Steps update() like the race loop's frames until a texture comes out.
TexturePtr update_until_ready(TrackPicture& pic, SDL_Renderer* r, double nw, double nh, int* w,
                              int* h, int* frames) {
    const uint32_t deadline = SDL_GetTicks() + 20000;
    *frames = 0;
    while (SDL_GetTicks() < deadline) {
        ++*frames;
        TexturePtr t = pic.update(r, nw, nh, w, h);
        if (t) return t;
        SDL_Delay(1);
    }
    return nullptr;
}

TEST(TrackPicture, ArrivesInBandsAndFollowsTheZoom) {
    TempDir dir("brumbel-picture");
    // 1024 x 1024 RGBA is 4 MB: more than one band of rows per frame.
    SurfacePtr big = make_surface(1024, 1024, SDL_PIXELFORMAT_RGBA32);
    SDL_FillRect(big.get(), nullptr, SDL_MapRGBA(big->format, 40, 160, 60, 255));
    const std::string path = dir.file("1_Big.png");
    ASSERT_EQ(IMG_SavePNG(big.get(), path.c_str()), 0);

    Canvas canvas(64, 64);
    TrackPicture pic;
    pic.start(path, 1024, 1024);
    EXPECT_TRUE(pic.pending());
    int w = 0, h = 0, frames = 0;
    TexturePtr full = update_until_ready(pic, canvas.renderer, 1024, 1024, &w, &h, &frames);
    ASSERT_TRUE(full);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 1024);
    EXPECT_GE(frames, 2);  // at least two bands, on two frames
    SDL_BlendMode mode;
    SDL_GetTextureBlendMode(full.get(), &mode);
    EXPECT_EQ(mode, SDL_BLENDMODE_NONE);  // opaque: drawn without blending
    pic.mark_shown();
    EXPECT_FALSE(pic.pending());

    // Zoomed out to a quarter: the quarter-size copy follows, the shown one
    // stays until then.
    TexturePtr quarter = update_until_ready(pic, canvas.renderer, 256, 256, &w, &h, &frames);
    ASSERT_TRUE(quarter);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 256);
    EXPECT_FALSE(pic.pending());
}

TEST(TrackPicture, ThreeBytePictureAtFullSizeKeepsItsColours) {
    // A 24-bit picture shown at full size is widened band by band as it
    // goes up; the texture holds the picture's colours, left to right.
    TempDir dir("brumbel-picture");
    SurfacePtr rgb = make_surface(700, 900, SDL_PIXELFORMAT_RGB24);
    SDL_Rect left{0, 0, 350, 900}, right{350, 0, 350, 900};
    SDL_FillRect(rgb.get(), &left, SDL_MapRGB(rgb->format, 200, 30, 10));
    SDL_FillRect(rgb.get(), &right, SDL_MapRGB(rgb->format, 10, 40, 220));
    const std::string path = dir.file("1_Rgb.png");
    ASSERT_EQ(IMG_SavePNG(rgb.get(), path.c_str()), 0);

    Canvas canvas(700, 900, SDL_PIXELFORMAT_ARGB8888);
    TrackPicture pic;
    pic.start(path, 700, 900);
    int w = 0, h = 0, frames = 0;
    TexturePtr tex = update_until_ready(pic, canvas.renderer, 700, 900, &w, &h, &frames);
    ASSERT_TRUE(tex);
    EXPECT_EQ(w, 700);
    EXPECT_EQ(h, 900);
    EXPECT_GE(frames, 2);
    SDL_RenderCopy(canvas.renderer, tex.get(), nullptr, nullptr);
    SDL_RenderPresent(canvas.renderer);
    for (int y : {0, 450, 899}) {
        const SDL_Color a = canvas.at(10, y), b = canvas.at(690, y);
        EXPECT_EQ((int)a.r * 65536 + a.g * 256 + a.b, 200 * 65536 + 30 * 256 + 10) << y;
        EXPECT_EQ((int)b.r * 65536 + b.g * 256 + b.b, 10 * 65536 + 40 * 256 + 220) << y;
    }
}

TEST(TrackPicture, AMissingOrBrokenPictureIsNotPending) {
    TempDir dir("brumbel-picture");
    const std::string bad = dir.file("bad.png");
    write_file(bad, "not a picture at all, not even a header");
    Canvas canvas(16, 16);
    TrackPicture pic;
    pic.start("", 10, 10);
    EXPECT_FALSE(pic.pending());
    testing::internal::CaptureStderr();
    pic.start(bad, 10, 10);
    int w = 0, h = 0;
    EXPECT_FALSE(pic.finish(canvas.renderer, &w, &h));
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(pic.pending());
}

}  // namespace
