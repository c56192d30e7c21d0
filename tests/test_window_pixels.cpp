// Drawing straight into the window's pixels gives what SDL's software
// renderer gives for the same drawing: copies, fades, blends, filled shapes
// and run-coded pictures, with viewports, clip rectangles and logical
// scales.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "display.h"
#include "window_pixels.h"

namespace {

// A window's software renderer, which draws straight into the window's
// pixels where it can, beside SDL's software renderer on a surface of the
// same size and format, which has no window and so always draws SDL's own
// way: the two draw the same thing and the test compares.
struct BesideSdl {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Surface* ref_surface = nullptr;
    SDL_Renderer* ref = nullptr;
    Uint32 format = SDL_PIXELFORMAT_UNKNOWN;
    BesideSdl(int w, int h) {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return;
        window = SDL_CreateWindow("beside", 0, 0, w, h, 0);
        renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
        if (!renderer) return;
        format = SDL_GetWindowPixelFormat(window);
        ref_surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, format);
        ref = ref_surface ? SDL_CreateSoftwareRenderer(ref_surface) : nullptr;
    }
    ~BesideSdl() {
        if (ref) SDL_DestroyRenderer(ref);
        if (ref_surface) SDL_FreeSurface(ref_surface);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
    }
    bool ok() const { return ref != nullptr; }
    // What r shows, as RGB888.
    std::vector<Uint32> pixels(SDL_Renderer* r) const {
        int w = 0, h = 0;
        SDL_GetRendererOutputSize(r, &w, &h);
        std::vector<Uint32> px(static_cast<size_t>(w) * h);
        SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_RGB888, px.data(), w * 4);
        return px;
    }
};

// The largest difference of a colour channel between two RGB888 pixels.
int channel_gap(Uint32 a, Uint32 b) {
    int gap = 0;
    for (int shift : {0, 8, 16})
        gap = std::max(gap, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    return gap;
}

// darken and tint_rect on a window's own pixels match the blended fill
// they stand in for, at a logical scale of 2, and leave everything outside
// the rect (and outside a clip rectangle).
TEST(WindowPixels, DarkenInPlaceMatchesABlendedFill) {
    BesideSdl b(64, 36);
    ASSERT_TRUE(b.ok()) << SDL_GetError();
    SDL_Renderer* const renderer = b.renderer;
    SDL_Renderer* const ref = b.ref;
    // Logical; 6, 4, 42 x 22 output pixels: rows of four and a rest.
    const SDL_Rect rect{3, 2, 21, 11};
    struct Case {
        SDL_Color under;
        SDL_Color tint;  // black: darken
        bool clipped;    // to the rect's left half
    };
    const Case cases[] = {{{255, 255, 255, 255}, {0, 0, 0, 128}, false},
                          {{200, 100, 40, 255}, {0, 0, 0, 1}, false},
                          {{17, 230, 99, 255}, {0, 0, 0, 185}, false},
                          {{255, 0, 255, 255}, {0, 0, 0, 254}, false},
                          {{90, 80, 70, 255}, {0, 0, 0, 255}, false},
                          {{90, 80, 70, 255}, {60, 60, 60, 200}, false},
                          {{10, 250, 130, 255}, {255, 214, 90, 77}, true},
                          {{200, 100, 40, 255}, {0, 0, 0, 150}, true}};
    for (const Case& c : cases) {
        const bool black = (c.tint.r | c.tint.g | c.tint.b) == 0;
        const SDL_Rect clip{rect.x, 0, (rect.w + 1) / 2, 18};
        std::vector<Uint32> got(64 * 36), want(64 * 36);
        for (SDL_Renderer* r : {renderer, ref}) {
            SDL_RenderSetLogicalSize(r, 32, 18);
            SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_NONE);
            SDL_SetRenderDrawColor(r, c.under.r, c.under.g, c.under.b, 255);
            SDL_RenderClear(r);
            SDL_RenderSetClipRect(r, c.clipped ? &clip : nullptr);
            if (r == ref) {
                SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
                SDL_SetRenderDrawColor(r, c.tint.r, c.tint.g, c.tint.b, c.tint.a);
                SDL_RenderFillRect(r, &rect);
            } else if (black) {
                darken(r, &rect, c.tint.a);
            } else {
                tint_rect(r, &rect, c.tint);
            }
            SDL_RenderSetClipRect(r, nullptr);
            (r == ref ? want : got) = b.pixels(r);
        }
        int changed = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_LE(channel_gap(got[i], want[i]), 1) << "pixel " << i << ", alpha " << int(c.tint.a);
            changed += got[i] != (Uint32(c.under.r) << 16 | Uint32(c.under.g) << 8 | c.under.b);
        }
        // The tinted pixels are exactly the rect's (within the clip): none outside it.
        EXPECT_EQ(changed, (c.clipped ? 22 : 42) * 22) << "alpha " << int(c.tint.a);
    }
}

