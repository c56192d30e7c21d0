#include "track_picture.h"

#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "assets.h"
#include "png_rows.h"
#include "test_canvas.h"
#include "test_support.h"

namespace {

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

TEST(ResamplePicture, BlendsNeighboursAtEachNewPixelsCentre) {
    // A ramp of 0, 40, ..., 200 across six pixels drawn at four: the new
    // centres fall at 0.25, 1.75, 3.25 and 4.75 old pixels, where a linear
    // blend reads 10, 70, 130 and 190. Three-byte pixels, as decoded.
    SurfacePtr src(SDL_CreateRGBSurfaceWithFormat(0, 6, 2, 24, SDL_PIXELFORMAT_RGB24));
    ASSERT_TRUE(src);
    for (int x = 0; x < 6; ++x) {
        const SDL_Rect col{x, 0, 1, 2};
        SDL_FillRect(src.get(), &col, SDL_MapRGB(src->format, 40 * x, 7, 255 - 40 * x));
    }
    SurfacePtr out = resample_picture(src.get(), 4, 3);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->format->format, static_cast<uint32_t>(SDL_PIXELFORMAT_ARGB8888));
    ASSERT_EQ(out->w, 4);
    ASSERT_EQ(out->h, 3);
    const int want[4] = {10, 70, 130, 190};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            const SDL_Color c = get(out.get(), x, y);
            EXPECT_EQ(c.r, want[x]) << x << "," << y;
            EXPECT_EQ(c.g, 7);
            EXPECT_EQ(c.b, 255 - want[x]);
            EXPECT_EQ(c.a, 255);
        }
    // At its own size the picture is only widened to four bytes a pixel.
    SurfacePtr same = resample_picture(src.get(), 6, 2);
    ASSERT_TRUE(same);
    EXPECT_EQ(get(same.get(), 5, 1).r, 200);
    // Not a picture to resample: a paletted surface.
    SurfacePtr pal(SDL_CreateRGBSurfaceWithFormat(0, 4, 4, 8, SDL_PIXELFORMAT_INDEX8));
    EXPECT_FALSE(resample_picture(pal.get(), 2, 2));
}

TEST(ResamplePicture, LooksAsTheRendererDrawsItScaled) {
    // A busy picture (gradients and a fine pattern) at the sizes the game
    // meets: output scale 1.5 of a halved picture, a fitted window at 0.97,
    // a 2x zoom, and a third (halved first, then filtered). Drawn pixel for
    // pixel, the resampled copy must match what the renderer's linear filter
    // drew from the original (from its halved copy where the game drew that,
    // at a third: the filter alone would skip pixels there).
    SurfacePtr src = make_surface(300, 200, SDL_PIXELFORMAT_ARGB8888);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            put(src.get(), x, y, static_cast<uint8_t>(x * 255 / 299),
                static_cast<uint8_t>(((x / 3 + y / 3) % 2) * 120 + y / 2),
                static_cast<uint8_t>(255 - y), 255);
    SurfacePtr half = halve_picture(src.get());
    ASSERT_TRUE(half);
    struct Size {
        int w, h;
        SDL_Surface* drawn;  // what the renderer filtered
    } sizes[] = {{200, 133, src.get()}, {291, 194, src.get()}, {600, 400, src.get()},
                 {100, 67, half.get()}};
    for (const Size& sz : sizes) {
        SurfacePtr ours = resample_picture(src.get(), sz.w, sz.h);
        ASSERT_TRUE(ours);
        Canvas canvas(sz.w, sz.h, SDL_PIXELFORMAT_ARGB8888);
        TexturePtr tex(SDL_CreateTextureFromSurface(canvas.renderer, sz.drawn));
        SDL_SetTextureScaleMode(tex.get(), SDL_ScaleModeLinear);
        SDL_RenderCopy(canvas.renderer, tex.get(), nullptr, nullptr);
        SDL_RenderPresent(canvas.renderer);
        double sum = 0;
        for (int y = 0; y < sz.h; ++y)
            for (int x = 0; x < sz.w; ++x) {
                const SDL_Color a = get(ours.get(), x, y), b = canvas.at(x, y);
                for (int d : {a.r - b.r, a.g - b.g, a.b - b.b}) sum += d * d;
            }
        const double rmse = std::sqrt(sum / (3.0 * sz.w * sz.h));
        EXPECT_LT(rmse, 2.55) << sz.w << "x" << sz.h;  // under 1 %
    }
}

