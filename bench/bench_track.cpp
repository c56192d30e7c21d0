/*
 * Times load_track on a generated 1000 x 1000 ring, written to a file once before the clock starts
 * and loaded into a fresh Track each iteration.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <string>

#include "track.h"

namespace {

// A 1000 x 1000 ring: road 60 cells wide around an elliptic infield, kerbs
// outside, a goal line across the top straight.
std::string ring_track_text(int n) {
    std::string s = std::to_string(n) + " " + std::to_string(n) + "\n";
    const double c = n / 2.0;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const double r = std::hypot(x + 0.5 - c, y + 0.5 - c);
            char ch = 'g';
            // For n = 1000 the road lies between radius 300 and 360, the kerb reaches 363, and the
            // barrier runs from 366 to 368.
            if (r > 0.3 * n && r < 0.3 * n + 60) ch = '.';
            else if (r >= 0.3 * n + 60 && r < 0.3 * n + 63) ch = (x / 4 + y / 4) % 2 ? 'r' : 'w';
            else if (r >= 0.3 * n + 66 && r < 0.3 * n + 68) ch = 'b';
            if (ch == '.' && x == n / 2 && y < c) ch = '!';
            // Three cells right of the goal line, mid-road: row 500 - 300 - 30 = 170 for n = 1000.
            if (x == n / 2 + 3 && y == static_cast<int>(c - 0.3 * n - 30)) ch = '*';
            s += ch;
        }
        s += '\n';
    }
    return s;
}

void BM_LoadTrack1000(benchmark::State& state) {
    const std::string path = "/tmp/brumbel_bench_ring.trk";
    {
        // The scope closes the stream, so the whole text is on file before load_track opens it.
        std::ofstream f(path, std::ios::binary);
        f << ring_track_text(1000);
    }
    for (auto _ : state) {
        Track t;
        const bool ok = load_track(path, t);
        benchmark::DoNotOptimize(ok);
        if (!ok || t.max_start_distance < 100) state.SkipWithError("ring track did not load");
    }
}
BENCHMARK(BM_LoadTrack1000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