// copy_opaque straight into a window's pixels gives what SDL_RenderCopy
// gives, with a viewport, a clip rectangle and parts off the window; in a
// small window, and in one large enough for the copy to be streamed.
TEST(WindowPixels, OpaqueCopyMatchesTheRenderersCopy) {
    for (const SDL_Point size : {SDL_Point{64, 36}, SDL_Point{1920, 1080}}) {
        const int w = size.x, h = size.y;
        BesideSdl b(w, h);
        ASSERT_TRUE(b.ok()) << SDL_GetError();
        SDL_Renderer* const renderer = b.renderer;
        SDL_Renderer* const ref = b.ref;
        const Uint32 format = opaque_texture_format(renderer, SDL_PIXELFORMAT_UNKNOWN);
        ASSERT_EQ(format, b.format) << "the straight copy is not taken here";
        struct Case {
            SDL_Rect viewport;  // w 0: the whole window
            SDL_Rect clip;      // w 0: none
            SDL_Rect src, dst;
        };
        const Case cases[] = {
            {{0, 0, 0, 0}, {0, 0, 0, 0}, {3, 2, 20, 10}, {5, 7, 20, 10}},
            {{32, 0, 32, 36}, {0, 0, 0, 0}, {0, 0, 24, 16}, {-5, 30, 24, 16}},  // off two edges
            {{32, 0, 32, 36}, {2, 3, 10, 8}, {1, 1, 30, 20}, {0, 0, 30, 20}},   // clipped
            {{0, 10, 40, 26}, {0, 0, 0, 0}, {10, 5, 30, 19}, {12, 9, 30, 19}},
        };
        for (const Case& c : cases) {
            std::vector<Uint32> got, want;
            for (SDL_Renderer* r : {renderer, ref}) {
                SDL_Texture* tex = SDL_CreateTexture(r, format, SDL_TEXTUREACCESS_STREAMING, 40, 24);
                ASSERT_NE(tex, nullptr) << SDL_GetError();
                std::vector<Uint32> px(40 * 24);
                for (size_t i = 0; i < px.size(); ++i) px[i] = 0xFF000000u | Uint32(i * 2654435761u >> 8);
                SDL_UpdateTexture(tex, nullptr, px.data(), 40 * 4);
                SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_NONE);
                SDL_RenderSetViewport(r, c.viewport.w ? &c.viewport : nullptr);
                SDL_SetRenderDrawColor(r, 9, 80, 200, 255);
                SDL_RenderClear(r);
                SDL_RenderSetClipRect(r, c.clip.w ? &c.clip : nullptr);
                if (r == renderer)
                    copy_opaque(r, tex, c.src, c.dst);
                else
                    SDL_RenderCopy(r, tex, &c.src, &c.dst);
                SDL_RenderSetClipRect(r, nullptr);
                SDL_RenderSetViewport(r, nullptr);
                (r == ref ? want : got) = b.pixels(r);
                SDL_DestroyTexture(tex);
            }
            int copied = 0;
            for (size_t i = 0; i < got.size(); ++i) {
                ASSERT_EQ(got[i] & 0xFFFFFF, want[i] & 0xFFFFFF)
                    << "pixel " << i % static_cast<size_t>(w) << ", " << i / static_cast<size_t>(w)
                    << " of the case at dst " << c.dst.x << ", " << c.dst.y << " in " << w << " x " << h;
                copied += (want[i] & 0xFFFFFF) != 0x0950C8;
            }
            EXPECT_GT(copied, 0);
        }
    }
}

