// A whole race frame on the software renderer at 1280 x 720: split screen,
// both cars, both skid trails full, HUD and lap overlay, on a large track.
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <SDL_ttf.h>

#include <cmath>
#include <string>

#include "render.h"
#include "track.h"

namespace {

// Times drawing a full two-player frame and turning a large track into its raster texture. Both
// benchmarks use a synthetic track built in memory, so they need no track file. The frame
// benchmark makes its raster, car textures and fonts once, then each iteration refills the skid
// trails with the clock paused and draws both halves. Both change the global PIXELS_PER_CELL and
// put it back at the end.
Track large_track() {
    // 1600 x 1000 cells (rastered at 1 pixel per cell): road rings on grass
    // with kerbs and barriers, so the raster has many runs per row.
    Track t;
    t.width = 1600;
    t.height = 1000;
    t.cells.assign(static_cast<size_t>(t.width) * t.height, 'g');
    for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x) {
            // The horizontal plus vertical distance from the centre, modulo 120, gives nested
            // diamonds: 0 to 39 is road, 40 to 43 kerb, 116 to 119 barrier, the rest grass. The
            // first car at (700, 450) gets 100 + 50 = 150, remainder 30, so road; the second at
            // (760, 470) gets 70, so grass.
            const int ring = (std::abs(x - 800) + std::abs(y - 500)) % 120;
            char c = 'g';
            if (ring < 40) c = '.';
            else if (ring < 44) c = (x / 4 + y / 4) % 2 ? 'r' : 'w';
            else if (ring > 115) c = 'b';
            t.cells[static_cast<size_t>(y) * t.width + x] = c;
        }
    // Laid last, so it replaces whatever the rings put in column 900. No parser runs here, so the
    // goal bounds are set by hand, inclusive: rows 480 to 519.
    for (int y = 480; y < 520; ++y) t.cells[static_cast<size_t>(y) * t.width + 900] = '!';
    t.goal_min_x = t.goal_max_x = 900;
    t.goal_min_y = 480;
    t.goal_max_y = 519;
    return t;
}

// A full trail on a circle of about 98 cells around the car, 0.15 cells apart.
void fill_trail(PlayerView& v, double cx, double cy, uint32_t now) {
    v.skids.clear();
    // The circumference is 0.15 times the point count, so a step of 0.15 / r radians is a full
    // turn divided by that count, and the points go round once.
    const double r = 0.15 * SKID_MAX_POINTS / (2 * M_PI);
    for (size_t i = 0; i < SKID_MAX_POINTS; ++i) {
        const double a = i * 0.15 / r;
        // The heading is the tangent, a quarter turn on from the radius. Times run oldest to
        // newest, two points per millisecond: the first is SKID_MAX_POINTS / 2 ms before now, the
        // last is stamped now (1 / 2 = 0).
        v.skids.push_back({cx + r * std::cos(a), cy + r * std::sin(a), a + M_PI / 2,
                           now - static_cast<uint32_t>(SKID_MAX_POINTS - i) / 2});
    }
}

TexturePtr solid_car(SDL_Renderer* r, uint8_t red, uint8_t green, uint8_t blue) {
    SurfacePtr s(SDL_CreateRGBSurfaceWithFormat(0, 40, 80, 32, SDL_PIXELFORMAT_RGBA32));
    SDL_FillRect(s.get(), nullptr, SDL_MapRGBA(s->format, red, green, blue, 255));
    return car_texture_from_surface(r, s.get());
}

TTF_Font* open_font(const char* name, int size) {
    return TTF_OpenFont((std::string(BRUMBEL_DATA_DIR) + "/art/fonts/" + name).c_str(), size);
}

