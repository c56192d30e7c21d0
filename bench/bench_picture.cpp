// The frames that used to cost most: the track picture drawn at output
// scale 1.5 (1920 x 1080), the countdown at 2560 x 1440, and a slot switch
// to another shipped track, each on SDL's software renderer as the game
// draws without a GPU. The countdown and the slot switch report their worst
// frame (a stall is what the player sees), the picture frame its mean.
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cmath>
#include <memory>
#include <filesystem>
#include <string>

#include "assets.h"
#include "audio.h"
#include "countdown_art.h"
#include "game_loop.h"
#include "render.h"
#include "track.h"
#include "track_picture.h"
#include "view_cache.h"
#include "window_pixels.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

const std::string SOURCE = BRUMBEL_DATA_DIR;

// SDL's software renderer on a window of w x h pixels showing the 1280 x 720
// logical screen, as the game draws without a GPU: on the dummy video
// driver, whose window keeps its pixels in memory and shows them nowhere.
struct Output {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    Output(int w, int h) {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
        window = SDL_CreateWindow("bench", 0, 0, w, h, SDL_WINDOW_HIDDEN);
        renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
        if (renderer) SDL_RenderSetLogicalSize(renderer, 1280, 720);
    }
    ~Output() {
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

// The shipped picture of track 1 with a track of its size at two pixels a
// cell, drawn at one pixel a cell (PIXELS_PER_CELL) and the zoom level
// given; false (the benchmark skipped) without a renderer or the picture.
struct ShippedPicture {
    SurfacePtr pic;
    Track track;
    int saved_ppc = PIXELS_PER_CELL, saved_zoom = ZOOM_LEVEL;
    ShippedPicture(benchmark::State& state, SDL_Renderer* renderer, int zoom_level) {
        pic.reset(load_picture(SOURCE + "/tracks/1_Brackenfield.png"));
        if (!renderer || !pic) {
            state.SkipWithError("no renderer or no shipped track picture (build the assets)");
            return;
        }
        PIXELS_PER_CELL = 1;
        ZOOM_LEVEL = zoom_level;
        track.width = pic->w / 2;
        track.height = pic->h / 2;
    }
    ~ShippedPicture() {
        PIXELS_PER_CELL = saved_ppc;
        ZOOM_LEVEL = saved_zoom;
    }
    explicit operator bool() const { return pic != nullptr; }
};

// Arg 0: the picture at its own 2920 x 2160 pixels, filtered in every frame
// (as before); arg 1: resampled once to the 2190 x 1620 pixels the world
// covers at scale 1.5, drawn as a plain copy.
void BM_PictureFrameAtScale1_5(benchmark::State& state) {
    Output out(1920, 1080);
    ShippedPicture shipped(state, out.renderer, 0);
    if (!shipped) return;
    SurfacePtr& pic = shipped.pic;
    const Track& track = shipped.track;
    const bool exact = state.range(0) == 1;
    SurfacePtr shown = exact ? resample_picture(pic.get(), track.width * 3 / 2, track.height * 3 / 2)
                             : std::move(pic);
    TexturePtr tex(SDL_CreateTextureFromSurface(out.renderer, shown.get()));
    SDL_SetTextureBlendMode(tex.get(), SDL_BLENDMODE_NONE);
    SDL_SetTextureScaleMode(tex.get(), exact ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
    PlayerView views[2];
    PlayerLook looks[2];
    CarState cars[2];
    looks[0].rect = {0, 0, 640, 720};
    looks[1].rect = {640, 0, 640, 720};
    double x = 300;
    for (auto _ : state) {
        x = x > 1100 ? 300 : x + 1.7;  // both cars driving: the world scrolls
        for (int i = 0; i < 2; ++i) {
            cars[i].x = x + 40 * i;
            cars[i].y = 500;
            views[i].cam_x = cars[i].x;
            views[i].cam_y = cars[i].y;
            views[i].cam_valid = true;
        }
        for (int i = 0; i < 2; ++i)
            render_viewport(out.renderer, tex.get(), shown->w, shown->h, track, views[i], looks[i],
                            cars[i], views[1 - i], looks[1 - i], cars[1 - i], nullptr);
        SDL_RenderPresent(out.renderer);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PictureFrameAtScale1_5)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A race frame with the chase camera (zoom 2) on the shipped 2920 x 2160
// picture, both viewports scrolling at about a car's top speed, at output
// scale 1.5 (1920 x 1080, arg 15) or 2 (2560 x 1440, arg 20). Second arg 0:
// the picture kept whole at its own size and filtered up in every frame (as
// before: the world, 4380 x 3240 or 5840 x 4320 pixels, is over the
// kept-picture cap); 1: each viewport's cache, plain copies and strips.
void BM_ChaseFrame(benchmark::State& state) {
    const int h = static_cast<int>(state.range(0)) * 720 / 10;
    Output out(h * 16 / 9, h);
    ShippedPicture shipped(state, out.renderer, 4);
    if (!shipped) return;
    SurfacePtr& pic = shipped.pic;
    const Track& track = shipped.track;
    const bool cached = state.range(1) == 1;
    std::shared_ptr<PictureSource> source;
    TexturePtr tex;
    int tw = 0, th = 0;
    ViewCache caches[2];
    if (cached) {
        SurfacePtr overview = resample_picture(pic.get(), 1168, 864);
        tex.reset(SDL_CreateTextureFromSurface(out.renderer, overview.get()));
        tw = overview->w;
        th = overview->h;
        source = make_picture_source(pic.get());
        pic.reset();
        for (ViewCache& c : caches) c.set_source(source);
    } else {
        tex.reset(SDL_CreateTextureFromSurface(out.renderer, pic.get()));
        tw = pic->w;
        th = pic->h;
    }
    SDL_SetTextureBlendMode(tex.get(), SDL_BLENDMODE_NONE);
    SDL_SetTextureScaleMode(tex.get(), SDL_ScaleModeLinear);
    PlayerView views[2];
    PlayerLook looks[2];
    CarState cars[2];
    looks[0].rect = {0, 0, 640, 720};
    looks[1].rect = {640, 0, 640, 720};
    double t = 0;
    auto place = [&] {
        // Round an oval at about 5 cells a frame (a car's top speed).
        t += 5.0 / 500;
        for (int i = 0; i < 2; ++i) {
            cars[i].x = 730 + 500 * std::cos(t + 0.3 * i);
            cars[i].y = 540 + 350 * std::sin(t + 0.3 * i);
            views[i].cam_x = cars[i].x;
            views[i].cam_y = cars[i].y;
            views[i].cam_valid = true;
        }
    };
    place();
    for (int i = 0; i < 2 && cached; ++i) {
        CacheAxis x, y;
        viewport_picture_axes(out.renderer, track, views[i], looks[i], cars[i], &x, &y);
        caches[i].prepare(out.renderer, x, y);
        caches[i].finish();
    }
    int plain = 0, drawn = 0;
    for (auto _ : state) {
        place();
        for (int i = 0; i < 2; ++i) {
            render_viewport(out.renderer, tex.get(), tw, th, track, views[i], looks[i], cars[i],
                            views[1 - i], looks[1 - i], cars[1 - i], nullptr,
                            cached ? &caches[i] : nullptr);
            plain += cached && caches[i].last_draw() == CacheDraw::Plain;
            ++drawn;
        }
        SDL_RenderPresent(out.renderer);
        benchmark::ClobberMemory();
    }
    if (cached) state.counters["plain_share"] = static_cast<double>(plain) / std::max(drawn, 1);
}
BENCHMARK(BM_ChaseFrame)
    ->Args({15, 0})
    ->Args({15, 1})
    ->Args({20, 0})
    ->Args({20, 1})
    ->Unit(benchmark::kMillisecond);

// The four seconds of a countdown at 60 frames a second, both viewports,
// at 2560 x 1440 (display scale 2). Arg 0: titles composed when first drawn
// (as before, in the frame that shows them); arg 1: composed ahead.
void BM_CountdownFrames(benchmark::State& state) {
    Output out(2560, 1440);
    const std::filesystem::path old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(SOURCE);  // the race fonts open from art/fonts
    TTF_Init();
    {
        Fonts fonts;
        const bool fonts_ok = open_race_fonts(fonts, 2.0, nullptr);
        double worst = 0;
        if (!out.renderer || !fonts_ok) {
            state.SkipWithError("no renderer or race fonts");
        } else {
            for (auto _ : state) {
                fonts.text_cache = std::make_unique<TextCache>();
                // A new one for the new cache: one that has made the titles
                // once does not try again for the same fonts.
                CountdownArt art;
                if (state.range(0) == 1) {
                    state.PauseTiming();  // done while the menu shows
                    art.finish(out.renderer, fonts);
                    state.ResumeTiming();
                }
                for (uint32_t ms = 0; ms < 4000; ms += 16) {
                    const auto t0 = Clock::now();
                    render_countdown(out.renderer, {0, 0, 640, 720}, fonts, ms);
                    render_countdown(out.renderer, {640, 0, 640, 720}, fonts, ms);
                    SDL_RenderPresent(out.renderer);
                    fonts.text_cache->end_frame();
                    worst = std::max(worst, ms_since(t0));
                }
            }
            state.counters["worst_frame_ms"] = worst;
        }
    }
    TTF_Quit();
    std::filesystem::current_path(old_cwd);
}
BENCHMARK(BM_CountdownFrames)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// A slot key during a computer race at 1280 x 720 (arg 720), 1920 x 1080
// (1080) or 2560 x 1440 (1440), on the chase camera: the frames from the
// key until the new track's picture is on screen and drawn as plain copies
// (black frames meanwhile). The time is the whole switch; the worst frame
// is what shows as a stall.
void BM_SlotSwitch(benchmark::State& state) {
    const int h = static_cast<int>(state.range(0));
    Output out(h * 16 / 9, h);
    TTF_Init();
    {
        Audio audio;  // never opened: the mixer does not run
        Fonts fonts;
        const std::filesystem::path old_cwd = std::filesystem::current_path();
        std::filesystem::current_path(SOURCE);
        const bool fonts_ok = open_race_fonts(fonts, h / 720.0, nullptr);
        fonts.text_cache = std::make_unique<TextCache>();
        GameLoop loop(nullptr, out.renderer, audio, fonts, true, false, false, true, false, false,
                      0, 0);
        const std::string a = SOURCE + "/tracks/1_Brackenfield.trk";
        const std::string b = SOURCE + "/tracks/2_Emberwood.trk";
        loop.track_paths[1] = a;
        loop.track_paths[2] = b;
        if (!out.renderer || !fonts_ok || !loop.load_into(a)) {
            state.SkipWithError("no renderer, fonts or shipped tracks (build the assets)");
        } else {
            loop.finish_track_picture();
            loop.p1.number = 1;
            loop.p2.number = 2;
            loop.apply_viewports();
            loop.set_start_mode(0, 0);
            loop.restart_race(true, false);
            double worst = 0, frames = 0;
            for (auto _ : state) {
                const int next = loop.current_slot == 1 ? 2 : 1;
                loop.slot_key(next);
                do {
                    const auto t0 = Clock::now();
                    loop.last_ticks = SDL_GetTicks() - 16;  // as if presented 16 ms ago
                    loop.frame();
                    worst = std::max(worst, ms_since(t0));
                    ++frames;
                } while (loop.current_slot != next || loop.picture.pending() ||
                         loop.view_caches[0].last_draw() != CacheDraw::Plain ||
                         loop.view_caches[1].last_draw() != CacheDraw::Plain);
            }
            state.counters["worst_frame_ms"] = worst;
            state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
        }
        std::filesystem::current_path(old_cwd);
    }
    TTF_Quit();
}
BENCHMARK(BM_SlotSwitch)->Arg(720)->Arg(1080)->Arg(1440)->Unit(benchmark::kMillisecond)->Iterations(4);

// The black laid over the whole screen while a race fades in (and under the
// game-over and pause screens) at 2560 x 1440: arg 0 SDL's blended fill, arg
// 1 the window's pixels darkened in place.
void BM_FadeOver(benchmark::State& state) {
    Output out(2560, 1440);
    if (!out.renderer) {
        state.SkipWithError("no software renderer on the dummy video driver");
        return;
    }
    SDL_SetRenderDrawColor(out.renderer, 90, 140, 60, 255);
    SDL_RenderClear(out.renderer);
    uint8_t alpha = 10;
    for (auto _ : state) {
        alpha = static_cast<uint8_t>(alpha % 250 + 1);
        if (state.range(0) == 0) {
            SDL_SetRenderDrawBlendMode(out.renderer, SDL_BLENDMODE_BLEND);
            SDL_SetRenderDrawColor(out.renderer, 0, 0, 0, alpha);
            SDL_RenderFillRect(out.renderer, nullptr);
        } else {
            darken(out.renderer, nullptr, alpha);
        }
        SDL_RenderFlush(out.renderer);
    }
}
BENCHMARK(BM_FadeOver)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