// blend_argb gives what SDL's blended copy of the same pixels gives, with
// alpha mods, as a shadow (colour mod 0), in a viewport, clipped and partly
// off the window.
TEST(WindowPixels, BlendedSurfaceMatchesTheRenderersCopy) {
    BesideSdl b(64, 36);
    ASSERT_TRUE(b.ok()) << SDL_GetError();
    SDL_Renderer* const renderer = b.renderer;
    SDL_Renderer* const ref = b.ref;
    // 21 x 13 pixels of every alpha, odd widths for the two-pixel steps.
    SDL_Surface* pic = SDL_CreateRGBSurfaceWithFormat(0, 21, 13, 32, SDL_PIXELFORMAT_ARGB8888);
    for (int i = 0; i < 21 * 13; ++i)
        static_cast<Uint32*>(pic->pixels)[i] =
            Uint32(i * 37 % 256) << 24 | Uint32(i * 2654435761u >> 8 & 0xFFFFFF);
    SDL_Texture* tex = SDL_CreateTextureFromSurface(ref, pic);
    SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
    struct Case {
        SDL_Rect viewport, clip;  // w 0: none
        SDL_Point at;
        uint8_t mod;
        bool black;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, {0, 0, 0, 0}, {5, 7}, 255, false},
        {{0, 0, 0, 0}, {0, 0, 0, 0}, {5, 7}, 110, true},
        {{32, 0, 32, 36}, {0, 0, 0, 0}, {-6, 28}, 128, false},   // off two edges
        {{32, 0, 32, 36}, {2, 3, 10, 8}, {1, 1}, 200, true},     // clipped
        {{0, 10, 40, 26}, {0, 0, 0, 0}, {30, 20}, 77, false},
    };
    for (const Case& c : cases) {
        std::vector<Uint32> got(64 * 36), want(64 * 36);
        for (SDL_Renderer* r : {renderer, ref}) {
            SDL_RenderSetViewport(r, c.viewport.w ? &c.viewport : nullptr);
            SDL_SetRenderDrawColor(r, 30, 200, 90, 255);
            SDL_RenderClear(r);
            SDL_RenderSetClipRect(r, c.clip.w ? &c.clip : nullptr);
            const SDL_Rect dst{c.at.x, c.at.y, 21, 13};
            if (r == renderer) {
                ASSERT_TRUE(blend_argb(r, pic, dst, c.mod, c.black));
            } else {
                SDL_SetTextureColorMod(tex, c.black ? 0 : 255, c.black ? 0 : 255, c.black ? 0 : 255);
                SDL_SetTextureAlphaMod(tex, c.mod);
                SDL_RenderCopy(r, tex, nullptr, &dst);
            }
            SDL_RenderSetClipRect(r, nullptr);
            SDL_RenderSetViewport(r, nullptr);
            (r == ref ? want : got) = b.pixels(r);
        }
        int changed = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_LE(channel_gap(got[i], want[i]), 2) << "pixel " << i % 64 << ", " << i / 64 << ", mod "
                                                        << int(c.mod) << (c.black ? ", black" : "");
            changed += (want[i] & 0xFFFFFF) != 0x1EC85A;
        }
        EXPECT_GT(changed, 20);
    }
    SDL_DestroyTexture(tex);
    SDL_FreeSurface(pic);
}

// Quads and discs filled straight into the window cover what SDL's blended
// geometry covers, in the same colour, but for pixels along their edges, at
// a logical scale of 2 in a clipped viewport; nothing outside the clip.
TEST(WindowPixels, FilledShapesMatchTheRenderersGeometry) {
    BesideSdl b(128, 96);
    ASSERT_TRUE(b.ok()) << SDL_GetError();
    SDL_Renderer* const renderer = b.renderer;
    SDL_Renderer* const ref = b.ref;
    // Skid-like pieces (long, thin, turned) and a square, in logical pixels.
    const std::vector<ColourQuad> quads = {
        {{{3, 4}, {3, 6.6f}, {40, 9.1f}, {40, 6.5f}}, {25, 25, 25, 230}},
        {{{10, 30}, {12, 28}, {30, 44}, {28, 46}}, {25, 25, 25, 120}},
        {{{44, 12}, {58, 12}, {58, 26}, {44, 26}}, {200, 60, 30, 255}},
    };
    const SDL_Rect viewport{0, 0, 64, 48}, clip{2, 2, 54, 40};
    for (int shape = 0; shape < 2; ++shape) {
        std::vector<Uint32> got(128 * 96), want(128 * 96);
        for (SDL_Renderer* r : {renderer, ref}) {
            SDL_RenderSetLogicalSize(r, 64, 48);
            SDL_RenderSetViewport(r, &viewport);
            SDL_SetRenderDrawColor(r, 240, 240, 230, 255);
            SDL_RenderClear(r);
            SDL_RenderSetClipRect(r, &clip);
            SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
            if (shape == 0 && r == renderer) {
                ASSERT_TRUE(fill_quads(r, quads.data(), quads.size()));
            } else if (shape == 0) {
                std::vector<SDL_Vertex> v;
                std::vector<int> idx;
                for (const ColourQuad& q : quads) {
                    const int base = static_cast<int>(v.size());
                    for (const SDL_FPoint& p : q.p) v.push_back({p, q.c, {0, 0}});
                    for (int t : {0, 1, 2, 0, 2, 3}) idx.push_back(base + t);
                }
                SDL_RenderGeometry(r, nullptr, v.data(), int(v.size()), idx.data(), int(idx.size()));
            } else if (r == renderer) {
                ASSERT_TRUE(fill_disc(r, 30.3f, 20.6f, 9.0f, {230, 60, 60, 200}));
            } else {
                // The reference: a fine fan, close to a true circle.
                std::vector<SDL_Vertex> v{{{30.3f, 20.6f}, {230, 60, 60, 200}, {0, 0}}};
                std::vector<int> idx;
                for (int k = 0; k < 256; ++k) {
                    const float a = float(2 * M_PI * k / 256);
                    v.push_back({{30.3f + 9 * std::cos(a), 20.6f + 9 * std::sin(a)}, {230, 60, 60, 200}, {0, 0}});
                    idx.insert(idx.end(), {0, k + 1, (k + 1) % 256 + 1});
                }
                SDL_RenderGeometry(r, nullptr, v.data(), int(v.size()), idx.data(), int(idx.size()));
            }
            SDL_RenderSetClipRect(r, nullptr);
            (r == ref ? want : got) = b.pixels(r);
        }
        int covered = 0, differ = 0;
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 128; ++x) {
                const Uint32 g = got[y * 128 + x] & 0xFFFFFF, w = want[y * 128 + x] & 0xFFFFFF;
                const bool inside_clip = x >= 4 && x < 112 && y >= 4 && y < 84;
                if (!inside_clip) {
                    ASSERT_EQ(g, 0xF0F0E6u) << "drawn outside the clip at " << x << ", " << y;
                }
                covered += w != 0xF0F0E6u;
                int d = 0;
                for (int sh : {0, 8, 16}) d = std::max(d, std::abs(int(g >> sh & 0xFF) - int(w >> sh & 0xFF)));
                differ += d > 2;
            }
        EXPECT_GT(covered, 300) << "shape " << shape;
        EXPECT_LT(differ, covered / 12) << "shape " << shape << ": " << differ << " of " << covered;
    }
}

