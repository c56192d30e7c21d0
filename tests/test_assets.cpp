// The generated game assets: shipped tracks, pictures, music and sounds.
// Run after the asset set-up (scripts/make_assets.sh), from the repo root.

#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ai.h"
#include "audio.h"
#include "simulation.h"
#include "track.h"

namespace fs = std::filesystem;

namespace {

std::string source_path(const std::string& rel) { return std::string(BRUMBEL_SOURCE_DIR) + "/" + rel; }

std::vector<std::string> shipped_tracks() {
    std::vector<std::string> out;
    for (int slot = 1; slot <= 7; ++slot)
        for (const auto& e : fs::directory_iterator(source_path("tracks"))) {
            const std::string name = e.path().filename().string();
            if (name.size() > 2 && name[0] == '0' + slot && name[1] == '_' &&
                e.path().extension() == ".trk")
                out.push_back(e.path().string());
        }
    return out;
}

// The cell on the goal line's centre and the step (dx, dy) in the driving
// direction, which is axis-aligned on our tracks.
struct GoalAxis {
    int x, y, dx, dy;
};
GoalAxis goal_axis(const Track& t) {
    return {(t.goal_min_x + t.goal_max_x) / 2, (t.goal_min_y + t.goal_max_y) / 2,
            static_cast<int>(std::lround(std::cos(t.start_heading))),
            static_cast<int>(std::lround(std::sin(t.start_heading)))};
}

int start_distance_at(const Track& t, int x, int y) {
    return t.start_distance[static_cast<size_t>(y) * t.width + x];
}

}  // namespace

TEST(ShippedTracks, SevenSlotsEachWithPicture) {
    const auto tracks = shipped_tracks();
    ASSERT_EQ(tracks.size(), 7u);
    const auto slots = discover_tracks();
    for (int slot = 1; slot <= 7; ++slot) EXPECT_FALSE(slots[slot].empty()) << slot;
    for (const auto& path : tracks) {
        fs::path png = path;
        png.replace_extension(".png");
        EXPECT_TRUE(fs::is_regular_file(png)) << png;
    }
}

// Loads, closes the ring at the goal line, and is playable at the large
// scale: a picture whose size is a whole number of pixels per cell.
TEST(ShippedTracks, LoadAndCloseTheRing) {
    for (const auto& path : shipped_tracks()) {
        SCOPED_TRACE(path);
        Track t;
        ASSERT_TRUE(load_track(path, t));
        EXPECT_GT(std::min(t.width, t.height), 320);
        const GoalAxis g = goal_axis(t);
        ASSERT_EQ(std::abs(g.dx) + std::abs(g.dy), 1);
        // The line is straight and across the driving direction.
        if (g.dx != 0)
            EXPECT_EQ(t.goal_min_x, t.goal_max_x);
        else
            EXPECT_EQ(t.goal_min_y, t.goal_max_y);
        EXPECT_EQ(start_distance_at(t, t.start_x, t.start_y), 0);
        // Every goal cell is max + 1, the cell just before the line is the
        // farthest from the marker and the one just after it is close: the
        // search went round the lap one way only.
        for (int y = t.goal_min_y; y <= t.goal_max_y; ++y)
            for (int x = t.goal_min_x; x <= t.goal_max_x; ++x) {
                ASSERT_EQ(t.cell(x, y), '!');
                EXPECT_EQ(start_distance_at(t, x, y), t.max_start_distance + 1);
            }
        EXPECT_EQ(start_distance_at(t, g.x - g.dx, g.y - g.dy), t.max_start_distance);
        const int after = start_distance_at(t, g.x + g.dx, g.y + g.dy);
        EXPECT_GE(after, 0);
        EXPECT_LT(after, 40);
        // No drivable cell next to the line's ends: the line spans the road.
        for (int k : {-1, 1}) {
            const int ex = g.dx != 0 ? t.goal_min_x : (k < 0 ? t.goal_min_x - 1 : t.goal_max_x + 1);
            const int ey = g.dy != 0 ? t.goal_min_y : (k < 0 ? t.goal_min_y - 1 : t.goal_max_y + 1);
            EXPECT_FALSE(t.drivable(ex, ey)) << ex << "," << ey;
        }
        // The start distance grows along the lap: walking the field downhill
        // from the cell before the line reaches the marker.
        int x = g.x - g.dx, y = g.y - g.dy, d = start_distance_at(t, x, y);
        while (d > 0) {
            int bx = x, by = y, bd = d;
            for (int oy = -1; oy <= 1; ++oy)
                for (int ox = -1; ox <= 1; ++ox) {
                    if (!t.inside(x + ox, y + oy)) continue;
                    const int v = start_distance_at(t, x + ox, y + oy);
                    if (v >= 0 && v < bd) bx = x + ox, by = y + oy, bd = v;
                }
            ASSERT_EQ(bd, d - 1) << "stuck at " << x << "," << y;
            x = bx, y = by, d = bd;
        }
    }
}

namespace {

// Drives both cars with the computer driver from a standing start and
// returns the best lap of the red car in simulated ms, 0 if none.
int ai_best_lap_ms(const Track& track, int laps, double limit_s, int* laps_done) {
    Simulation sim;
    Audio audio;
    sim.track = &track;
    Player& red = sim.players[0];
    Player& blue = sim.players[1];
    red.number = 1;
    blue.number = 2;
    reset_player(red, track, -1, 0);
    reset_player(blue, track, 1, 0);
    TickContext ctx;
    ctx.track = &track;
    ctx.audio = &audio;
    ctx.sim = &sim;
    ctx.substeps = sim_substeps();
    uint32_t now = 1;
    while (red.view.laps_done < laps && ctx.sim_ms < limit_s * 1000) {
        red.input = ai_drive(red, blue, track);
        blue.input = ai_drive(blue, red, track);
        run_race_tick(ctx, red, blue, now);
        now += 10;
    }
    *laps_done = red.view.laps_done;
    return red.view.best_lap_ms;
}

}  // namespace

TEST(ShippedTracks, ComputerDriverLapsInSensibleTime) {
    for (const auto& path : shipped_tracks()) {
        SCOPED_TRACE(path);
        Track t;
        ASSERT_TRUE(load_track(path, t));
        int laps = 0;
        const int best = ai_best_lap_ms(t, 3, 240, &laps);
        std::printf("%s: %d laps, best %.2f s, lap %d cells\n", path.c_str(), laps,
                    best / 1000.0, t.max_start_distance + 2);
        EXPECT_EQ(laps, 3);
        EXPECT_GE(best, 15000);
        EXPECT_LE(best, 70000);
    }
}