TEST(ResamplePart, EveryPartIsThatPartOfTheWhole) {
    // A busy three-byte picture (as decoded) with odd sizes, resampled to
    // sizes that enlarge, shrink a little, halve exactly, and need one and
    // two halvings first: every part, at any place (edges included), is
    // pixel for pixel the same as that part of the whole resample, also
    // when read out of the picture kept in compressed tiles (its edge tiles
    // cut short, and a reader keeping only two tiles, so they come and go).
    SurfacePtr src(SDL_CreateRGBSurfaceWithFormat(0, 301, 203, 24, SDL_PIXELFORMAT_RGB24));
    ASSERT_TRUE(src);
    for (int y = 0; y < src->h; ++y)
        for (int x = 0; x < src->w; ++x) {
            uint8_t* p = static_cast<uint8_t*>(src->pixels) + y * src->pitch + x * 3;
            p[0] = static_cast<uint8_t>(x * 255 / 300);
            p[1] = static_cast<uint8_t>(((x / 2 + y / 3) % 2) * 150 + y / 4);
            p[2] = static_cast<uint8_t>((x * 7 + y * 13) % 256);
        }
    // The same colours in four bytes without alpha (a padding byte).
    SurfacePtr padded(SDL_ConvertSurfaceFormat(src.get(), SDL_PIXELFORMAT_RGB888, 0));
    ASSERT_TRUE(padded);
    SDL_FillRect(padded.get(), nullptr, 0);  // padding 0: it must not count as alpha
    SDL_BlitSurface(src.get(), nullptr, padded.get(), nullptr);
    const std::shared_ptr<PictureSource> kept[] = {make_picture_source(src.get()),
                                                   make_picture_source(padded.get())};
    ASSERT_TRUE(kept[0] && kept[1]);
    EXPECT_EQ(kept[0]->tiles_x, (301 + PICTURE_TILE - 1) / PICTURE_TILE);
    PictureReader reader(2);
    const struct {
        int w, h;
    } sizes[] = {{602, 406}, {451, 304}, {292, 197}, {151, 102}, {100, 67}, {37, 25}};
    for (const auto& sz : sizes) {
        SurfacePtr whole = resample_picture(src.get(), sz.w, sz.h);
        ASSERT_TRUE(whole);
        SurfacePtr whole4 = resample_picture(padded.get(), sz.w, sz.h);
        ASSERT_TRUE(whole4);
        for (int y = 0; y < sz.h; ++y)
            ASSERT_EQ(std::memcmp(static_cast<uint8_t*>(whole->pixels) + y * whole->pitch,
                                  static_cast<uint8_t*>(whole4->pixels) + y * whole4->pitch,
                                  static_cast<size_t>(sz.w) * 4),
                      0)
                << sz.w << "x" << sz.h << " row " << y;
        const SDL_Rect parts[] = {{0, 0, sz.w, sz.h},
                                  {0, 0, 7, 5},
                                  {sz.w - 9, sz.h - 4, 9, 4},
                                  {sz.w / 3, sz.h / 2, sz.w / 3, 1},
                                  {sz.w / 2 + 1, 3, 1, sz.h - 3}};
        for (const SDL_Rect& r : parts) {
            for (int from = 0; from < 3; ++from) {  // decoded, kept 3 and 4 bytes a pixel
                std::vector<uint8_t> out(static_cast<size_t>(r.w) * r.h * 4);
                if (from == 0)
                    ASSERT_TRUE(resample_part(src.get(), sz.w, sz.h, r, out.data(), r.w * 4));
                else
                    ASSERT_TRUE(resample_part(*kept[from - 1], reader, sz.w, sz.h, r, out.data(),
                                              r.w * 4));
                int wrong = 0;
                for (int y = 0; y < r.h; ++y)
                    for (int x = 0; x < r.w; ++x) {
                        const uint32_t got =
                            reinterpret_cast<const uint32_t*>(out.data())[y * r.w + x];
                        const uint32_t want = reinterpret_cast<const uint32_t*>(
                            static_cast<const uint8_t*>(whole->pixels) +
                            (r.y + y) * whole->pitch)[r.x + x];
                        wrong += got != want;
                    }
                EXPECT_EQ(wrong, 0) << "source " << from << ", " << sz.w << "x" << sz.h
                                    << " part " << r.x << "," << r.y << " " << r.w << "x" << r.h;
            }
        }
    }
    std::vector<uint8_t> out(16);
    EXPECT_FALSE(resample_part(src.get(), 10, 10, SDL_Rect{8, 8, 4, 1}, out.data(), 16));
    EXPECT_FALSE(resample_part(*kept[0], reader, 10, 10, SDL_Rect{8, 8, 4, 1}, out.data(), 16));
    EXPECT_LE(reader.bytes(), 2u * PICTURE_TILE * PICTURE_TILE * 4);
}

