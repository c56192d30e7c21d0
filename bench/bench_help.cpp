// Opening the key help at 1920 x 1080 and 2560 x 1440 on SDL's software
// renderer, as the game draws it without a GPU: the screen is made a
// stage a frame while the menu fades out, so the worst stage is what the
// slowest of those frames adds to a menu frame.
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <unistd.h>

#include "help.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_HelpScreenStages(benchmark::State& state) {
    const int h = static_cast<int>(state.range(0)), w = h * 16 / 9;
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    // The help's fonts are found from the data folder, as the game runs.
    if (chdir(BRUMBEL_DATA_DIR) != 0 || SDL_InitSubSystem(SDL_INIT_VIDEO) != 0 || TTF_Init() != 0) {
        state.SkipWithError("no data folder, video or fonts");
        return;
    }
    SDL_Window* window = SDL_CreateWindow("bench", 0, 0, w, h, SDL_WINDOW_HIDDEN);
    SDL_Renderer* renderer =
        window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
    if (!renderer) {
        state.SkipWithError("no renderer");
    } else {
        SDL_RenderSetLogicalSize(renderer, 1280, 720);
        double worst = 0, sum = 0;
        int stages = 0, screens = 0;
        for (auto _ : state) {
            KeyboardTex cache;
            // Each call makes a stage.
            for (int call = 0; call < 40 && !cache.screen; ++call) {
                const auto t0 = Clock::now();
                prepare_help_screen(renderer, cache);
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                worst = std::max(worst, ms);
                sum += ms;
                ++stages;
            }
            if (cache.screen) ++screens;
        }
        if (screens == 0) state.SkipWithError("the help screen was not made");
        state.counters["worst_stage_ms"] = worst;
        state.counters["calls_per_screen"] = screens ? static_cast<double>(stages) / screens : 0;
        state.counters["total_ms"] = screens ? sum / screens : 0;
    }
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    TTF_Quit();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
BENCHMARK(BM_HelpScreenStages)->Arg(1080)->Arg(1440)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
