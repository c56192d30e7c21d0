#include "track_check_probes.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <unordered_map>

#include "ai.h"
#include "assets.h"
#include "race_sound.h"
#include "simulation.h"
#include "track.h"

namespace {

size_t index_of(const Track& t, int x, int y) { return static_cast<size_t>(y) * t.width + x; }

// One car the computer drives alone in practice from a flying start, through
// the race's own 10 ms tick. The other car is parked far off the grid, where
// the driver can neither see nor chase it and it never meets the goal line.
struct LoneComputerCar {
    Simulation sim;
    const RaceSound silent;  // no sound bound: the tick's beeps and thumps go nowhere
    TickContext ctx;
    Player& car = sim.players[0];
    Player& idle = sim.players[1];

    LoneComputerCar(const Track& t, AiLevel level) {
        car.number = 1;
        idle.number = 2;
        auto none = [] {};
        sim.restart(false, true, t, silent, 0.0f, none, []() -> const char* { return nullptr; },
                    none, true, true, 0);
        idle.car.x = idle.car.y = -1e6;
        idle.prev_car = idle.car;
        idle.goal_armed = false;
        ctx.track = &t;
        ctx.sound = &silent;
        ctx.sim = &sim;
        ctx.substeps = sim_substeps();
        ctx.log_events = false;
        ctx.computer[0] = true;
        ctx.level[0] = level;
    }
    void tick() { run_race_tick(ctx, car, idle, static_cast<uint32_t>(ctx.sim_ms)); }
};

}  // namespace

std::vector<uint32_t> computer_laps_alone(const Track& t, AiLevel level, int laps, int limit_ms) {
    LoneComputerCar lone(t, level);
    while (static_cast<int>(lone.car.lap_times.size()) < laps &&
           lone.ctx.sim_ms < static_cast<uint64_t>(std::max(limit_ms, 0)))
        lone.tick();
    return lone.car.lap_times;
}

LapRun drive_computer_lap(const Track& t, int limit_ms) {
    LoneComputerCar lone(t, AiLevel::hard);
    Player& car = lone.car;
    TickContext& ctx = lone.ctx;
    LapRun run;
    std::unordered_map<int, int> dwell;  // ticks spent per cell
    while (ctx.sim_ms < static_cast<uint64_t>(limit_ms)) {
        lone.tick();
        if (car.view.laps_done >= 1) {
            run.done = true;
            run.lap_ms = car.view.best_lap_ms;
            return run;
        }
        if (!car.flying_wait) run.clock_started = true;
        const int x = static_cast<int>(car.car.x), y = static_cast<int>(car.car.y);
        if (t.inside(x, y)) ++dwell[static_cast<int>(index_of(t, x, y))];
    }
    // Where it got stuck: the spot it spent the most time near, and there
    // the one cell it spent the most time on. Ties go to the first cell in
    // reading order, so the answer does not depend on the map's order.
    auto ticks_at = [&](int x, int y) {
        if (!t.inside(x, y)) return 0;
        const auto it = dwell.find(static_cast<int>(index_of(t, x, y)));
        return it == dwell.end() ? 0 : it->second;
    };
    auto better = [&](int n, int cell, int best_n, int best_cell) {
        return n > best_n || (n == best_n && cell < best_cell);
    };
    int centre = 0;
    for (const auto& entry : dwell) {
        const int x = entry.first % t.width, y = entry.first / t.width;
        int near = 0;
        for (int oy = -2; oy <= 2; ++oy)
            for (int ox = -2; ox <= 2; ++ox) near += ticks_at(x + ox, y + oy);
        if (better(near, entry.first, run.stuck_ticks, centre))
            run.stuck_ticks = near, centre = entry.first;
    }
    int most = 0, spot = centre;
    for (int oy = -2; oy <= 2; ++oy)
        for (int ox = -2; ox <= 2; ++ox) {
            const int x = centre % t.width + ox, y = centre / t.width + oy;
            if (!t.inside(x, y)) continue;
            const int cell = static_cast<int>(index_of(t, x, y));
            if (better(ticks_at(x, y), cell, most, spot)) most = ticks_at(x, y), spot = cell;
        }
    run.stuck_x = spot % t.width;
    run.stuck_y = spot / t.width;
    return run;
}

PictureInfo probe_track_picture(const std::string& png_path) {
    PictureInfo info;
    std::error_code ec;
    info.exists = std::filesystem::is_regular_file(png_path, ec);
    if (!info.exists) return info;
    const auto start = std::chrono::steady_clock::now();
    SDL_Surface* s = load_picture(png_path);  // refuses what the game refuses
    info.decode_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!s) {
        info.error = SDL_GetError();
        return info;
    }
    info.decoded = true;
    info.width = s->w;
    info.height = s->h;
    SDL_FreeSurface(s);
    return info;
}

TrackCheckOptions game_track_check_options() {
    TrackCheckOptions o;
    o.drive_lap = drive_computer_lap;
    o.probe_picture = probe_track_picture;
    return o;
}