// Steps update() like the race loop's frames until a texture comes out.
TexturePtr update_until_ready(TrackPicture& pic, SDL_Renderer* r, int* w, int* h, int* frames) {
    const uint32_t deadline = SDL_GetTicks() + 20000;
    *frames = 0;
    while (SDL_GetTicks() < deadline) {
        ++*frames;
        TexturePtr t = pic.update(r, w, h);
        if (t) return t;
        SDL_Delay(1);
    }
    return nullptr;
}

// A picture kept as it decodes, a band of rows at a time, is the picture
// decoded whole and then kept: the same size, opacity and pixels, so the
// same resampled views and overview. Pictures of another kind (a palette)
// are left to the whole decode.
TEST(KeepPngTiles, SamePixelsAsTheWholeDecode) {
    TempDir dir("brumbel-keep");
    auto busy = [](uint32_t format, int w, int h, bool see_through) {
        SurfacePtr s(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, format));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                put(s.get(), x, y, static_cast<uint8_t>(x * 255 / w),
                    static_cast<uint8_t>(((x / 3 + y / 2) % 2) * 150 + y / 3),
                    static_cast<uint8_t>((x * 7 + y * 13) % 256),
                    see_through ? static_cast<uint8_t>((x + y) % 256) : 255);
        return s;
    };
    std::vector<std::string> paths;
    const struct {
        const char* name;
        bool alpha;
    } made[] = {{"rgb.png", false}, {"rgba.png", true}};
    for (const auto& m : made) {
        SurfacePtr s = busy(SDL_PIXELFORMAT_RGBA32, 203, 131, m.alpha);
        SurfacePtr saved(m.alpha ? nullptr
                                 : SDL_ConvertSurfaceFormat(s.get(), SDL_PIXELFORMAT_RGB24, 0));
        paths.push_back(dir.file(m.name));
        ASSERT_EQ(IMG_SavePNG(saved ? saved.get() : s.get(), paths.back().c_str()), 0);
    }
    const std::string shipped = std::string(BRUMBEL_DATA_DIR) + "/tracks/7_Cinderyard.png";
    if (SDL_RWops* f = SDL_RWFromFile(shipped.c_str(), "rb")) {
        SDL_RWclose(f);
        paths.push_back(shipped);
    }
    for (const std::string& path : paths) {
        std::shared_ptr<PictureSource> kept = keep_png_tiles(path);
        SurfacePtr whole(load_picture(path));
        ASSERT_TRUE(kept && whole) << path;
        EXPECT_EQ(kept->w, whole->w);
        EXPECT_EQ(kept->h, whole->h);
        EXPECT_EQ(kept->opaque, path.find("rgba") == std::string::npos) << path;
        const int w = whole->w / 3, h = whole->h / 3;
        SurfacePtr a = resample_picture(*kept, w, h), b = resample_picture(whole.get(), w, h);
        SurfacePtr c = resample_picture(*kept, whole->w + 5, whole->h + 3);
        SurfacePtr d = resample_picture(whole.get(), whole->w + 5, whole->h + 3);
        ASSERT_TRUE(a && b && c && d);
        for (int y = 0; y < h; ++y)
            ASSERT_EQ(std::memcmp(static_cast<uint8_t*>(a->pixels) + y * a->pitch,
                                  static_cast<uint8_t*>(b->pixels) + y * b->pitch, w * 4),
                      0)
                << path << " row " << y;
        for (int y = 0; y < c->h; ++y)
            ASSERT_EQ(std::memcmp(static_cast<uint8_t*>(c->pixels) + y * c->pitch,
                                  static_cast<uint8_t*>(d->pixels) + y * d->pitch, c->w * 4),
                      0)
                << path << " enlarged, row " << y;
    }
    // A palette picture: not the plain kind, decoded whole by the picture's worker.
    SurfacePtr pal(SDL_CreateRGBSurfaceWithFormat(0, 8, 8, 8, SDL_PIXELFORMAT_INDEX8));
    ASSERT_TRUE(pal);
    const SDL_Color colours[2] = {{10, 200, 10, 255}, {200, 10, 10, 255}};
    SDL_SetPaletteColors(pal->format->palette, colours, 0, 2);
    const std::string pal_path = dir.file("palette.png");
    ASSERT_EQ(IMG_SavePNG(pal.get(), pal_path.c_str()), 0);
    EXPECT_FALSE(keep_png_tiles(pal_path));
    Canvas canvas(16, 16);
    TrackPicture pic;
    pic.start(pal_path);
    int tw = 0, th = 0, frames = 0;
    EXPECT_TRUE(update_until_ready(pic, canvas.renderer, &tw, &th, &frames));
    ASSERT_TRUE(pic.source());
    EXPECT_EQ(pic.source()->w, 8);
}


