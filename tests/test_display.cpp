// The shared renderer: SDL's software renderer stands in for an OpenGL
// driver that rasterises on the processor, the user's choice of driver
// stays, and paced presents keep an even rhythm.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <cmath>
#include <vector>

#include "display.h"
#include "test_support.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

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

TEST(Display, TellsProcessorRasterisersFromGpuDrivers) {
    const struct {
        const char* name;
        bool processor;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Mesa X11 Software Rasterizer", true},
        {"SWR (LLVM 10.0.0, 256 bits)", true},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_processor_gl(c.name), c.processor) << c.name;
}

TEST(Display, GpuDeviceNodesAreFound) {
    const struct {
        const char* node;  // made under a fresh /dev stand-in; empty: nothing
        bool gpu;
    } cases[] = {
        {"", false},
        {"dri/by-path/pci-0000:00:02.0-render", false},
        {"dri/renderD128", true},
        {"dri/card0", true},
        {"nvidiactl", true},
    };
    for (const auto& c : cases) {
        TempDir dev{"brumbel-dev"};
        if (*c.node) {
            const fs::path node = dev.path / c.node;
            fs::create_directories(node.parent_path());
            write_file(node, "");
        }
        EXPECT_EQ(gpu_device_present(dev.path.string()), c.gpu) << c.node;
    }
}

TEST(Display, PacedPresentsKeepTheirRhythmAndRestartItWhenLate) {
    const Clock::time_point t0{};
    const milliseconds period{16};
    // Ready early: shown when due, the next due one period later.
    PresentSlot s = present_slot(t0 + milliseconds(5), t0 + milliseconds(16), period);
    EXPECT_EQ(s.show_at, t0 + milliseconds(16));
    EXPECT_EQ(s.next, t0 + milliseconds(32));
    // Ready late: shown at once, and the rhythm starts from there instead of
    // rushing the next frame out to catch up.
    s = present_slot(t0 + milliseconds(40), t0 + milliseconds(32), period);
    EXPECT_EQ(s.show_at, t0 + milliseconds(40));
    EXPECT_EQ(s.next, t0 + milliseconds(56));
    // Ready exactly when due counts as late by nothing: no wait.
    s = present_slot(t0 + milliseconds(56), t0 + milliseconds(56), period);
    EXPECT_EQ(s.show_at, t0 + milliseconds(56));
    EXPECT_EQ(s.next, t0 + milliseconds(72));
}

TEST(Display, PresentWaitWakesEarlyByTheLatenessSeenLately) {
    using std::chrono::microseconds;
    PresentTiming t;
    // Quiet machine: half a millisecond of spin at least.
    EXPECT_EQ(wake_slack(t), microseconds(500));
    // A wake-up 2 ms late makes the next waits end 2.5 ms early ...
    note_wake(t, milliseconds(2));
    EXPECT_EQ(wake_slack(t), microseconds(2500));
    // ... a smaller lateness does not lower that at once ...
    note_wake(t, microseconds(100));
    EXPECT_GT(wake_slack(t), microseconds(2400));
    // ... but twenty calm seconds let it fade back to the floor.
    for (int i = 0; i < 60 * 20; ++i) note_wake(t, microseconds(0));
    EXPECT_LT(wake_slack(t), microseconds(600));
    // Never more than 4 ms of spin, however late a wake-up was.
    note_wake(t, milliseconds(30));
    EXPECT_EQ(wake_slack(t), microseconds(4000));

    // The present cost is smoothed, and a stall of the X server does not
    // make every later frame start a whole period early.
    PresentTiming p;
    for (int i = 0; i < 64; ++i) note_present(p, milliseconds(2));
    using Ms = std::chrono::duration<double, std::milli>;
    EXPECT_NEAR(Ms(p.present_cost).count(), 2.0, 0.05);
    note_present(p, milliseconds(500));
    EXPECT_LT(p.present_cost, milliseconds(3));
}

