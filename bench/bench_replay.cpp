// Replays: what recording adds to a race minute, the recorder alone, a
// 10-lap race's recording size, and seeking 60 s into a replay (which
// simulates from the grid).
#include <benchmark/benchmark.h>

#include <vector>

#include "ai.h"
#include "replay.h"
#include "simulation.h"
#include "track.h"

namespace {

// A silent computer race on the built-in track, optionally recorded.
struct BenchRace {
    const Track& track;
    Simulation sim;
    RaceSound sound;  // silent
    TickContext ctx;

    explicit BenchRace(const Track& t, ReplayRecorder* rec) : track(t) {
        sim.players[0].number = 1;
        sim.players[1].number = 2;
        sim.restart(false, true, track, sound, 0, {}, {}, {}, false, true, 0);
        ctx.track = &track;
        ctx.sound = &sound;
        ctx.sim = &sim;
        ctx.substeps = sim_substeps();
        ctx.computer[0] = ctx.computer[1] = true;
        ctx.log_events = false;
        ctx.recorder = rec;
        if (rec) {
            ReplayHeader h;
            h.track_hash = track_content_hash(track);
            h.no_countdown = true;
            h.substeps = ctx.substeps;
            h.cell_px = PIXELS_PER_CELL;
            recorder_begin(*rec, h);
        }
    }
    void tick() { run_race_tick(ctx, sim.players[0], sim.players[1], 0); }
};

constexpr int MINUTE_TICKS = 6000;

// The same minute as BM_race_minute (bench_sim.cpp), recorded: the
// difference between the two is what recording costs a race.
void BM_race_minute_recorded(benchmark::State& state) {
    const Track track = make_default_track();
    size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ReplayRecorder rec;
        BenchRace race(track, &rec);
        state.ResumeTiming();
        for (int t = 0; t < MINUTE_TICKS; ++t) race.tick();
        state.PauseTiming();
        bytes = replay_bytes(rec.replay).size();
        state.ResumeTiming();
    }
    state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_race_minute_recorded)->Unit(benchmark::kMillisecond);

// The recorder alone over a minute of a computer race's controls.
void BM_record_minute(benchmark::State& state) {
    const Track track = make_default_track();
    std::vector<Input> red, blue;
    {
        BenchRace race(track, nullptr);
        for (int t = 0; t < MINUTE_TICKS; ++t) {
            race.tick();
            red.push_back(race.sim.players[0].input);
            blue.push_back(race.sim.players[1].input);
        }
    }
    size_t runs = 0;
    for (auto _ : state) {
        ReplayRecorder rec;
        recorder_begin(rec, ReplayHeader{});
        for (int t = 0; t < MINUTE_TICKS; ++t) recorder_tick(rec, red[t], blue[t]);
        runs = rec.replay.runs.size();
        benchmark::DoNotOptimize(rec.replay.runs.data());
    }
    state.counters["runs"] = static_cast<double>(runs);
    state.counters["run_bytes_in_memory"] = static_cast<double>(runs * sizeof(ReplayRun));
}
BENCHMARK(BM_record_minute)->Unit(benchmark::kMicrosecond);

// A race of 10 laps by two computer drivers on the first shipped track
// (laps of about a minute), recorded: its file size.
void BM_record_ten_laps(benchmark::State& state) {
    Track track;
    if (!load_track(BRUMBEL_DATA_DIR "/tracks/1_Brackenfield.trk", track)) {
        state.SkipWithError("no tracks/1_Brackenfield.trk");
        return;
    }
    size_t bytes = 0;
    double ticks = 0;
    for (auto _ : state) {
        ReplayRecorder rec;
        BenchRace race(track, &rec);
        race.sim.race_laps = 10;
        const Player& red = race.sim.players[0];
        const Player& blue = race.sim.players[1];
        for (int t = 0; t < 100 * 60 * 30 && (red.view.laps_done < 10 || blue.view.laps_done < 10);
             ++t)
            race.tick();
        bytes = replay_bytes(rec.replay).size();
        ticks = rec.replay.ticks;
    }
    state.counters["file_bytes"] = static_cast<double>(bytes);
    state.counters["ticks"] = ticks;
}
BENCHMARK(BM_record_ten_laps)->Unit(benchmark::kMillisecond)->Iterations(1);

// Seeking 60 s into a replay: from the grid, 6000 ticks with the file's
// controls, silent.
void BM_replay_seek_60s(benchmark::State& state) {
    const Track track = make_default_track();
    ReplayRecorder rec;
    {
        BenchRace race(track, &rec);
        for (int t = 0; t < MINUTE_TICKS + 100; ++t) race.tick();
    }
    for (auto _ : state) {
        HeadlessReplay h;
        headless_start(h, rec.replay, track);
        headless_seek(h, MINUTE_TICKS);
        benchmark::DoNotOptimize(h.sim.players[0].car);
    }
}
BENCHMARK(BM_replay_seek_60s)->Unit(benchmark::kMillisecond);

}  // namespace