TEST(TrackPicture, KeepsThePictureAsDecodedAndASmallOverviewInBands) {
    TempDir dir("brumbel-picture");
    // 1100 x 1000 three-byte pixels: over the overview's size, and its
    // overview more than one band of rows.
    SurfacePtr rgb(SDL_CreateRGBSurfaceWithFormat(0, 1100, 1000, 24, SDL_PIXELFORMAT_RGB24));
    SDL_Rect left{0, 0, 550, 1000}, right{550, 0, 550, 1000};
    SDL_FillRect(rgb.get(), &left, SDL_MapRGB(rgb->format, 200, 30, 10));
    SDL_FillRect(rgb.get(), &right, SDL_MapRGB(rgb->format, 10, 40, 220));
    const std::string path = dir.file("1_Big.png");
    ASSERT_EQ(IMG_SavePNG(rgb.get(), path.c_str()), 0);

    Canvas canvas(64, 64, SDL_PIXELFORMAT_ARGB8888);
    TrackPicture pic;
    pic.start(path);
    EXPECT_TRUE(pic.pending());
    EXPECT_FALSE(pic.source());
    int w = 0, h = 0, frames = 0;
    TexturePtr overview = update_until_ready(pic, canvas.renderer, &w, &h, &frames);
    ASSERT_TRUE(overview);
    EXPECT_LE(static_cast<long>(w) * h, OVERVIEW_MAX_PIXELS);
    EXPECT_NEAR(static_cast<double>(w) / h, 1.1, 0.01);
    EXPECT_GE(frames, 2);  // at least two bands, on two frames
    SDL_BlendMode mode;
    SDL_GetTextureBlendMode(overview.get(), &mode);
    EXPECT_EQ(mode, SDL_BLENDMODE_NONE);  // opaque: drawn without blending
    // The picture itself, kept for the caches in its three bytes a pixel,
    // compressed (its two flat halves to almost nothing), and read back.
    ASSERT_TRUE(pic.source());
    const PictureSource& kept = *pic.source();
    EXPECT_TRUE(kept.opaque);
    EXPECT_EQ(kept.w, 1100);
    EXPECT_EQ(kept.h, 1000);
    EXPECT_EQ(SDL_BYTESPERPIXEL(kept.format), 3);
    size_t packed = 0;
    for (const std::vector<uint8_t>& t : kept.tiles) packed += t.size();
    EXPECT_LT(packed, 1100u * 1000u * 3u / 20u);
    PictureReader reader(4);
    uint8_t px[2][3];
    ASSERT_TRUE(reader.read(kept, SDL_Rect{549, 999, 2, 1}, &px[0][0], 6));
    const uint8_t want[2][3] = {{200, 30, 10}, {10, 40, 220}};
    for (int i = 0; i < 2; ++i) {
        SDL_Color c;
        Uint32 v = 0;
        std::memcpy(&v, px[i], 3);
        SDL_PixelFormat* f = SDL_AllocFormat(kept.format);
        SDL_GetRGB(v, f, &c.r, &c.g, &c.b);
        SDL_FreeFormat(f);
        EXPECT_EQ(c.r, want[i][0]);
        EXPECT_EQ(c.g, want[i][1]);
        EXPECT_EQ(c.b, want[i][2]);
    }
    pic.mark_shown();
    EXPECT_FALSE(pic.pending());

    // The overview holds the picture's colours, left to right.
    SDL_RenderCopy(canvas.renderer, overview.get(), nullptr, nullptr);
    SDL_RenderPresent(canvas.renderer);
    for (int y : {0, 32, 63}) {
        const SDL_Color a = canvas.at(5, y), b = canvas.at(58, y);
        EXPECT_EQ((int)a.r * 65536 + a.g * 256 + a.b, 200 * 65536 + 30 * 256 + 10) << y;
        EXPECT_EQ((int)b.r * 65536 + b.g * 256 + b.b, 10 * 65536 + 40 * 256 + 220) << y;
    }

    // The next track's load lets go of this picture at once.
    std::weak_ptr<const PictureSource> old = pic.source();
    pic.start("");
    EXPECT_TRUE(old.expired());
}

TEST(TrackPicture, AMissingOrBrokenPictureIsNotPending) {
    TempDir dir("brumbel-picture");
    const std::string bad = dir.file("bad.png");
    write_file(bad, "not a picture at all, not even a header");
    Canvas canvas(16, 16);
    TrackPicture pic;
    pic.start("");
    EXPECT_FALSE(pic.pending());
    testing::internal::CaptureStderr();
    pic.start(bad);
    int w = 0, h = 0;
    EXPECT_FALSE(pic.finish(canvas.renderer, &w, &h));
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(pic.pending());
    EXPECT_FALSE(pic.source());
}

}  // namespace
