// Figures of computer races on the shipped tracks, in simulated time (the
// machine's load does not change them):
//
//   race_stats pace [TRACK...]        a car alone at each skill level: median
//                                     lap over 5 laps and its share of hard's
//   race_stats overtaking [N] [TRACK...]
//                                     N seeded 3-lap races per track between
//                                     two hard drivers with bumping (-ai2):
//                                     how often the lead changes hands, which
//                                     grid slot wins, the longest stand-still
//
// Without tracks it takes every numbered track in tracks/. A seed moves each
// car on the grid by up to a twentieth of a cell and holds it back for up to
// four ticks at "GO", as two drivers never start quite alike. The lead
// changes hands when the car behind gets a car length ahead; "lead chg" is
// the share of races in which that happened after the first lap.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ai.h"
#include "player_view.h"
#include "race_sound.h"
#include "render.h"
#include "simulation.h"
#include "track.h"
#include "track_check_probes.h"

namespace {

std::vector<std::string> shipped_tracks() {
    std::vector<std::string> out;
    const auto slots = discover_tracks();
    for (int k = 1; k <= 9; ++k)
        if (!slots[k].empty()) out.push_back(slots[k]);
    return out;
}

// Loads a track and takes the cell size the game picks for it (the cars'
// size and their gap on the grid follow it); false, said, when it will not load.
bool load_for_race(const std::string& path, Track& t) {
    if (!load_track(path, t)) {
        std::fprintf(stderr, "race_stats: cannot load %s\n", path.c_str());
        return false;
    }
    PIXELS_PER_CELL = std::max(1, pixels_per_cell_for(t, nullptr) - 1);
    return true;
}

struct Rig {
    Simulation sim;
    RaceSound silent;
    TickContext ctx;
    Rig(const Track& t, bool flying, int laps) {
        sim.players[0].number = 1;
        sim.players[1].number = 2;
        auto none = [] {};
        sim.restart(false, true, t, silent, 0.0f, none, []() -> const char* { return nullptr; },
                    none, flying, true, laps);
        ctx.track = &t;
        ctx.sound = &silent;
        ctx.sim = &sim;
        ctx.substeps = sim_substeps();
        ctx.log_events = false;
    }
};

// Median of a car's laps driven alone.
double lone_median_lap(const Track& t, AiLevel level, int laps) {
    std::vector<uint32_t> v = computer_laps_alone(t, level, laps, 600000);
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int run_pace(const std::vector<std::string>& paths) {
    std::printf("%-28s %9s %9s %9s %8s %8s\n", "track", "hard s", "medium s", "easy s",
                "medium", "easy");
    for (const std::string& path : paths) {
        Track t;
        if (!load_for_race(path, t)) return 1;
        const double hard = lone_median_lap(t, AiLevel::hard, 5);
        const double medium = lone_median_lap(t, AiLevel::medium, 5);
        const double easy = lone_median_lap(t, AiLevel::easy, 5);
        std::printf("%-28s %9.3f %9.3f %9.3f %+7.1f%% %+7.1f%%\n", path.c_str(), hard / 1000,
                    medium / 1000, easy / 1000, 100 * (medium / hard - 1), 100 * (easy / hard - 1));
    }
    return 0;
}

struct RaceFigures {
    bool finished = false;
    int winner_slot = 0;   // 0 the red grid slot (lane -1), 1 the blue one
    int lead_changes = 0;  // after the first lap
    int lap1_leader = -1;  // the leader when the first lap was completed
    int longest_still_ticks = 0;
};

// The start distance under a car, -1 off the field.
int start_distance(const Player& p, const Track& t) {
    const int x = static_cast<int>(p.car.x), y = static_cast<int>(p.car.y);
    if (!t.inside(x, y) || t.start_distance.empty()) return -1;
    return t.start_distance[static_cast<size_t>(y) * t.width + x];
}

// Progress along the race in cells: the start distance followed from tick
// to tick, each change taken the short way round the lap, so crossing the
// goal line counts as going on.
struct Progress {
    double total = 0;
    int last = -1;
    void update(const Player& p, const Track& t) {
        const int d = start_distance(p, t);
        if (d < 0) return;
        if (last >= 0) {
            const double lap = t.max_start_distance + 2.0;
            double step = d - last;
            if (step > lap / 2) step -= lap;
            if (step < -lap / 2) step += lap;
            total += step;
        }
        last = d;
    }
};

RaceFigures seeded_race(const Track& t, unsigned seed) {
    Rig rig(t, false, 3);
    Player* cars[2] = {&rig.sim.players[0], &rig.sim.players[1]};
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> jitter(-0.05, 0.05);
    std::uniform_int_distribution<int> delay(0, 4);
    int held[2];
    for (int k = 0; k < 2; ++k) {
        cars[k]->car.x += jitter(rng);
        cars[k]->car.y += jitter(rng);
        cars[k]->prev_car = cars[k]->car;
        cars[k]->goal_prev_x = cars[k]->car.x;
        cars[k]->goal_prev_y = cars[k]->car.y;
        held[k] = delay(rng);
    }
    rig.ctx.arcade = true;
    RaceFigures f;
    int leader = -1;
    Progress prog[2];
    const double car_length = 2 * 11.0 * CAR_SPRITE_SCALE / PIXELS_PER_CELL;
    int still[2] = {0, 0};
    double anchor[2][2] = {{cars[0]->car.x, cars[0]->car.y}, {cars[1]->car.x, cars[1]->car.y}};
    for (int tick = 0; tick < 60000; ++tick) {
        for (int k = 0; k < 2; ++k) {
            const bool drives = tick >= held[k] && cars[k]->view.finish_ms == 0;
            rig.ctx.computer[k] = drives;
            if (!drives) cars[k]->input = Input{};
        }
        run_race_tick(rig.ctx, *cars[0], *cars[1], static_cast<uint32_t>(rig.ctx.sim_ms));
        for (int k = 0; k < 2; ++k) {
            const double dx = cars[k]->car.x - anchor[k][0], dy = cars[k]->car.y - anchor[k][1];
            if (dx * dx + dy * dy > 1) {
                anchor[k][0] = cars[k]->car.x;
                anchor[k][1] = cars[k]->car.y;
                still[k] = 0;
            } else if (cars[k]->view.finish_ms == 0) {
                f.longest_still_ticks = std::max(f.longest_still_ticks, ++still[k]);
            }
        }
        for (int k = 0; k < 2; ++k) prog[k].update(*cars[k], t);
        if (rig.sim.winner == 0) {
            const double gap = prog[0].total - prog[1].total;
            const int ahead = gap > car_length ? 0 : gap < -car_length ? 1 : -1;
            const bool lap_done = cars[0]->view.laps_done + cars[1]->view.laps_done > 0;
            if (ahead >= 0 && ahead != leader) {
                if (leader >= 0 && lap_done) ++f.lead_changes;
                leader = ahead;
            }
            if (lap_done && f.lap1_leader < 0) f.lap1_leader = leader;
        }
        if (rig.sim.winner != 0) {
            f.finished = true;
            f.winner_slot = rig.sim.winner - 1;
            break;
        }
    }
    return f;
}

int run_overtaking(int races, const std::vector<std::string>& paths) {
    std::printf("%-28s %6s %9s %9s %12s %9s %10s\n", "track", "races", "finished", "lead chg",
                "lap-1 leader", "red slot", "longest still s");
    for (const std::string& path : paths) {
        Track t;
        if (!load_for_race(path, t)) return 1;
        int finished = 0, changed = 0, red_wins = 0, longest = 0, leader_won = 0;
        for (int k = 0; k < races; ++k) {
            const RaceFigures f = seeded_race(t, static_cast<unsigned>(k + 1));
            finished += f.finished;
            changed += f.lead_changes > 0;
            red_wins += f.finished && f.winner_slot == 0;
            leader_won += f.finished && f.winner_slot == f.lap1_leader;
            longest = std::max(longest, f.longest_still_ticks);
        }
        std::printf("%-28s %6d %9d %8.0f%% %11.0f%% %8.0f%% %10.2f\n", path.c_str(), races,
                    finished, 100.0 * changed / races, 100.0 * leader_won / std::max(1, finished),
                    100.0 * red_wins / std::max(1, finished), longest / 100.0);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (std::strcmp(argv[1], "pace") != 0 && std::strcmp(argv[1], "overtaking") != 0)) {
        std::fprintf(stderr, "usage: %s pace [TRACK...] | overtaking [N] [TRACK...]\n", argv[0]);
        return 2;
    }
    const bool pace = std::strcmp(argv[1], "pace") == 0;
    int first = 2, races = 100;
    if (!pace && argc > 2 && std::strspn(argv[2], "0123456789") == std::strlen(argv[2])) {
        races = std::max(1, std::atoi(argv[2]));
        first = 3;
    }
    std::vector<std::string> paths(argv + first, argv + argc);
    if (paths.empty()) paths = shipped_tracks();
    return pace ? run_pace(paths) : run_overtaking(races, paths);
}
