// Golden races: fixed races whose every tick is hashed and compared with
// the hashes stored in tests/golden_race.txt, so a change of arithmetic
// between builds, compilers or commits shows even when each run agrees with
// itself. The computer drives red, blue follows a fixed input table (into
// walls, drifts and the stuck recovery).
//
// A change that alters the race on purpose (the car model, the computer
// driver, the race rules) changes these hashes. Regenerate the file with
//
//   BRUMBEL_GOLDEN_UPDATE=1 build/test_golden_race
//
// and commit it with the change, saying why the races differ.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "physics.h"
#include "player_view.h"
#include "race_hash.h"
#include "simulation.h"
#include "track.h"

namespace {

const std::string GOLDEN_FILE = BRUMBEL_SOURCE_DIR "/tests/golden_race.txt";

// Blue's controls: each row holds for `ticks` ticks, the table repeats.
struct Segment {
    int ticks;
    bool accelerate, handbrake, left, right;
};
const Segment BLUE_SCRIPT[] = {
    {250, true, false, false, false}, {40, true, false, true, false},
    {120, true, false, false, false}, {30, true, true, false, true},
    {60, false, false, false, false}, {200, true, false, false, true},
    {80, false, true, true, false},   {150, true, false, true, false},
};

Input blue_input(int tick) {
    int period = 0;
    for (const Segment& s : BLUE_SCRIPT) period += s.ticks;
    int t = tick % period;
    for (const Segment& s : BLUE_SCRIPT) {
        if (t < s.ticks) {
            Input in;
            in.accelerate = s.accelerate;
            in.handbrake = s.handbrake;
            in.left = s.left;
            in.right = s.right;
            return in;
        }
        t -= s.ticks;
    }
    return Input{};
}

struct GoldenCase {
    const char* name;
    const char* track;  // a shipped .trk under tracks/, or null for the built-in one
    bool arcade;
};
const GoldenCase CASES[] = {
    {"builtin", nullptr, false},
    {"builtin-arcade", nullptr, true},
    {"1_Brackenfield", "tracks/1_Brackenfield.trk", false},
};

constexpr int RACE_TICKS = 4000;  // 40 simulated seconds
constexpr int RACE_LAPS = 3;

struct GoldenRun {
    uint64_t hash = FNV_OFFSET;  // both cars at every tick, then the lap times
    size_t red_laps = 0;
    int blue_thumps = 0;  // walls (or red) hit
};

GoldenRun run_golden_race(const GoldenCase& c) {
    Track track;
    if (c.track)
        EXPECT_TRUE(load_track(std::string(BRUMBEL_SOURCE_DIR "/") + c.track, track)) << c.track;
    else
        track = make_default_track();
    PIXELS_PER_CELL = 18;  // the car's size in cells follows it

    Simulation sim;
    sim.players[0].number = 1;
    sim.players[1].number = 2;
    GoldenRun r;
    RaceSound sound;
    sound.thump = [&r](int car, float) { r.blue_thumps += car == 1; };
    auto none = [] {};
    sim.restart(false, true, track, sound, 0.3f, none, []() -> const char* { return nullptr; },
                none, false, true, RACE_LAPS);
    TickContext ctx;
    ctx.track = &track;
    ctx.sound = &sound;
    ctx.sim = &sim;
    ctx.arcade = c.arcade;
    ctx.substeps = sim_substeps();
    ctx.log_events = false;
    ctx.computer[0] = true;
    Player& red = sim.players[0];
    Player& blue = sim.players[1];

    for (int tick = 0; tick < RACE_TICKS; ++tick) {
        blue.input = blue_input(tick);
        run_race_tick(ctx, red, blue, 1000 + static_cast<uint32_t>(ctx.sim_ms));
        r.hash = hash_car(hash_car(r.hash, red.car), blue.car);
    }
    for (const Player* p : {&red, &blue})
        for (uint32_t lap : p->lap_times) r.hash = fnv(r.hash, &lap, sizeof lap);
    r.red_laps = red.lap_times.size();
    return r;
}

std::map<std::string, std::string> read_golden() {
    std::map<std::string, std::string> out;
    std::ifstream in(GOLDEN_FILE);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name, hash;
        if (fields >> name >> hash) out[name] = hash;
    }
    return out;
}

std::string hex(uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace

TEST(GoldenRace, EveryTickMatchesTheStoredHash) {
    std::map<std::string, std::string> now;
    for (const GoldenCase& c : CASES) {
        const GoldenRun r = run_golden_race(c);
        // A hash is only worth something over a race that does what races
        // do: the computer laps, the script finds the walls.
        EXPECT_GE(r.red_laps, 1u) << c.name;
        EXPECT_GT(r.blue_thumps, 0) << c.name;
        now[c.name] = hex(r.hash);
    }

    const char* update = std::getenv("BRUMBEL_GOLDEN_UPDATE");
    if (update && *update && std::string(update) != "0") {
        std::ofstream out(GOLDEN_FILE, std::ios::trunc);
        out << "# Hashes of the golden races (tests/test_golden_race.cpp): name, then the\n"
               "# FNV-1a hash of both cars at every tick and of the lap times.\n"
               "# Regenerate: BRUMBEL_GOLDEN_UPDATE=1 build/test_golden_race\n";
        for (const GoldenCase& c : CASES) out << c.name << ' ' << now[c.name] << '\n';
        ASSERT_TRUE(out.good()) << GOLDEN_FILE;
        std::printf("wrote %s\n", GOLDEN_FILE.c_str());
        return;
    }

    const std::map<std::string, std::string> stored = read_golden();
    ASSERT_FALSE(stored.empty()) << "no hashes in " << GOLDEN_FILE;
    for (const GoldenCase& c : CASES) {
        const auto it = stored.find(c.name);
        ASSERT_NE(it, stored.end()) << c.name << " missing from " << GOLDEN_FILE;
        EXPECT_EQ(now[c.name], it->second)
            << c.name << ": the race came out differently. If the change of arithmetic is "
               "intended, regenerate with BRUMBEL_GOLDEN_UPDATE=1 build/test_golden_race";
    }
}
