// Races against and between computer drivers as the race loop runs them:
// frame after frame of a scripted clock, on every shipped track and the
// built-in one, with bumping on as -ai2 has it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "ai.h"
#include "audio.h"
#include "game_loop.h"
#include "render.h"
#include "simulation.h"
#include "test_support.h"
#include "track.h"
#include "track_check_probes.h"

namespace {

const fs::path PREF_HOME = use_private_data_home("brumbel_computer_race_test");

// The shipped tracks by slot, then "" for the built-in one.
std::vector<std::string> every_track() {
    std::vector<std::string> out;
    const fs::path dir = fs::path(BRUMBEL_SOURCE_DIR) / "tracks";
    for (int slot = 1; slot <= 9; ++slot)
        for (const auto& e : fs::directory_iterator(dir))
            if (track_slot(e.path().filename().string()) == slot) out.push_back(e.path().string());
    out.push_back("");
    return out;
}

uint32_t script_now = 0;
uint32_t script_clock() { return script_now; }

struct Outcome {
    std::vector<uint32_t> laps[2];
    int place[2] = {0, 0};
    int winner = 0;
    bool over = false;
    uint64_t sim_ms = 0;
};

// A standing-start race of `laps` laps between two computer drivers with
// bumping, each displayed frame `ticks_per_frame` ticks long, until the game
// is over or `limit_s` simulated seconds have passed.
// A race loop without a window on `path` ("" the built-in track), at the
// cell size the game picks for the track (the cars' size and their gap on
// the grid follow it), with no key down and the scripted clock.
void prepare_loop(GameLoop& loop, const std::string& path) {
    loop.p1.number = 1;
    loop.p2.number = 2;
    if (path.empty())
        loop.track = make_default_track();
    else
        EXPECT_TRUE(load_track(path, loop.track)) << path;
    PIXELS_PER_CELL = std::max(1, pixels_per_cell_for(loop.track, nullptr) - 1);
    loop.apply_viewports();
    loop.clock = script_clock;
    static const Uint8 no_keys[SDL_NUM_SCANCODES] = {};
    loop.keyboard = no_keys;
    // Far from SDL's own tick count, which the finish stamps still read:
    // the time limit and the game over then follow at once, whatever the
    // machine's speed, instead of depending on how long the test has run.
    script_now = 2000000000u;
}

Outcome computer_race(const std::string& path, int ticks_per_frame, int laps, double limit_s) {
    Audio audio;
    Fonts fonts;
    GameLoop loop{nullptr, nullptr, audio, fonts, true, false, false, true, false, false, 0, 0};
    prepare_loop(loop, path);
    loop.set_start_mode(1, laps);
    testing::internal::CaptureStdout();
    loop.restart_race(true, true);
    loop.last_ticks = script_now;
    loop.accum_ms = 0;
    while (!loop.sim.game_over && loop.sim_ms < limit_s * 1000) {
        script_now += 10 * ticks_per_frame;
        loop.frame();
    }
    const std::string log = testing::internal::GetCapturedStdout();
    if (getenv("SHOWLOG")) std::printf("%s", log.c_str());
    Outcome o;
    for (int k = 0; k < 2; ++k) {
        o.laps[k] = loop.sim.players[k].lap_times;
        o.place[k] = loop.sim.players[k].place;
    }
    o.winner = loop.sim.winner;
    o.over = loop.sim.game_over;
    o.sim_ms = loop.sim_ms;
    return o;
}

std::string laps_text(const std::vector<uint32_t>& laps) {
    std::string s;
    for (uint32_t ms : laps) s += std::to_string(ms) + " ";
    return s;
}

}  // namespace

// The computer decides at every tick, so how many ticks a frame runs (a
// slow machine draws fewer frames) changes nothing of the race.
TEST(ComputerRace, SameRaceAtEveryFrameLength) {
    for (const std::string& path : every_track()) {
        SCOPED_TRACE(path.empty() ? "built-in" : path);
        const Outcome every_tick = computer_race(path, 1, 3, 600);
        ASSERT_TRUE(every_tick.over) << "race not over after " << every_tick.sim_ms << " ms";
        EXPECT_EQ(every_tick.laps[every_tick.winner - 1].size(), 3u);
        for (int n = 2; n <= 5; ++n) {
            const Outcome o = computer_race(path, n, 3, 600);
            EXPECT_TRUE(o.over) << n << " ticks a frame";
            EXPECT_EQ(o.winner, every_tick.winner) << n << " ticks a frame";
            for (int k = 0; k < 2; ++k) {
                EXPECT_EQ(laps_text(o.laps[k]), laps_text(every_tick.laps[k]))
                    << "player " << k + 1 << ", " << n << " ticks a frame";
                EXPECT_EQ(o.place[k], every_tick.place[k]);
            }
        }
        std::printf("  %s: red %s/ blue %s\n", path.empty() ? "built-in" : path.c_str(),
                    laps_text(every_tick.laps[0]).c_str(), laps_text(every_tick.laps[1]).c_str());
    }
}

