// One displayed race frame: events, inputs of two computer drivers, the
// physics ticks of 16 ms of real time, cameras, sound feed and drawing of
// both viewports with HUD on a 1280 x 720 software renderer. A frame has to
// fit well inside the 16.7 ms of a 60 Hz display.
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <SDL_ttf.h>

#include "audio.h"
#include "game_loop.h"
#include "render.h"
#include "track.h"

namespace {

void BM_RaceFrameSoftware(benchmark::State& state) {
    SDL_Surface* target = SDL_CreateRGBSurfaceWithFormat(0, 1280, 720, 32, SDL_PIXELFORMAT_RGBA32);
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(target);
    if (!target || !renderer || TTF_Init() != 0) {
        state.SkipWithError("no software renderer or SDL_ttf");
        return;
    }
    {
        Audio audio;  // never opened: the mixer does not run
        Fonts fonts;
        fonts.mono_14 = TTF_OpenFont(BRUMBEL_DATA_DIR "/art/fonts/LiberationMono-Bold.ttf", 14);
        fonts.mono_20 = TTF_OpenFont(BRUMBEL_DATA_DIR "/art/fonts/LiberationMono-Bold.ttf", 20);
        fonts.montserrat_13 = TTF_OpenFont(BRUMBEL_DATA_DIR "/art/fonts/Montserrat-Black.otf", 13);
        fonts.montserrat_40 = TTF_OpenFont(BRUMBEL_DATA_DIR "/art/fonts/Montserrat-Black.otf", 40);
        fonts.text_cache = std::make_unique<TextCache>();  // as the game has
        GameLoop loop(nullptr, renderer, audio, fonts, true, false, false, true, false, false, 0, 0);
        loop.track = make_default_track();
        PIXELS_PER_CELL = std::max(1, pixels_per_cell_for(loop.track, renderer) - 1);
        ZOOM_LEVEL = 0;
        loop.rebuild_track_texture();
        loop.p1.number = 1;
        loop.p2.number = 2;
        loop.apply_viewports();
        loop.set_start_mode(0, 0);
        loop.restart_race(true, false);
        loop.show_fps = true;
        for (auto _ : state) {
            // As if the display presented 16 ms after the last frame.
            loop.last_ticks = SDL_GetTicks() - 16;
            loop.frame();
        }
        benchmark::DoNotOptimize(loop.p1.car.x);
        for (TTF_Font* f : {fonts.mono_14, fonts.mono_20, fonts.montserrat_13, fonts.montserrat_40})
            if (f) TTF_CloseFont(f);
        fonts.mono_14 = fonts.mono_20 = fonts.montserrat_13 = fonts.montserrat_40 = nullptr;
    }
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(target);
    TTF_Quit();
}
BENCHMARK(BM_RaceFrameSoftware)->Unit(benchmark::kMillisecond);

}  // namespace