// darken on a window's own pixels matches the blended fill it stands in
// for, at a logical scale of 2, and leaves everything outside its rect.
TEST(Display, DarkenInPlaceMatchesABlendedFill) {
    BesideSdl b(64, 36);
    ASSERT_TRUE(b.ok()) << SDL_GetError();
    SDL_Renderer* const renderer = b.renderer;
    SDL_Renderer* const ref = b.ref;
    // Logical; 6, 4, 42 x 22 output pixels: rows of four and a rest.
    const SDL_Rect rect{3, 2, 21, 11};
    struct Case {
        SDL_Color under;
        uint8_t alpha;
    };
    const Case cases[] = {{{255, 255, 255, 255}, 128},
                          {{200, 100, 40, 255}, 1},
                          {{17, 230, 99, 255}, 185},
                          {{255, 0, 255, 255}, 254},
                          {{90, 80, 70, 255}, 255}};
    for (const Case& c : cases) {
        std::vector<Uint32> got(64 * 36), want(64 * 36);
        for (SDL_Renderer* r : {renderer, ref}) {
            SDL_RenderSetLogicalSize(r, 32, 18);
            SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_NONE);
            SDL_SetRenderDrawColor(r, c.under.r, c.under.g, c.under.b, 255);
            SDL_RenderClear(r);
            if (r == ref) {
                SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
                SDL_SetRenderDrawColor(r, 0, 0, 0, c.alpha);
                SDL_RenderFillRect(r, &rect);
            } else {
                darken(r, &rect, c.alpha);
            }
            (r == ref ? want : got) = b.pixels(r);
        }
        int changed = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            for (int shift : {0, 8, 16}) {
                const int g = (got[i] >> shift) & 0xFF, w = (want[i] >> shift) & 0xFF;
                ASSERT_LE(std::abs(g - w), 1) << "pixel " << i << ", alpha " << int(c.alpha);
            }
            changed += got[i] != (Uint32(c.under.r) << 16 | Uint32(c.under.g) << 8 | c.under.b);
        }
        // The darkened pixels are exactly the rect's: none outside it.
        EXPECT_EQ(changed, 42 * 22) << "alpha " << int(c.alpha);
    }
}

// copy_opaque straight into a window's pixels gives what SDL_RenderCopy
// gives, with a viewport, a clip rectangle and parts off the window.
TEST(Display, OpaqueCopyMatchesTheRenderersCopy) {
    BesideSdl b(64, 36);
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
        std::vector<Uint32> got(64 * 36), want(64 * 36);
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
                << "pixel " << i % 64 << ", " << i / 64 << " of the case at dst " << c.dst.x << ", "
                << c.dst.y;
            copied += (want[i] & 0xFFFFFF) != 0x0950C8;
        }
        EXPECT_GT(copied, 0);
    }
}

// blend_argb gives what SDL's blended copy of the same pixels gives, with
// alpha mods, as a shadow (colour mod 0), in a viewport, clipped and partly
// off the window.
TEST(Display, BlendedSurfaceMatchesTheRenderersCopy) {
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
            for (int shift : {0, 8, 16}) {
                const int g = (got[i] >> shift) & 0xFF, w = (want[i] >> shift) & 0xFF;
                ASSERT_LE(std::abs(g - w), 2) << "pixel " << i % 64 << ", " << i / 64 << ", mod "
                                              << int(c.mod) << (c.black ? ", black" : "");
            }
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
TEST(Display, FilledShapesMatchTheRenderersGeometry) {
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
// blended copy of it does, at a logical scale of 2 and with alpha mods.
TEST(Display, RunPictureBlendsAsTheRenderersCopy) {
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
            if (r == renderer) {
                ASSERT_TRUE(blend_runs(r, rect, runs, mod));
            } else {
                SDL_SetTextureAlphaMod(tex, mod);
                SDL_RenderCopy(r, tex, nullptr, &rect);
            }
            (r == ref ? want : got) = b.pixels(r);
        }
        for (size_t i = 0; i < got.size(); ++i)
            for (int shift : {0, 8, 16}) {
                const int g = (got[i] >> shift) & 0xFF, w = (want[i] >> shift) & 0xFF;
                ASSERT_LE(std::abs(g - w), 2) << "pixel " << i % 64 << ", " << i / 64 << ", mod " << int(mod);
            }
    }
    // Drawn at another size than it was made for, it is left to the renderer.
    EXPECT_FALSE(blend_runs(renderer, SDL_Rect{0, 0, 20, 12}, runs, 255));
    SDL_DestroyTexture(tex);
    SDL_FreeSurface(pic);
}

