// The shared renderer: SDL's software renderer stands in for an OpenGL
// driver that rasterises on the processor, the user's choice of driver
// stays, and paced presents keep an even rhythm.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "display.h"
#include "test_support.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;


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
