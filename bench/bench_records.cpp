// Records and the high-score card: a one-minute ghost lap written and read
// back, and the whole PDF for a player with a record on every slot.
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <SDL_image.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "highscore_pdf.h"
#include "simulation.h"
#include "util.h"

namespace fs = std::filesystem;

namespace {

// The preferences folder must be ours before anything calls pref_path.
const std::string BENCH_ROOT = [] {
    // mkdtemp replaces the X's in place, so the name has to sit in a writable array, and the
    // result points into that array: it is copied to a string before the lambda returns.
    char tmpl[] = "/tmp/brumbel_bench_records_XXXXXX";
    const char* dir = mkdtemp(tmpl);
    std::string d = dir ? dir : "";
    if (!d.empty()) setenv("XDG_DATA_HOME", (d + "/data").c_str(), 1);
    return d;
}();

// Defined after BENCH_ROOT in the same file, so it is destroyed first and the string is still
// alive in its destructor. The error_code form of remove_all reports a failed removal without
// throwing.
struct RemoveBenchRoot {
    ~RemoveBenchRoot() {
        std::error_code ec;
        if (!BENCH_ROOT.empty()) fs::remove_all(BENCH_ROOT, ec);
    }
} remove_bench_root;

// One minute at 10 steps per 10 ms tick: 60 000 states around an ellipse.
std::vector<CarState> one_minute_lap(int grid_w, int grid_h) {
    const int n = 60000;
    std::vector<CarState> t(n);
    for (int i = 0; i < n; ++i) {
        // The last state stops one step short of a full turn, so the starting point is not
        // repeated.
        const double a = 6.283185307179586 * i / n;
        // On a 120 x 60 grid x runs from 12 to 108 and y from 6 to 54, which keeps the whole lap
        // inside the track.
        t[i].x = grid_w / 2.0 + grid_w * 0.4 * std::cos(a);
        t[i].y = grid_h / 2.0 + grid_h * 0.4 * std::sin(a);
        t[i].speed = 0.05;
        t[i].heading = a + 1.5707963;
        t[i].vel_dir = t[i].heading;
        t[i].power = 1;
        t[i].drifting = i % 7 == 0;
    }
    return t;
}

void BM_GhostTraceSaveLoad(benchmark::State& state) {
    const std::vector<CarState> lap = one_minute_lap(120, 60);
    const std::string path = BENCH_ROOT + "/lap.trace";
    std::vector<CarState> back;
    for (auto _ : state) {
        uint32_t fpt = 0;
        // Loading is tried only after a successful save. Only the number of states is compared,
        // not their values.
        if (!save_ghost_trace(path, lap, 10) || !load_ghost_trace(path, back, &fpt) ||
            back.size() != lap.size()) {
            state.SkipWithError("ghost trace round trip failed");
            break;
        }
        benchmark::DoNotOptimize(back.data());
    }
}
BENCHMARK(BM_GhostTraceSaveLoad)->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Nine tracks with 1040 x 520 pictures and a one-minute record lap each.
bool make_nine_slot_fixture(const std::string& work) {
    // Folders that already exist are no error here, so the fixture can be built again over an
    // earlier one.
    fs::create_directories(work + "/tracks");
    const int grid_w = 120, grid_h = 60;
    SDL_Surface* pic = SDL_CreateRGBSurfaceWithFormat(0, 1040, 520, 32, SDL_PIXELFORMAT_RGBA32);
    if (!pic) return false;
    for (int y = 0; y < pic->h; ++y) {
        // Rows are stepped by pitch, in bytes, since SDL may pad a row beyond 4 * w.
        Uint8* row = static_cast<Uint8*>(pic->pixels) + y * pic->pitch;
        for (int x = 0; x < pic->w; ++x) {
            // Grass with texture and a grey ring of road: something JPEG
            // has to work for, unlike a flat fill.
            const double dx = (x - 520) / 416.0, dy = (y - 260) / 208.0;
            // The radii 416 and 208 are 0.4 of the picture's width and height, the same share
            // one_minute_lap takes of the grid, so the lap runs along the middle of this road.
            const bool road = std::fabs(std::hypot(dx, dy) - 1) < 0.08;
            // From 0 to 22, so the largest sum below is 162 and no colour byte wraps.
            const int noise = (x * 37 + y * 91 + x * y) % 23;
            row[4 * x + 0] = static_cast<Uint8>(road ? 110 + noise : 60 + noise);
            row[4 * x + 1] = static_cast<Uint8>(road ? 110 + noise : 140 + noise);
            row[4 * x + 2] = static_cast<Uint8>(road ? 115 + noise : 50 + noise);
            // Alpha varies from 253 to 255, so the picture is not fully opaque.
            row[4 * x + 3] = static_cast<Uint8>(255 - (x + y) % 3);
        }
    }
    std::string trk = std::to_string(grid_w) + " " + std::to_string(grid_h) + "\n";
    for (int y = 0; y < grid_h; ++y) trk += std::string(grid_w, '.') + "\n";
    const std::vector<CarState> lap = one_minute_lap(grid_w, grid_h);

    std::string records = "[Bench]\n";
    bool ok = true;
    for (int slot = 1; slot <= 9; ++slot) {
        const std::string base = work + "/tracks/" + std::to_string(slot) + "_Track_" +
                                 std::to_string(slot);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the next step.
        std::ofstream(base + ".trk", std::ios::binary) << trk;
        ok = ok && IMG_SavePNG(pic, (base + ".png").c_str()) == 0;
        const std::string trace = "Bench.Track_" + std::to_string(slot) + ".trace";
        ok = ok && save_ghost_trace(pref_path(trace.c_str()), lap, 10);
        // Slot 3 gives "3: 58.125 Bench.Track_3.trace": the bare file name, while the trace itself
        // is saved under pref_path.
        records += std::to_string(slot) + ": " + std::to_string(55 + slot) + ".125 " + trace + "\n";
    }
    SDL_FreeSurface(pic);
    std::ofstream(pref_path("best_lap_times.txt"), std::ios::binary) << records;
    return ok;
}

// One card's miniature alone: picture load, shrink, flatten and the route.
void BM_BuildMiniature(benchmark::State& state) {
    const std::string work = BENCH_ROOT + "/work";
    if (!make_nine_slot_fixture(work)) {
        state.SkipWithError("could not build the fixture");
        return;
    }
    const std::vector<CarState> lap = one_minute_lap(120, 60);
    std::vector<SDL_FPoint> route;
    // Arg 0 leaves the route empty and arg 1 gives it all 60 000 points; the difference is the
    // cost of the route.
    if (state.range(0))
        for (const CarState& c : lap)
            route.push_back({static_cast<float>(c.x), static_cast<float>(c.y)});
    for (auto _ : state) {
        SDL_Surface* m = build_miniature(work + "/tracks/1_Track_1.png", route, 120, 60);
        if (!m) {
            state.SkipWithError("build_miniature failed");
            break;
        }
        // The caller owns the miniature; freeing it in every pass keeps memory level and is part
        // of the measured time.
        SDL_FreeSurface(m);
    }
}
BENCHMARK(BM_BuildMiniature)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_HighscorePdfNineSlots(benchmark::State& state) {
    const std::string work = BENCH_ROOT + "/work";
    if (!make_nine_slot_fixture(work)) {
        state.SkipWithError("could not build the fixture");
        return;
    }
    const fs::path old_cwd = fs::current_path();
    // The relative bench.pdf is written in the work folder.
    fs::current_path(work);
    // The writer's success line would flood the report: send it away.
    std::fflush(stdout);
    const int saved_stdout = dup(1);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    bool ok = true;
    for (auto _ : state) {
        ok = write_highscore_pdf("Bench", "bench.pdf");
        if (!ok) break;
    }
    // Text still buffered must go out while descriptor 1 points at /dev/null, or it would appear
    // in the report after the restore.
    std::fflush(stdout);
    dup2(saved_stdout, 1);
    close(saved_stdout);
    close(null_fd);
    if (!ok) state.SkipWithError("write_highscore_pdf failed");
    else state.counters["pdf_bytes"] = static_cast<double>(fs::file_size("bench.pdf"));
    // Restored only now because file_size above looks up bench.pdf relative to the work folder.
    fs::current_path(old_cwd);
}
BENCHMARK(BM_HighscorePdfNineSlots)->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
