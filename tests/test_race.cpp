// Whole races without a window: the computer drives both cars on the
// built-in track at the fixed 10 ms tick, through the same tick the game runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ai.h"
#include "race_hash.h"
#include "simulation.h"
#include "sound_log.h"
#include "test_files.h"
#include "track.h"

namespace {

// Keep any per-user file away from the real folder.
const fs::path PREF_HOME = use_private_prefs("brumbel_race_test");

struct RaceResult {
    std::string log;
    uint64_t hash = 0;
    int ticks = 0;
    int longest_stuck_ticks = 0;  // longest run of ticks with stuck_ticks at the slide limit
    bool both_finished = false;
};

RaceResult run_race(int laps, bool arcade, int max_ticks) {
    const Track track = make_default_track();
    Simulation sim;
    SoundLog sounds;
    sim.players[0].number = 1;
    sim.players[1].number = 2;
    auto none = [] {};
    sim.restart(false, true, track, race_sound(sounds), 0.3f, none, []() -> const char* { return nullptr; },
                none, false, true, laps);
    Player& red = sim.players[0];
    Player& blue = sim.players[1];

    const RaceSound sound = race_sound(sounds);
    TickContext ctx;
    ctx.track = &track;
    ctx.sound = &sound;
    ctx.sim = &sim;
    ctx.arcade = arcade;
    ctx.substeps = sim_substeps();

    RaceResult r;
    int stuck_run[2] = {0, 0};
    testing::internal::CaptureStdout();
    for (; r.ticks < max_ticks; ++r.ticks) {
        Player* both[2] = {&red, &blue};
        for (int k = 0; k < 2; ++k) {
            Player& me = *both[k];
            me.input = me.view.finish_ms != 0 ? Input{} : ai_drive(me, *both[1 - k], track);
        }
        run_race_tick(ctx, red, blue, static_cast<uint32_t>(ctx.sim_ms));
        for (int k = 0; k < 2; ++k) {
            stuck_run[k] = both[k]->stuck_ticks >= 12 ? stuck_run[k] + 1 : 0;
            r.longest_stuck_ticks = std::max(r.longest_stuck_ticks, stuck_run[k]);
        }
        if (red.view.finish_ms != 0 && blue.view.finish_ms != 0) {
            r.both_finished = true;
            ++r.ticks;
            break;
        }
    }
    r.log = testing::internal::GetCapturedStdout();
    r.hash = hash_car(hash_car(FNV_OFFSET, red.car), blue.car);
    return r;
}

}  // namespace

TEST(WholeRace, ComputerFinishesThreeLapsWithWellFormedLapLines) {
    const RaceResult r = run_race(3, false, 100 * 600);  // at most 10 simulated minutes
    ASSERT_TRUE(r.both_finished) << "after " << r.ticks << " ticks\n" << r.log;

    const std::regex lap_line(R"(P([12]) lap ([0-9]+): ([0-9]+)\.([0-9]{3}) s(  \(best\))?)");
    const std::regex finish_line(R"(P([12]) finished the race)");
    std::istringstream lines(r.log);
    std::string line;
    int laps[3] = {0, 0, 0};
    int finished[3] = {0, 0, 0};
    unsigned best[3] = {0, 0, 0};
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_match(line, m, lap_line)) {
            const int who = std::stoi(m[1]);
            EXPECT_EQ(std::stoi(m[2]), ++laps[who]) << line;
            const unsigned ms = std::stoul(m[3]) * 1000 + std::stoul(m[4]);
            // The inside edge of the built-in stadium is 2 x 64 + 2 pi x 9,
            // about 185 cells, and no car goes faster than 0.32 cells per
            // millisecond: no lap under 0.58 s. A lap over 20 s would lose
            // to the time limit after the first finish.
            EXPECT_GT(ms, 580u) << line;
            EXPECT_LT(ms, 20000u) << line;
            const bool is_best = m[5].matched;
            EXPECT_EQ(is_best, best[who] == 0 || ms < best[who]) << line;
            if (is_best) best[who] = ms;
            std::printf("  %s\n", line.c_str());  // the lap times, for the record
        } else if (std::regex_match(line, m, finish_line)) {
            ++finished[std::stoi(m[1])];
        } else {
            ADD_FAILURE() << "unexpected line: " << line;
        }
    }
    // The winner finishes at its third lap; the other at its next completed lap.
    EXPECT_EQ(finished[1], 1);
    EXPECT_EQ(finished[2], 1);
    EXPECT_TRUE((laps[1] == 3 && laps[2] >= 2) || (laps[2] == 3 && laps[1] >= 2))
        << laps[1] << " " << laps[2];
    // Never pinned against a wall for good: at most 3 s at the slide limit.
    EXPECT_LT(r.longest_stuck_ticks, 300);
    std::printf("  race of %d ticks (%.2f s simulated), longest stuck run %d ticks\n", r.ticks,
                r.ticks / 100.0, r.longest_stuck_ticks);
}

TEST(WholeRace, SameInputsGiveBitIdenticalCars) {
    for (bool arcade : {false, true}) {
        const RaceResult a = run_race(0, arcade, 3000);  // 30 s of practice
        const RaceResult b = run_race(0, arcade, 3000);
        EXPECT_EQ(a.hash, b.hash) << "arcade " << arcade;
        EXPECT_EQ(a.log, b.log) << "arcade " << arcade;
        EXPECT_FALSE(a.log.empty()) << "arcade " << arcade;  // laps were driven
    }
}
