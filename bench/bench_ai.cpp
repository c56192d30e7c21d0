#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "ai.h"
#include "simulation.h"
#include "track.h"

namespace {

// A 2000 x 2000 ring, road `road` cells wide from radius 500, barriers
// outside, goal line across the top. On the 400-wide road the rays near the
// heading run most of their 450-cell look-ahead: close to the worst case.
Track big_ring(int road) {
    const int n = 2000;
    const double c = n / 2.0, r0 = 500;
    std::string s = std::to_string(n) + " " + std::to_string(n) + "\n";
    s.reserve(static_cast<size_t>(n) * (n + 1) + 16);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const double r = std::hypot(x + 0.5 - c, y + 0.5 - c);
            char ch = 'g';
            if (r > r0 && r < r0 + road) ch = '.';
            else if (r >= r0 + road && r < r0 + road + 2) ch = 'b';
            if (ch == '.' && x == n / 2 && y < c) ch = '!';
            if (x == n / 2 + 3 && y == static_cast<int>(c - r0 - road / 2)) ch = '*';
            s += ch;
        }
        s += '\n';
    }
    Track t;
    parse_track(s, "ring", t);
    return t;
}

// ai_drive for a car at full look-ahead, at 64 places round the ring with the
// other car 30 cells ahead of it (so the chase test runs its sight ray).
void BM_AiDrive(benchmark::State& state) {
    const int road = static_cast<int>(state.range(0));
    static const Track narrow = big_ring(60), wide = big_ring(400);
    const Track& track = road == 60 ? narrow : wide;
    if (track.max_start_distance < 1000) {
        state.SkipWithError("ring track did not load");
        return;
    }
    const double c = track.width / 2.0, r = 500 + road / 2.0;
    std::vector<Player> me(64), other(64);
    for (int i = 0; i < 64; ++i) {
        const double a = -M_PI / 2 + 2 * M_PI * (i + 0.5) / 64;
        const double a2 = a + 30 / r;
        me[i].car.x = c + r * std::cos(a);
        me[i].car.y = c + r * std::sin(a);
        me[i].car.heading = std::remainder(a + M_PI / 2, 2 * M_PI);
        me[i].car.speed = 0.5;
        other[i].car.x = c + r * std::cos(a2);
        other[i].car.y = c + r * std::sin(a2);
    }
    size_t i = 0;
    for (auto _ : state) {
        const Input in = ai_drive(me[i], other[i], track);
        benchmark::DoNotOptimize(in);
        i = (i + 1) & 63;
    }
}
BENCHMARK(BM_AiDrive)->Arg(60)->Arg(400)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