void BM_RaceFrameSplitScreen(benchmark::State& state) {
    TTF_Init();
    SurfacePtr screen(SDL_CreateRGBSurfaceWithFormat(0, 1280, 720, 32, SDL_PIXELFORMAT_ARGB8888));
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(screen.get());
    const int saved_ppc = PIXELS_PER_CELL, saved_zoom = ZOOM_LEVEL;
    {
        // This block ends before SDL_DestroyRenderer and TTF_Quit, so the textures and fonts are
        // let go while the renderer and SDL_ttf are still up.
        Fonts fonts;
        fonts.montserrat_13 = open_font("Montserrat-SemiBold.otf", 13);
        fonts.mono_14 = open_font("LiberationMono-Bold.ttf", 14);
        fonts.mono_20 = open_font("LiberationMono-Bold.ttf", 20);
        fonts.mono_90 = open_font("LiberationMono-Bold.ttf", 90);
        fonts.montserrat_40 = open_font("Montserrat-SemiBold.otf", 40);
        // As the game draws: texts kept from frame to frame.
        fonts.text_cache = std::make_unique<TextCache>();

        const Track track = large_track();
        // One below the computed scale, but at least 1, since a result of 1 would otherwise give
        // 0. Set before the raster is built, as that call takes no scale argument.
        PIXELS_PER_CELL = std::max(pixels_per_cell_for(track, renderer) - 1, 1);
        ZOOM_LEVEL = 0;
        int raster_w = 0, raster_h = 0;
        TexturePtr raster = render_build_track_texture(renderer, track, &raster_w, &raster_h);

        PlayerView views[2];
        PlayerLook looks[2];
        CarState cars[2];
        looks[0].rect = {0, 0, 640, 720};
        looks[1].rect = {640, 0, 640, 720};
        looks[0].body_color = {220, 70, 70, 255};
        looks[1].body_color = {80, 130, 230, 255};
        looks[0].car_tex = solid_car(renderer, 220, 70, 70);
        looks[1].car_tex = solid_car(renderer, 80, 130, 230);
        cars[0].x = 700;
        cars[0].y = 450;
        cars[1].x = 760;
        cars[1].y = 470;
        cars[0].speed = cars[1].speed = 0.2;
        for (int i = 0; i < 2; ++i) {
            views[i].cam_x = cars[i].x;
            views[i].cam_y = cars[i].y;
            views[i].cam_valid = true;
            views[i].laps_done = 1;
            views[i].best_lap_ms = 61234;
            views[i].overlay_lap_ms = 61234;
            views[i].overlay_record = 1;
        }

        uint32_t lap_ms = 12345;  // the running clock: a new text every frame, as in a race
        for (auto _ : state) {
            const uint32_t now = SDL_GetTicks();
            lap_ms += 16;
            // Refilling is setup, so it stays off the clock. It is repeated because the points'
            // times are relative to now and would otherwise age.
            state.PauseTiming();
            for (int i = 0; i < 2; ++i) {
                fill_trail(views[i], cars[i].x, cars[i].y, now);
                // Stays 1000 ms ahead of the now given to render_lap_overlay, however long the
                // benchmark runs.
                views[i].overlay_until_ms = now + 1000;
            }
            state.ResumeTiming();
            SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
            SDL_RenderClear(renderer);
            for (int i = 0; i < 2; ++i)
                render_viewport(renderer, raster.get(), raster_w, raster_h, track, views[i],
                                looks[i], cars[i], views[1 - i], looks[1 - i], cars[1 - i],
                                nullptr);
            for (int i = 0; i < 2; ++i) {
                render_hud(renderer, looks[i].rect, views[i], looks[i], cars[i], 3, lap_ms, 73456,
                           fonts, true);
                render_lap_overlay(renderer, looks[i].rect, views[i], fonts, now);
            }
            render_divider(renderer, 1280, 720);
            SDL_RenderPresent(renderer);
            fonts.text_cache->end_frame();
            benchmark::ClobberMemory();
        }
    }
    PIXELS_PER_CELL = saved_ppc;
    ZOOM_LEVEL = saved_zoom;
    SDL_DestroyRenderer(renderer);
    TTF_Quit();
}
BENCHMARK(BM_RaceFrameSplitScreen)->Unit(benchmark::kMillisecond)->Repetitions(5);

void BM_BuildLargeTrackRaster(benchmark::State& state) {
    SurfacePtr screen(SDL_CreateRGBSurfaceWithFormat(0, 64, 64, 32, SDL_PIXELFORMAT_ARGB8888));
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(screen.get());
    const Track track = large_track();
    const int saved_ppc = PIXELS_PER_CELL;
    PIXELS_PER_CELL = 1;
    for (auto _ : state) {
        int w = 0, h = 0;
        // The texture is destroyed at the end of each pass, so the measured time includes freeing
        // it.
        TexturePtr tex = render_build_track_texture(renderer, track, &w, &h);
        benchmark::DoNotOptimize(tex.get());
    }
    PIXELS_PER_CELL = saved_ppc;
    SDL_DestroyRenderer(renderer);
}
BENCHMARK(BM_BuildLargeTrackRaster)->Unit(benchmark::kMillisecond);

}  // namespace