// A window on a private X server, where OpenGL is whatever Mesa gives there.
class DisplayOnX : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef BRUMBEL_CHECKING_BUILD
        // Mesa's OpenGL driver leaves allocations behind once SDL unloads
        // it, which the leak checker cannot tell from ours.
        GTEST_SKIP() << "OpenGL drivers are not checked for leaks";
#endif
        if (!x.display.empty()) setenv("DISPLAY", x.display.c_str(), 1);
        if (!have_display() || SDL_Init(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "no X display";
        window = SDL_CreateWindow("display test", 0, 0, 320, 180, SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
    }
    void TearDown() override {
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "");
        SDL_Quit();
    }
    // The name of the OpenGL driver SDL's accelerated renderer gets here.
    std::string gl_name() {
        SDL_Renderer* gl = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
        const std::string name = gl_renderer_name(gl);
        if (gl) SDL_DestroyRenderer(gl);
        return name;
    }

    static constexpr Uint32 GAME_FLAGS =
        SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC | SDL_RENDERER_TARGETTEXTURE;
    PrivateX x{"640x360x24"};
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
};

TEST_F(DisplayOnX, SoftwareRendererStandsInForAProcessorRasteriser) {
    const bool gpu = gpu_device_present("/dev");
    const std::string gl = gpu ? gl_name() : "";
    if (gpu && !is_processor_gl(gl))
        GTEST_SKIP() << "OpenGL here is '" << gl << "', not a rasteriser";
    std::string why;
    renderer = create_game_renderer(window, GAME_FLAGS, &why);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    EXPECT_EQ(why, gpu ? "OpenGL by '" + gl + "' draws on the processor"
                       : "no GPU device under /dev/dri");
    SDL_RendererInfo info;
    ASSERT_EQ(SDL_GetRendererInfo(renderer, &info), 0);
    EXPECT_STREQ(info.name, "software");
    EXPECT_TRUE(info.flags & SDL_RENDERER_TARGETTEXTURE);

    // Opaque pictures take the window's own format there, and the frame
    // drawn through it is what the window shows.
    const Uint32 own = SDL_GetWindowPixelFormat(window);
    if (own == SDL_PIXELFORMAT_RGB888 || own == SDL_PIXELFORMAT_ARGB8888) {
        EXPECT_EQ(opaque_texture_format(renderer, SDL_PIXELFORMAT_ARGB8888), own);
    }
    SDL_SetRenderDrawColor(renderer, 200, 40, 20, 255);
    SDL_RenderClear(renderer);
    present_frame(renderer);
    SDL_SetRenderDrawColor(renderer, 200, 40, 20, 255);
    SDL_RenderClear(renderer);
    Uint32 px = 0;
    const SDL_Rect one{10, 10, 1, 1};
    ASSERT_EQ(SDL_RenderReadPixels(renderer, &one, SDL_PIXELFORMAT_ARGB8888, &px, 4), 0);
    EXPECT_EQ(px & 0xFFFFFFu, 0xC82814u);
    EXPECT_TRUE(set_frame_sync(renderer, false));
    EXPECT_TRUE(set_frame_sync(renderer, true));
}

TEST_F(DisplayOnX, DriverChosenByTheUserStays) {
    const std::string gl = gl_name();
    if (gl.empty()) GTEST_SKIP() << "no OpenGL renderer here";
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    std::string why;
    renderer = create_game_renderer(window, GAME_FLAGS, &why);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    EXPECT_EQ(why, "");
    EXPECT_EQ(gl_renderer_name(renderer), gl);
    // Pictures keep their own format: the driver's copies need no help.
    EXPECT_EQ(opaque_texture_format(renderer, SDL_PIXELFORMAT_ARGB8888),
              Uint32{SDL_PIXELFORMAT_ARGB8888});
}

}  // namespace
