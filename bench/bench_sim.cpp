// The car model and one simulated minute of a computer-driven race.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "ai.h"
#include "audio.h"
#include "audio_race_sound.h"
#include "physics.h"
#include "simulation.h"
#include "track.h"

namespace {

void BM_physics_step_cartest(benchmark::State& state) {
    CarState car;
    Input in;
    in.accelerate = true;
    SurfaceEffect ground;
    int n = 0;
    for (auto _ : state) {
        // Vary the controls so both handling modes and the steering run.
        in.left = (n & 0x100) != 0;
        in.handbrake = (n & 0x3ff) > 0x3c0;
        physics_step_cartest(car, in, ground);
        benchmark::DoNotOptimize(car);
        ++n;
    }
}
BENCHMARK(BM_physics_step_cartest);

// The lap lines go to standard output; keep them out of the report while
// the clock runs.
struct QuietStdout {
    int saved = -1;
    QuietStdout() {
        std::fflush(stdout);
        saved = dup(1);
        const int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) {
            dup2(null_fd, 1);
            close(null_fd);
        }
    }
    ~QuietStdout() {
        std::fflush(stdout);
        if (saved >= 0) {
            dup2(saved, 1);
            close(saved);
        }
    }
};

// 6000 ticks of 10 substeps for both cars: computer driver, physics, walls,
// goal checks, lap bookkeeping, ghost recording and the post-tick.
void BM_race_minute(benchmark::State& state) {
    const Track track = make_default_track();
    Audio audio;
    QuietStdout quiet;
    int laps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Simulation sim;
        sim.players[0].number = 1;
        sim.players[1].number = 2;
        auto none = [] {};
        sim.restart(false, true, track, race_sound(audio), 0.3f, none,
                    []() -> const char* { return nullptr; }, none, false, true, 0);
        const RaceSound sound = race_sound(audio);
        TickContext ctx;
        ctx.track = &track;
        ctx.sound = &sound;
        ctx.sim = &sim;
        ctx.substeps = sim_substeps();
        Player& red = sim.players[0];
        Player& blue = sim.players[1];
        state.ResumeTiming();
        for (int tick = 0; tick < 6000; ++tick) {
            red.input = ai_drive(red, blue, track);
            blue.input = ai_drive(blue, red, track);
            run_race_tick(ctx, red, blue, static_cast<uint32_t>(ctx.sim_ms));
        }
        laps = red.view.laps_done + blue.view.laps_done;
        benchmark::DoNotOptimize(red.car);
    }
    state.counters["laps"] = laps;
}
BENCHMARK(BM_race_minute)->Unit(benchmark::kMillisecond);

}  // namespace