// A picture of a few colours laid over the window as runs looks as SDL's
// blended copy of it does, at a logical scale of 2, with alpha mods and
// under a clip rectangle.
TEST(WindowPixels, RunPictureBlendsAsTheRenderersCopy) {
    BesideSdl b(64, 36);
    ASSERT_TRUE(b.ok()) << SDL_GetError();
    SDL_Renderer* const renderer = b.renderer;
    SDL_Renderer* const ref = b.ref;
    // 20 x 12 output pixels of four colours, one of them clear, in uneven runs.
    SDL_Surface* pic = SDL_CreateRGBSurfaceWithFormat(0, 20, 12, 32, SDL_PIXELFORMAT_ARGB8888);
    const SDL_Color colours[] = {{0, 0, 0, 110}, {150, 155, 170, 200}, {240, 242, 250, 255}, {9, 9, 9, 0}};
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x) {
            const SDL_Color& c = colours[(x * x + 3 * y) / 7 % 4];
            static_cast<Uint32*>(pic->pixels)[y * 20 + x] = SDL_MapRGBA(pic->format, c.r, c.g, c.b, c.a);
        }
    const RunPicture runs = run_picture(pic);
    ASSERT_EQ(runs.colours.size(), 4u);
    ASSERT_LT(runs.runs.size(), 20u * 12u);
    SDL_Texture* tex = SDL_CreateTextureFromSurface(ref, pic);
    SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
    const SDL_Rect rect{3, 2, 10, 6};  // logical
    for (Uint8 mod : {Uint8{255}, Uint8{128}, Uint8{77}}) {
        std::vector<Uint32> got(64 * 36), want(64 * 36);
        for (SDL_Renderer* r : {renderer, ref}) {
            SDL_RenderSetLogicalSize(r, 32, 18);
            SDL_SetRenderDrawColor(r, 30, 200, 90, 255);
            SDL_RenderClear(r);
            // The last alpha also under a clip rectangle cutting the picture.
            const SDL_Rect clip{5, 3, 6, 4};
            if (mod == 77) SDL_RenderSetClipRect(r, &clip);
            if (r == renderer) {
                ASSERT_TRUE(blend_runs(r, rect, runs, mod));
            } else {
                SDL_SetTextureAlphaMod(tex, mod);
                SDL_RenderCopy(r, tex, nullptr, &rect);
            }
            SDL_RenderSetClipRect(r, nullptr);
            (r == ref ? want : got) = b.pixels(r);
        }
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_LE(channel_gap(got[i], want[i]), 2) << "pixel " << i % 64 << ", " << i / 64 << ", mod " << int(mod);
    }
    // Drawn at another size than it was made for, it is left to the renderer.
    EXPECT_FALSE(blend_runs(renderer, SDL_Rect{0, 0, 20, 12}, runs, 255));
    SDL_DestroyTexture(tex);
    SDL_FreeSurface(pic);
}

}  // namespace