namespace {

double median_ms(std::vector<uint32_t> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

// Alone on each shipped track, medium laps about 6 % and easy about 12 %
// slower than hard, which is the driver as it always was.
TEST(ComputerSkill, LapTimesFallInTheirBands) {
    for (const std::string& path : every_track()) {
        if (path.empty()) continue;  // the built-in stadium is not a shipped track
        SCOPED_TRACE(path);
        Track t;
        ASSERT_TRUE(load_track(path, t));
        PIXELS_PER_CELL = std::max(1, pixels_per_cell_for(t, nullptr) - 1);
        const double hard = median_ms(computer_laps_alone(t, AiLevel::hard, 5, 600000));
        const double medium = median_ms(computer_laps_alone(t, AiLevel::medium, 5, 600000));
        const double easy = median_ms(computer_laps_alone(t, AiLevel::easy, 5, 600000));
        ASSERT_GT(hard, 0);
        const double medium_pct = 100 * (medium / hard - 1), easy_pct = 100 * (easy / hard - 1);
        EXPECT_GE(medium_pct, 3.5);
        EXPECT_LE(medium_pct, 8.5);
        EXPECT_GE(easy_pct, 9.5);
        EXPECT_LE(easy_pct, 14.5);
        std::printf("  %s: hard %.2f s, medium %+.1f %%, easy %+.1f %%\n", path.c_str(),
                    hard / 1000, medium_pct, easy_pct);
    }
}

// The menu's choice of the computer for blue: a race with the rules of -ai
// (bumping, no records), the player in red, the computer driving blue at
// the chosen level; each side starts from each grid slot in turn. A human
// brings the command line's rules back.
TEST(ComputerRace, MenuChoiceOfTheComputerDrivesBlue) {
    Audio audio;
    Fonts fonts;
    GameLoop loop{nullptr, nullptr, audio, fonts, false, false, false, false, false, false, 0, 0};
    prepare_loop(loop, "");

    loop.menu_blue = BlueDriver{true, AiLevel::medium};
    loop.apply_menu_choice(0, 3, 0);  // practice on the track already loaded
    EXPECT_TRUE(loop.arcade);
    EXPECT_FALSE(loop.ai_red);
    EXPECT_TRUE(loop.ai_blue);
    EXPECT_EQ(loop.ai_level, AiLevel::medium);
    EXPECT_EQ(loop.p2.name, "");  // the results call the computer's car "Blue"

    testing::internal::CaptureStdout();
    double blue_lane_y[2] = {0, 0};
    for (int race = 0; race < 2; ++race) {
        loop.restart_race(true, true);
        blue_lane_y[race] = loop.p2.car.y;
        loop.last_ticks = script_now;
        loop.accum_ms = 0;
        const CarState red0 = loop.p1.car, blue0 = loop.p2.car;
        for (int frame = 0; frame < 100; ++frame) {
            script_now += 10;
            loop.frame();
        }
        // Nobody touches a key: only the computer's car has driven off.
        EXPECT_GT(std::hypot(loop.p2.car.x - blue0.x, loop.p2.car.y - blue0.y), 1.0) << race;
        EXPECT_EQ(loop.p1.car.x, red0.x) << race;
        EXPECT_EQ(loop.p1.car.y, red0.y) << race;
    }
    testing::internal::GetCapturedStdout();
    EXPECT_NE(blue_lane_y[0], blue_lane_y[1]);  // the other grid slot in the next race

    loop.menu_blue = BlueDriver{};
    loop.apply_menu_choice(0, 3, 0);
    EXPECT_FALSE(loop.arcade);
    EXPECT_FALSE(loop.ai_blue);
    EXPECT_EQ(loop.ai_level, AiLevel::hard);
}
