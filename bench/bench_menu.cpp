// The menu title's spin-in, its first second, on SDL's software renderer
// at 1920 x 1080 and 2560 x 1440, as the game draws it without a GPU: the
// mean and worst frame. Arg 1 samples the turned picture along each row
// (the menu's way); arg 0 leaves the turn to SDL's own turned copy.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "assets.h"
#include "handles.h"
#include "menu.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_MenuTitleSpin(benchmark::State& state) {
    const int h = static_cast<int>(state.range(0));
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        state.SkipWithError("no video");
        return;
    }
    SDL_Window* window = SDL_CreateWindow("bench", 0, 0, h * 16 / 9, h, SDL_WINDOW_HIDDEN);
    SDL_Renderer* renderer =
        window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
    SurfacePtr pic(load_picture(std::string(BRUMBEL_DATA_DIR) + "/art/menu_header_alpha.png"));
    if (pic) pic.reset(SDL_ConvertSurfaceFormat(pic.get(), SDL_PIXELFORMAT_ARGB8888, 0));
    if (!renderer || !pic) {
        state.SkipWithError("no renderer or title picture (build the assets)");
    } else {
        SDL_RenderSetLogicalSize(renderer, 1280, 720);
        double worst = 0, sum = 0;
        int frames = 0;
        {
            Menu m;
            m.renderer = renderer;
            m.header.reset(SDL_CreateTextureFromSurface(renderer, pic.get()));
            m.header_w = pic->w;
            m.header_h = pic->h;
            if (state.range(1) == 1) m.header_pixels = pic.get();
            m.sparkle.start_ticks = 1;
            for (auto _ : state) {
                for (uint32_t age = 0; age < 1000; age += 16) {
                    const auto t0 = Clock::now();
                    render_menu(m, 1 + age, 0);
                    const double ms =
                        std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                    worst = std::max(worst, ms);
                    sum += ms;
                    ++frames;
                }
            }
        }
        state.counters["mean_frame_ms"] = frames ? sum / frames : 0;
        state.counters["worst_frame_ms"] = worst;
    }
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
BENCHMARK(BM_MenuTitleSpin)
    ->Args({1080, 0})
    ->Args({1080, 1})
    ->Args({1440, 0})
    ->Args({1440, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
