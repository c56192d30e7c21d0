// Race rules, walls and stuck recovery, the per-player tick and track discovery.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "open_ground.h"
#include "simulation.h"
#include "sound_log.h"
#include "test_files.h"
#include "track.h"
#include "util.h"

namespace {

// Per-user files of this binary go to a private folder, never the real one:
// set before main, so before the first pref_path call.
const fs::path PREF_HOME = use_private_prefs("brumbel_sim_test");

Track make_track(const std::string& text) {
    Track t;
    EXPECT_TRUE(parse_track(text, "fixture", t));
    return t;
}

// A straight corridor: goal line at column 5 (rows 2-3), start marker at
// column 7, so cars drive toward +x and cross the line going right; row 1
// is the way round the line's upper end.
const char* CORRIDOR =
    "20 5\n"
    "bbbbbbbbbbbbbbbbbbbb\n"
    "b..................b\n"
    "b....!.*...........b\n"
    "b....!.............b\n"
    "bbbbbbbbbbbbbbbbbbbb\n";

// Road to the left of a barrier wall at column 10, symmetric about row 5.
const char* WALL =
    "14 11\n"
    "..........bbbb\n"
    "..........bbbb\n"
    "..........bbbb\n"
    "..........bbbb\n"
    "..........bbbb\n"
    ".....!.*..bbbb\n"
    "..........bbbb\n"
    "..........bbbb\n"
    "..........bbbb\n"
    "..........bbbb\n"
    "..........bbbb\n";

// Nothing drivable within 8 cells of (1.5, 1.5).
const char* WALLED_IN =
    "20 3\n"
    "bbbbbbbbbbbbbbbbbbbb\n"
    "bbbbbbbbbbbbbbbbbb*!\n"
    "bbbbbbbbbbbbbbbbbbbb\n";

// Everything a tick needs, wired together.
struct Rig {
    Track track;
    SoundLog sounds;
    RaceSound sound = race_sound(sounds);
    Simulation sim;
    Countdown countdown;
    FinishSeq finish;
    bool music_started = true;
    std::string path;
    TickContext ctx;

    explicit Rig(Track t) : track(std::move(t)) {
        ctx.track = &track;
        ctx.sound = &sound;
        ctx.sim = &sim;
        ctx.countdown = &countdown;
        ctx.current_path = &path;
        ctx.finish_seq = &finish;
        ctx.race_music_started = &music_started;
        ctx.substeps = 4;
        sim.track = &track;
        for (int k = 0; k < 2; ++k) {
            sim.players[k].number = k + 1;
            reset_player(sim.players[k], track, k == 0 ? -1 : 1, 0);
        }
    }

    // Puts the car at x on row 2.5 and runs one standing substep there, so
    // the goal check sees a move from the previous checked position to x.
    std::string move_to(Player& p, double x, double y = 2.5, int i = 0) {
        p.car.x = x;
        p.car.y = y;
        p.car.speed = 0;
        p.car.power = 0;
        p.input = Input{};
        testing::internal::CaptureStdout();
        tick_player(ctx, p, i);
        return testing::internal::GetCapturedStdout();
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Starts

TEST(Start, ResetPlacesCarsAcrossTheDrivingDirection) {
    const int saved = PIXELS_PER_CELL;
    PIXELS_PER_CELL = 17;
    const Track t = make_default_track();
    Player red, blue;
    red.view.best_lap_ms = 4321;
    red.name = "Ann";
    red.best_trace.resize(3);
    red.recording.resize(5);
    red.view.laps_done = 2;
    red.view.finish_ms = 99;
    red.flying_wait = red.crossed_backwards = true;
    red.input.accelerate = true;
    reset_player(red, t, -1, 0);
    reset_player(blue, t, +1, 0);
    PIXELS_PER_CELL = saved;

    EXPECT_NEAR(red.car.x, 40.5, 1e-12);
    EXPECT_NEAR(red.car.y, 20.5 + 8.0 / 17, 1e-12);  // below the marker (y grows down)
    EXPECT_NEAR(blue.car.x, 40.5, 1e-12);
    EXPECT_NEAR(blue.car.y, 20.5 - 8.0 / 17, 1e-12);
    EXPECT_DOUBLE_EQ(red.car.heading, M_PI);
    EXPECT_DOUBLE_EQ(red.car.vel_dir, M_PI);
    EXPECT_EQ(red.car.speed, 0);
    EXPECT_EQ(red.prev_car.y, red.car.y);
    EXPECT_TRUE(red.goal_armed);
    EXPECT_EQ(red.goal_prev_y, red.car.y);
    EXPECT_FALSE(red.input.accelerate);
    EXPECT_FALSE(red.flying_wait || red.crossed_backwards);
    EXPECT_EQ(red.view.laps_done, 0);
    EXPECT_EQ(red.view.finish_ms, 0u);
    EXPECT_TRUE(red.recording.empty());
    // Kept across a reset: the personal best and its ghost, the name.
    EXPECT_EQ(red.view.best_lap_ms, 4321);
    EXPECT_EQ(red.best_trace.size(), 3u);
    EXPECT_EQ(red.name, "Ann");
}

TEST(Start, FlyingStartBacksCarsToTheLastRoadTenth) {
    // Corridor rows 1-3 with the marker at column 240 of a 260-wide track;
    // optional obstacle cells at column `block` on the cars' row.
    auto corridor = [](int width, int marker, int block, char block_char) {
        std::string text = std::to_string(width) + " 5\n" + std::string(width, 'b') + "\n";
        for (int row = 1; row <= 3; ++row) {
            std::string r = "b" + std::string(width - 2, '.') + "b";
            r[marker - 3] = '!';
            if (row == 2) r[marker] = '*';
            if (row == 2 && block > 0) r[block] = block_char;
            text += r + "\n";
        }
        return text + std::string(width, 'b') + "\n";
    };
    struct Case {
        int width, marker, block;
        char block_char;
        double moved;
    } cases[] = {
        {30, 16, 0, 'b', 15.1},    // road up to column 1: kept 15.5
        {30, 16, 5, 'r', 10.1},    // a kerb ends the probe like grass does
        {260, 240, 0, 'b', 199.6}, // never more than 200 - 0.4
    };
    const int saved = PIXELS_PER_CELL;
    PIXELS_PER_CELL = 18;  // both cars on row 2
    for (const Case& k : cases) {
        const Track t = make_track(corridor(k.width, k.marker, k.block, k.block_char));
        ASSERT_DOUBLE_EQ(t.start_heading, 0.0);
        Player a, b;
        reset_player(a, t, -1, 0);
        reset_player(b, t, +1, 0);
        const double ay = a.car.y, by = b.car.y;
        place_cars_flying_start(a.car, b.car, t);
        EXPECT_NEAR(a.car.x, k.marker + 0.5 - k.moved, 1e-9) << k.width << "/" << k.block;
        EXPECT_NEAR(b.car.x, k.marker + 0.5 - k.moved, 1e-9) << k.width << "/" << k.block;
        EXPECT_NEAR(a.car.y, ay, 1e-12);
        EXPECT_NEAR(b.car.y, by, 1e-12);
    }
    PIXELS_PER_CELL = saved;
}

// ---------------------------------------------------------------------------
// Goal line

TEST(Goal, CrossingDirectionAndTheLinesEnds) {
    // The whole of every goal cell counts: the line runs from the top of
    // cell (5, 2) to the bottom of cell (5, 3).
    const Track t = make_track(CORRIDOR);  // line from (5.5, 2.0) to (5.5, 4.0)
    struct Case {
        double fx, fy, tx, ty;
        int expected;
        const char* what;
    } cases[] = {
        {5.0, 2.5, 6.0, 2.5, 1, "forward"},
        {6.0, 2.5, 5.0, 2.5, 2, "backward"},
        {6.0, 2.5, 5.5, 2.5, 2, "onto the line from the start side"},
        {5.0, 2.5, 5.5, 2.5, 0, "onto the line from the far side"},
        {5.5, 2.5, 6.0, 2.5, 1, "off the line to the start side"},
        {5.0, 2.2, 6.0, 2.2, 1, "through the outer half of the upper end cell"},
        {5.0, 3.7, 6.0, 3.7, 1, "through the outer half of the lower end cell"},
        {5.0, 1.9, 6.0, 1.9, 0, "beyond the upper end"},
        {5.0, 4.1, 6.0, 4.1, 0, "beyond the lower end"},
        {5.0, 3.4, 6.0, 3.4, 1, "just inside the lower end"},
        {5.0, 1.6, 6.0, 2.6, 1, "diagonally, just inside the upper end"},
        {6.0, 2.0, 7.0, 2.5, 0, "no side change"},
    };
    for (const Case& k : cases) {
        Player p;
        p.goal_armed = true;
        p.goal_prev_x = k.fx;
        p.goal_prev_y = k.fy;
        p.car.x = k.tx;
        p.car.y = k.ty;
        EXPECT_EQ(check_goal_crossing(p, t), k.expected) << k.what;
        EXPECT_TRUE(p.goal_armed);
        EXPECT_EQ(p.goal_prev_x, k.tx);
        EXPECT_EQ(p.goal_prev_y, k.ty);
    }
    // Lines along the other axes reach the outer edges of their end cells too.
    struct Box {
        int x0, y0, x1, y1;
        double ax, ay, bx, by;
    } boxes[] = {{3, 2, 6, 2, 3.0, 2.5, 7.0, 2.5}, {3, 2, 5, 4, 3.0, 2.0, 6.0, 5.0}};
    for (const Box& b : boxes) {
        Track line;
        line.goal_min_x = b.x0;
        line.goal_min_y = b.y0;
        line.goal_max_x = b.x1;
        line.goal_max_y = b.y1;
        double ax, ay, bx, by;
        goal_segment(line, &ax, &ay, &bx, &by);
        EXPECT_EQ(ax, b.ax);
        EXPECT_EQ(ay, b.ay);
        EXPECT_EQ(bx, b.bx);
        EXPECT_EQ(by, b.by);
    }
    Player fresh;  // not armed: no crossing, but armed afterwards
    fresh.car.x = 6;
    fresh.car.y = 2.5;
    EXPECT_EQ(check_goal_crossing(fresh, t), 0);
    EXPECT_TRUE(fresh.goal_armed);
}

// ---------------------------------------------------------------------------
// Controls and clocks

TEST(Clocks, ZeroUntilRunningThenSimulatedTimeFrozenAtFinish) {
    Player p;
    p.lap_start_ms = 1000.5;
    p.race_start_ms = 500;
    EXPECT_EQ(lap_clock(p, true, 5000), 0);  // countdown
    EXPECT_EQ(total_clock(p, true, 5000), 0);
    p.flying_wait = true;
    EXPECT_EQ(lap_clock(p, false, 5000), 0);
    p.flying_wait = false;
    EXPECT_EQ(lap_clock(p, false, 5000), 4000);  // 3999.5 rounds away from zero
    EXPECT_EQ(total_clock(p, false, 5000), 4500);
    p.view.finish_ms = 1234;  // finished: the clocks stop at finish_time_ms
    p.finish_time_ms = 3000.25;
    EXPECT_EQ(lap_clock(p, false, 90000), 2000);
    EXPECT_EQ(total_clock(p, false, 90000), 2500);

    Countdown c;
    start_countdown(c, 777);
    EXPECT_EQ(c.start_ms, 777u);
    EXPECT_EQ(c.step, 0);
    EXPECT_TRUE(c.active);
}

// ---------------------------------------------------------------------------
// Race-rules object

TEST(Race, RestartFlyingStartResetsOutcomeAndStartsMusic) {
    const Track t = make_default_track();
    Simulation sim;
    SoundLog sounds;
    sim.winner = 2;
    sim.game_over = true;
    sim.first_finish_ms = 55;
    for (Player& p : sim.players) {
        p.saved_ghost.resize(4);
        p.saved_ghost_fpt = 10;
        p.finish_time_ms = 9;
        p.lap_start_ms = 7;
    }
    int applied = 0, cleared = 0, picked = 0;
    sim.restart(true, false, t, race_sound(sounds), 1.7f, [&] { ++applied; },
                [&]() -> const char* { ++picked; return nullptr; }, [&] { ++cleared; }, true,
                true, 0);
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(picked, 1);
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(sim.track, &t);
    EXPECT_EQ(sim.winner, 0);
    EXPECT_FALSE(sim.game_over);
    EXPECT_EQ(sim.first_finish_ms, 0u);
    EXPECT_TRUE(sounds.engines_active);
    EXPECT_FLOAT_EQ(sounds.music_volume, 1.0f);
    EXPECT_TRUE(sounds.music_on);  // no countdown: music fades in at once
    for (const Player& p : sim.players) {
        EXPECT_TRUE(p.saved_ghost.empty());
        EXPECT_EQ(p.saved_ghost_fpt, 1u);
        EXPECT_EQ(p.finish_time_ms, 0);
        EXPECT_EQ(p.lap_start_ms, 0);
        EXPECT_TRUE(p.flying_wait);
        EXPECT_GT(p.car.x, 52.5);  // moved back behind the goal line (heading pi)
        EXPECT_EQ(p.prev_car.x, p.car.x);
        EXPECT_EQ(p.goal_prev_x, p.car.x);
    }

    // keep_music: no music callbacks, no records cleared without asking.
    sim.restart(false, true, t, race_sound(sounds), 0.3f, [&] { ++applied; },
                [&]() -> const char* { ++picked; return nullptr; }, [&] { ++cleared; }, false,
                false, 3);
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(picked, 1);
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(sim.race_laps, 3);
    EXPECT_FALSE(sim.players[0].flying_wait);
    EXPECT_DOUBLE_EQ(sim.players[0].car.x, 40.5);
}

TEST(Race, GameOverFreezesUnfinishedPlayersAtTheEndOfTheRace) {
    Simulation sim;
    Player& done = sim.players[0];
    Player& racing = sim.players[1];
    done.view.finish_ms = 5000;
    done.finish_time_ms = 61000;
    racing.lap_start_ms = 60000;
    racing.race_start_ms = 1000;
    racing.view.skids.push_back(SkidPoint{});
    sim.beginGameOver(8000, 75250);
    EXPECT_TRUE(sim.game_over);
    EXPECT_EQ(sim.game_over_ms, 8000u);
    EXPECT_EQ(done.view.finish_ms, 5000u);
    EXPECT_EQ(done.finish_time_ms, 61000);
    EXPECT_EQ(racing.view.finish_ms, 8000u);
    EXPECT_TRUE(racing.view.skids.empty());
    // The clocks read the moment the race ended, not a finish at time 0.
    EXPECT_EQ(lap_clock(racing, false, 99999), 15250);
    EXPECT_EQ(total_clock(racing, false, 99999), 74250);

    sim.beginGameOver(9000, 80000);  // a second call keeps the first time
    EXPECT_EQ(sim.game_over_ms, 8000u);
    EXPECT_EQ(racing.finish_time_ms, 75250);
}

// ---------------------------------------------------------------------------
// Surfaces and walls

TEST(Walls, SurfaceAndDrivableCells) {
    const Track t = make_track(
        "14 3\n"
        "r.*!gggggggggr\n"
        "w....gggggggbx\n"
        "gggggggggggggg\n");
    ASSERT_EQ(t.grass_distance[13], 5);  // the kerb at the far end of row 0
    struct Case {
        double x, y;
        float rumble;
        double drag;
        bool impassable;
    } cases[] = {
        {1.5, 1.5, 0.0f, 0.0, false},            // road
        {2.5, 0.5, 0.0f, 0.0, false},            // start marker
        {3.5, 0.5, 0.0f, 0.0, false},            // goal line
        {0.5, 0.5, 0.6f, SIM_RW_RESIST, false},  // kerbs next to road
        {0.5, 1.5, 0.6f, SIM_RW_RESIST, false},
        {13.5, 0.5, 0.6f, SIM_RW_RESIST, true},  // kerb far from road: drag, yet a wall
        {5.5, 1.5, 1.0f, 0.0, true},             // grass
        {12.5, 1.5, 0.0f, 0.0, true},            // barrier
        {13.5, 1.5, 0.0f, 0.0, true},            // unknown character
        {-0.5, 0.5, 0.6f, SIM_RW_RESIST, false}, // truncates onto column 0
        {-1.0, 0.5, 1.0f, 0.0, true},            // outside
        {5.0, 3.0, 1.0f, 0.0, true},             // outside below
    };
    for (const Case& k : cases) {
        CarState c;
        c.x = k.x;
        c.y = k.y;
        float rumble = -1;
        const SurfaceEffect e = sample_surface(t, c, rumble);
        EXPECT_FLOAT_EQ(rumble, k.rumble) << k.x << "," << k.y;
        EXPECT_DOUBLE_EQ(e.drag, k.drag) << k.x << "," << k.y;
        EXPECT_EQ(car_on_impassable(c, t), k.impassable) << k.x << "," << k.y;
    }
}

TEST(Walls, HitPutsCarBackBouncedHalvedAndPushedOut) {
    const Track t = make_track(WALL);  // open side of column 10 points exactly along -x
    struct Case {
        double vel_dir;  // before the step
        double speed, dir;
        const char* what;
    } cases[] = {
        // Straight in: reflected, halved to 0.15, plus the 0.06 push.
        {0.0, 0.21, M_PI, "head-on"},
        // Along the wall (V.n = 0): not reflected, still halved and pushed.
        {M_PI / 2, std::hypot(0.15, 0.06), std::atan2(0.15, -0.06), "grazing"},
    };
    for (const Case& k : cases) {
        Player p;
        CarState before;
        before.x = 9.8;
        before.y = 5.5;
        before.heading = 0.3;
        before.vel_dir = k.vel_dir;
        before.speed = 0.3;
        before.power = 0.3;
        p.car = before;
        p.car.x = 10.1;  // the step ended in the wall
        p.car.in_wall = true;
        SoundLog sounds;
        handle_wall_hit_alt(p, t, before, race_sound(sounds), 1);
        EXPECT_EQ(p.car.x, 9.8) << k.what;
        EXPECT_EQ(p.car.y, 5.5) << k.what;
        EXPECT_EQ(p.car.heading, 0.3) << k.what;
        EXPECT_NEAR(p.car.speed, k.speed, 1e-12) << k.what;
        EXPECT_NEAR(p.car.vel_dir, k.dir, 1e-12) << k.what;
        EXPECT_DOUBLE_EQ(p.car.power, 0.15) << k.what;
        EXPECT_TRUE(p.car.drifting);
        EXPECT_FALSE(p.car.in_wall);
        EXPECT_EQ(sounds.car[1].hits, 1u);
        EXPECT_FLOAT_EQ(sounds.car[1].hit_strength, 0.3f);
        EXPECT_EQ(sounds.car[0].hits, 0u);
    }

    // Slow hits still thump at 0.2; other channels make no sound.
    for (int index : {2, -1, 0}) {
        Player p;
        CarState before;
        before.x = 9.9;
        before.y = 5.5;
        before.speed = 0.05;
        p.car = before;
        p.car.x = 10.01;
        SoundLog sounds;
        handle_wall_hit_alt(p, t, before, race_sound(sounds), index);
        const uint32_t sounded = sounds.car[0].hits + sounds.car[1].hits;
        EXPECT_EQ(sounded, index == 0 ? 1u : 0u) << index;
        if (index == 0) {
            EXPECT_FLOAT_EQ(sounds.car[0].hit_strength, 0.2f);
        }
    }

    // Surrounded by wall: no open side, so only halved, no push.
    const Track closed = make_track(WALLED_IN);
    Player p;
    CarState before;
    before.x = 1.5;
    before.y = 1.5;
    before.speed = 0.2;
    before.vel_dir = 1.0;
    p.car = before;
    SoundLog sounds;
    handle_wall_hit_alt(p, closed, before, race_sound(sounds), 0);
    EXPECT_NEAR(p.car.speed, 0.1, 1e-12);
    EXPECT_NEAR(p.car.vel_dir, 1.0, 1e-12);
}

TEST(Walls, OpenDirectionPrefersLongestRunThenTheOpenSide) {
    // A one-cell-wide vertical corridor in column 10, rows 2-18.
    std::string text = "21 21\n";
    for (int y = 0; y < 21; ++y) {
        std::string row(21, 'b');
        if (y >= 2 && y <= 18) row[10] = '.';
        if (y == 2) row[10] = '!';
        if (y == 3) row[10] = '*';
        text += row + "\n";
    }
    const Track t = make_track(text);
    Player p;
    p.car.x = 10.5;
    p.car.y = 10.5;
    // Equal runs of 8 up and down, and a balanced open side: the car's own
    // direction of travel decides.
    double dir = -99;
    p.car.vel_dir = 1.0;
    ASSERT_TRUE(find_open_dir(p.car, t, &dir));
    EXPECT_NEAR(dir, M_PI / 2, 1e-12);
    p.car.vel_dir = -1.5;
    ASSERT_TRUE(find_open_dir(p.car, t, &dir));
    EXPECT_NEAR(dir, 3 * M_PI / 2, 1e-12);

    // Nearer the top the downward run is the longest, whatever the travel.
    p.car.y = 5.5;
    ASSERT_TRUE(find_open_dir(p.car, t, &dir));
    EXPECT_NEAR(dir, M_PI / 2, 1e-12);

    // Walled in: false, out untouched.
    const Track closed = make_track(WALLED_IN);
    p.car.x = p.car.y = 1.5;
    dir = 42;
    EXPECT_FALSE(find_open_dir(p.car, closed, &dir));
    EXPECT_EQ(dir, 42);
}

TEST(Walls, StuckForTwelveTicksSlidesTowardOpenRoad) {
    const Track t = make_track(WALL);
    Player p;
    p.car.x = 9.99;  // nose against the wall at column 10
    p.car.y = 5.5;
    p.car.speed = 0.2;
    p.input.accelerate = true;
    for (int tick = 1; tick <= 11; ++tick) {
        p.prev_car = p.car;
        post_tick(p, t, 0);
        ASSERT_EQ(p.car.x, 9.99) << "tick " << tick;
    }
    p.prev_car = p.car;
    post_tick(p, t, 0);
    EXPECT_NEAR(p.car.x, 9.93, 1e-12);
    EXPECT_NEAR(p.car.y, 5.5, 1e-12);
    EXPECT_NEAR(p.car.speed, 0.1, 1e-12);
    EXPECT_EQ(p.stuck_ticks, 12);
    p.prev_car = p.car;
    post_tick(p, t, 0);  // still stuck: every further tick tries again
    EXPECT_NEAR(p.car.x, 9.87, 1e-12);

    // Releasing accelerate, or moving, resets the count.
    p.input.accelerate = false;
    post_tick(p, t, 0);
    EXPECT_EQ(p.stuck_ticks, 0);

    // Deep inside the wall the 0.06 slide still lands in wall: stays put.
    p.car.x = 10.5;
    p.input.accelerate = true;
    p.stuck_ticks = 11;
    p.prev_car = p.car;
    post_tick(p, t, 0);
    EXPECT_EQ(p.car.x, 10.5);
    EXPECT_EQ(p.stuck_ticks, 12);
}

TEST(Walls, PostTickLaysSkidsOnlyBeforeTheFinish) {
    const Track t = make_track(WALL);
    for (uint32_t finish : {0u, 500u}) {
        Player p;
        p.car.x = 3;
        p.car.y = 5.5;
        p.car.drifting = true;
        p.view.finish_ms = finish;
        p.prev_car = p.car;
        post_tick(p, t, 1000);
        EXPECT_EQ(p.view.skids.empty(), finish != 0) << finish;
    }
    // The Simulation post-ticks both of its players, and nothing without a track.
    Simulation sim;
    for (Player& p : sim.players) {
        p.car.x = 3;
        p.car.y = 5.5;
        p.car.drifting = true;
    }
    sim.postTick(1000);
    EXPECT_TRUE(sim.players[0].view.skids.empty());
    sim.track = &t;
    sim.postTick(1000);
    EXPECT_FALSE(sim.players[0].view.skids.empty());
    EXPECT_FALSE(sim.players[1].view.skids.empty());
}

// ---------------------------------------------------------------------------
// The per-player tick

namespace {

// From the start side back round the upper end of the line, so the next
// move_to(6.0) is a forward crossing without a backward one before it.
void loop_back(Rig& rig, Player& p) {
    for (auto [x, y] : {std::pair{6.0, 1.2}, {5.0, 1.2}, {5.0, 2.5}})
        EXPECT_EQ(rig.move_to(p, x, y), "");
}

// Just behind the line (as if it had come round from the start side), so
// the next move_to(6.0) is a forward crossing.
void behind_line(Player& p) {
    p.car.x = p.goal_prev_x = 5.0;
    p.car.y = p.goal_prev_y = 2.5;
    p.goal_armed = true;
}

// Field by field: the padding bytes of CarState hold anything.
bool same_car(const CarState& a, const CarState& b) {
    return a.x == b.x && a.y == b.y && a.speed == b.speed && a.heading == b.heading &&
           a.vel_dir == b.vel_dir && a.power == b.power && a.drifting == b.drifting &&
           a.in_wall == b.in_wall;
}

}  // namespace

TEST(Tick, BackwardsAndBackAgainCountsNoLap) {
    Rig rig(make_track(CORRIDOR));
    Player& p = rig.sim.players[1];
    EXPECT_EQ(rig.move_to(p, 6.0), "");
    EXPECT_FALSE(wrong_way_shown(p, 0));
    rig.ctx.sim_ms = 5000;
    EXPECT_EQ(rig.move_to(p, 5.0), "P2 crossed goal line backwards\n");
    EXPECT_GT(p.backwards_at_ms, 5000);  // the end of the crossing substep
    EXPECT_LE(p.backwards_at_ms, 5010);
    EXPECT_TRUE(wrong_way_shown(p, 60000));  // on the wrong side: however long it takes
    // Round the end of the line and backwards over it again: one line only.
    EXPECT_EQ(rig.move_to(p, 5.0, 1.2), "");
    EXPECT_EQ(rig.move_to(p, 6.0, 1.2), "");
    EXPECT_EQ(rig.move_to(p, 6.0, 2.5), "");
    rig.ctx.sim_ms = 5500;
    EXPECT_EQ(rig.move_to(p, 5.0, 2.5), "");
    EXPECT_EQ(rig.move_to(p, 6.0), "P2 back across goal line (no lap counted)\n");
    EXPECT_EQ(p.view.laps_done, 0);
    EXPECT_FALSE(p.crossed_backwards);
    // Back on the right side the warning stays for 1.5 s after the latest
    // backward crossing.
    EXPECT_TRUE(wrong_way_shown(p, p.backwards_at_ms + 1499));
    EXPECT_FALSE(wrong_way_shown(p, p.backwards_at_ms + 1500));
    EXPECT_GT(p.backwards_at_ms, 5500);
    p.crossed_backwards = true;
    p.view.finish_ms = 1;  // never once finished
    EXPECT_FALSE(wrong_way_shown(p, p.backwards_at_ms));
    // A restart forgets the warning and the results of the race before.
    p.lap_times = {30000};
    p.place = 2;
    reset_player(p, rig.track, 1, 0);
    EXPECT_FALSE(wrong_way_shown(p, 0));
    EXPECT_TRUE(p.lap_times.empty());
    EXPECT_EQ(p.place, 0);
}

TEST(Tick, FlyingStartStartsClocksAtTheEndOfTheSubstep) {
    Rig rig(make_track(CORRIDOR));
    Player& p = rig.sim.players[0];
    p.flying_wait = true;
    behind_line(p);
    p.recording.resize(7);
    rig.ctx.sim_ms = 12000;
    EXPECT_EQ(rig.move_to(p, 6.0, 2.5, 2), "P1 flying start: clock running\n");
    EXPECT_FALSE(p.flying_wait);
    EXPECT_DOUBLE_EQ(p.lap_start_ms, 12007.5);  // substep 2 of 4 ends 7.5 ms in
    EXPECT_DOUBLE_EQ(p.race_start_ms, 12007.5);
    EXPECT_EQ(p.view.laps_done, 0);
    EXPECT_EQ(p.recording.size(), 1u);  // emptied, then this step's state
}

TEST(Tick, LapTimeLogOverlayBeepAndBestTrace) {
    Rig rig(make_track(CORRIDOR));
    Player& p = rig.sim.players[0];
    rig.ctx.sim_ms = 12000;
    p.view.laps_done = 2;
    p.lap_start_ms = 12007.5 - 61234;
    behind_line(p);
    p.recording.assign(9, p.car);
    const uint32_t beeps = rig.sounds.beeps;
    rig.ctx.now_ms = 70000;  // the race loop's clock
    EXPECT_EQ(rig.move_to(p, 6.0, 2.5, 2), "P1 lap 3: 61.234 s  (best)\n");
    EXPECT_EQ(p.view.laps_done, 3);
    EXPECT_EQ(p.view.best_lap_ms, 61234);
    EXPECT_EQ(p.view.overlay_lap_ms, 61234u);
    EXPECT_TRUE(p.view.overlay_is_best);
    EXPECT_EQ(p.view.overlay_record, 0);  // unnamed: no record
    EXPECT_EQ(p.view.overlay_until_ms, 71500u);  // shown for 1.5 s from the loop's clock
    EXPECT_EQ(rig.sounds.beeps, beeps + 1);
    EXPECT_FLOAT_EQ(rig.sounds.beep_hz, 1320);
    EXPECT_DOUBLE_EQ(p.lap_start_ms, 12007.5);  // practice: the next lap starts
    EXPECT_EQ(p.best_trace.size(), 9u);
    EXPECT_EQ(p.best_trace_fpt, 4u);
    EXPECT_EQ(p.best_trace_lap_ms, 61234u);
    EXPECT_EQ(p.recording.size(), 1u);

    // A lap equal to the best is no best: the old ghost stays, low beep.
    loop_back(rig, p);
    p.lap_start_ms = 12007.5 - 61234;
    p.recording.assign(3, p.car);
    EXPECT_EQ(rig.move_to(p, 6.0, 2.5, 2), "P1 lap 4: 61.234 s\n");
    EXPECT_FALSE(p.view.overlay_is_best);
    EXPECT_FLOAT_EQ(rig.sounds.beep_hz, 880);
    EXPECT_EQ(p.best_trace.size(), 9u);
    EXPECT_EQ(p.recording.size(), 1u);
}

TEST(Tick, RaceFinishWinnerAndTheOtherPlayersNextLap) {
    Rig rig(make_track(CORRIDOR));
    rig.sim.race_laps = 3;
    Player& red = rig.sim.players[0];
    Player& blue = rig.sim.players[1];
    rig.ctx.sim_ms = 30000;
    rig.ctx.substeps = 10;
    red.view.laps_done = 2;
    red.lap_start_ms = 1000;
    red.view.skids.push_back(SkidPoint{});
    behind_line(red);
    EXPECT_EQ(rig.move_to(red, 6.0, 2.5, 9), "P1 lap 3: 29.010 s  (best)\nP1 finished the race\n");
    EXPECT_NE(red.view.finish_ms, 0u);
    EXPECT_DOUBLE_EQ(red.finish_time_ms, 30010);
    EXPECT_DOUBLE_EQ(red.lap_start_ms, 1000);  // a finished lap starts no new one
    EXPECT_TRUE(red.view.skids.empty());
    EXPECT_EQ(rig.sim.winner, 1);
    EXPECT_NE(rig.sim.first_finish_ms, 0u);
    EXPECT_TRUE(rig.finish.active);
    EXPECT_FALSE(rig.sounds.music_on);
    EXPECT_FALSE(rig.music_started);
    EXPECT_FLOAT_EQ(rig.sounds.music_fade_s, finish_seq_music_fade_s());

    // Blue completes only its second lap, which is its last: flash, then finish.
    blue.view.laps_done = 1;
    blue.lap_start_ms = 2000;
    behind_line(blue);
    EXPECT_EQ(rig.move_to(blue, 6.0, 2.5, 9), "P2 lap 2: 28.010 s  (best)\nP2 finished the race\n");
    EXPECT_NE(blue.view.last_lap_flash_ms, 0u);
    EXPECT_NE(blue.view.finish_ms, 0u);
    EXPECT_EQ(rig.sim.winner, 1);
    // Places and lap times for the results table.
    EXPECT_EQ(red.place, 1);
    EXPECT_EQ(blue.place, 2);
    EXPECT_EQ(red.lap_times, std::vector<uint32_t>{29010});
    EXPECT_EQ(blue.lap_times, std::vector<uint32_t>{28010});

    // After the finish, crossings count nothing.
    loop_back(rig, red);
    EXPECT_EQ(rig.move_to(red, 6.0), "");
    EXPECT_EQ(red.view.laps_done, 3);
}

// Red's steps of a tick run before blue's. When both finish within one
// tick the earlier finish time wins whoever was stepped first, equal times
// are a dead heat, and a lapped car's lap completed before the finish in
// that tick does not finish it.
TEST(Tick, PhotoFinishGoesByTheFinishTimes) {
    struct Case {
        const char* what;
        int red_substep, blue_substep, blue_laps_done;
        int red_place, blue_place, winner;
        bool dead_heat;
    } cases[] = {
        {"blue 6 ms earlier", 9, 3, 2, 2, 1, 2, false},
        {"red earlier", 3, 9, 2, 1, 2, 1, false},
        {"same moment", 7, 7, 2, 1, 1, 1, true},
        {"blue a lap down, crossing before red's finish", 9, 3, 1, 1, 0, 1, false},
    };
    for (const Case& c : cases) {
        Rig rig(make_track(CORRIDOR));
        rig.sim.race_laps = 3;
        Player& red = rig.sim.players[0];
        Player& blue = rig.sim.players[1];
        rig.ctx.sim_ms = 30000;
        rig.ctx.substeps = 10;
        red.view.laps_done = 2;
        blue.view.laps_done = c.blue_laps_done;
        behind_line(red);
        behind_line(blue);
        rig.move_to(red, 6.0, 2.5, c.red_substep);
        rig.move_to(blue, 6.0, 2.5, c.blue_substep);
        settle_photo_finish(rig.sim, red, blue, 30000);
        EXPECT_EQ(red.place, c.red_place) << c.what;
        EXPECT_EQ(blue.place, c.blue_place) << c.what;
        EXPECT_EQ(rig.sim.winner, c.winner) << c.what;
        EXPECT_EQ(rig.sim.dead_heat, c.dead_heat) << c.what;
        EXPECT_EQ(blue.view.finish_ms != 0, c.blue_place != 0) << c.what;
        EXPECT_DOUBLE_EQ(rig.sim.first_finish_time_ms,
                         30001 + std::min(c.red_substep, c.blue_place != 0 ? c.blue_substep : 9))
            << c.what;
    }
}

// Mid-lap, driving backwards along the lap (the start distance falling)
// at speed for more than 1.5 s shows the sign, until the car goes the
// right way again; slow or sideways moves neither add nor clear it.
TEST(Tick, WrongWayMidLap) {
    const Track t = make_track(CORRIDOR);  // start distance rises to the right
    Player p;
    auto move = [&](double from, double to, double speed) {
        p.prev_car.x = from;
        p.car.x = to;
        p.prev_car.y = p.car.y = 2.5;
        p.car.speed = speed;
        update_backward_run(p, t);
    };
    for (int tick = 0; tick < 150; ++tick) move(15.5, 14.5, 0.2);
    EXPECT_FALSE(wrong_way_shown(p, 0));  // 1.5 s exactly
    move(15.5, 15.2, 0.2);                // within one cell: no change
    move(15.5, 14.5, 0.1);                // too slow to count
    EXPECT_FALSE(wrong_way_shown(p, 0));
    move(15.5, 14.5, 0.2);
    EXPECT_TRUE(wrong_way_shown(p, 0));
    move(14.5, 14.5, 0.0);  // standing: still the wrong way round
    EXPECT_TRUE(wrong_way_shown(p, 0));
    move(14.5, 15.5, 0.05);  // going the right way, however slowly, clears it
    EXPECT_FALSE(wrong_way_shown(p, 0));
    // A restart forgets it.
    for (int tick = 0; tick < 200; ++tick) move(15.5, 14.5, 0.2);
    reset_player(p, t, 1, 0);
    EXPECT_FALSE(wrong_way_shown(p, 0));
}

TEST(Tick, WallHitEndsTheTickAndPadsTheRecording) {
    struct Case {
        bool countdown, arcade;
        size_t recorded;
    } cases[] = {{false, false, 3}, {true, false, 0}, {false, true, 0}};
    for (const Case& k : cases) {
        Rig rig(make_track(WALL));
        rig.countdown.active = k.countdown;
        rig.ctx.arcade = k.arcade;
        Player& p = rig.sim.players[0];
        p.car = CarState{};
        p.car.x = 9.95;
        p.car.y = 5.5;
        p.car.speed = p.car.power = 0.3;
        p.input.accelerate = true;
        EXPECT_TRUE(tick_player(rig.ctx, p, 1));  // substep 1 of 4
        EXPECT_EQ(p.recording.size(), k.recorded);
        for (const CarState& c : p.recording) EXPECT_TRUE(same_car(c, p.car));
        EXPECT_EQ(p.car.x, 9.95);  // put back where the step began
        EXPECT_FALSE(p.car.in_wall);
        EXPECT_EQ(rig.sounds.car[0].hits, 1u);
    }
}

// Steering turns the car one way going forward and, because the model
// mirrors steering in reverse, the other way backing up; the swap turns it
// back, but only while the power is negative (not while merely rolling
// back), and only for controls that ask for it.
TEST(Tick, SteeringSwapsAtTheStepWhilePowerIsNegative) {
    struct Case {
        double power;
        bool swap;
        bool turns_right;
    } cases[] = {{0.1, true, false}, {-0.1, true, false}, {-0.1, false, true}, {0.1, false, false}};
    for (const Case& k : cases) {
        Rig rig(make_track(WALL));
        Player& p = rig.sim.players[0];
        p.car = CarState{};
        p.car.x = 5.5;
        p.car.y = 5.5;
        p.car.power = k.power;
        p.car.vel_dir = k.power < 0 ? M_PI : 0;  // rolling back only when reversing
        p.input.left = true;
        p.input.swap_reversing = k.swap;
        tick_player(rig.ctx, p, 0);
        EXPECT_EQ(p.car.heading > 0, k.turns_right) << k.power << " " << k.swap;
        EXPECT_NE(p.car.heading, 0.0);
        EXPECT_TRUE(p.input.left && !p.input.right);  // the controls themselves stay
    }
    // Rolling backward under forward power is no reversing.
    Rig rig(make_track(WALL));
    Player& p = rig.sim.players[0];
    p.car = CarState{};
    p.car.x = p.car.y = 5.5;
    p.car.power = 0.1;
    p.car.vel_dir = M_PI;
    p.input.left = true;
    p.input.swap_reversing = true;
    tick_player(rig.ctx, p, 0);
    EXPECT_LT(p.car.heading, 0.0);
}

TEST(Tick, EveryTickRecordsOneStatePerSubstep) {
    Rig rig(make_track(WALL));
    Player& red = rig.sim.players[0];
    Player& blue = rig.sim.players[1];
    red.car.x = 8.0;  // drives into the wall within a few ticks, then is pinned
    red.car.y = 5.5;
    red.car.heading = red.car.vel_dir = 0;
    for (int tick = 1; tick <= 60; ++tick) {
        red.input.accelerate = true;
        run_race_tick(rig.ctx, red, blue, 1000 + 10 * tick);
        ASSERT_EQ(red.recording.size(), 4u * tick) << "tick " << tick;
        ASSERT_EQ(blue.recording.size(), 4u * tick) << "tick " << tick;
    }
    EXPECT_EQ(rig.ctx.sim_ms, 600u);
    EXPECT_GT(rig.sounds.car[0].hits, 0u);
    EXPECT_LT(red.car.x, 10.0);
}

TEST(Tick, HandbrakeTapStaysEngagedWhileSteeringFor200Steps) {
    std::string text = "80 80\n";
    for (int y = 0; y < 80; ++y) {
        std::string row(80, '.');
        if (y == 1) row[1] = '!', row[3] = '*';
        text += row + "\n";
    }
    Rig rig(make_track(text));
    Player& p = rig.sim.players[0];
    CarState start;
    start.x = start.y = 40;
    start.speed = start.power = 0.1;
    p.car = start;
    CarState held = start, free_car = start;
    Input tap, steer;
    tap.handbrake = tap.left = true;
    steer.left = true;
    for (int step = 0; step < 210; ++step) {
        p.input = step == 0 ? tap : steer;
        tick_player(rig.ctx, p, 0);
        // The reference: handbrake plus steering for 200 steps, then steering.
        physics_step_cartest(held, step < 200 ? tap : steer, SurfaceEffect{});
        physics_step_cartest(free_car, p.input, SurfaceEffect{});
    }
    EXPECT_TRUE(same_car(p.car, held));
    EXPECT_NE(p.car.power, free_car.power);  // the hold really changed the drive
    EXPECT_EQ(p.handbrake_hold, 0);
    EXPECT_TRUE(p.input.left && !p.input.handbrake);  // stored input untouched
}

TEST(Tick, PersonalBestWritesRecordAndGhostOnlyWhenRecordsArePossible) {
    struct Case {
        const char* name;
        int slot;
        bool arcade;
        bool writes;
    } cases[] = {
        {"Red-Car No.2", 3, false, true},
        {"", 3, false, false},
        {"Slot Zero", 0, false, false},
        {"Arcade", 3, true, false},
    };
    const fs::path pref = pref_path("");
    for (const Case& k : cases) {
        Rig rig(make_track(CORRIDOR));
        rig.path = "tracks/3_Dunes.trk";
        rig.ctx.current_slot = k.slot;
        rig.ctx.arcade = k.arcade;
        Player& p = rig.sim.players[0];
        p.name = k.name;
        p.lap_start_ms = -61234 + 10;
        behind_line(p);
        p.recording.assign(5, p.car);
        p.recording[2].x = 1.25;
        const std::string ghost = sanitize_filename(k.name) + ".Dunes.trace";
        const std::string before = read_file(pref / "best_lap_times.txt");
        const std::string out = rig.move_to(p, 6.0, 2.5, 3);
        const std::string table = read_file(pref / "best_lap_times.txt");
        if (!k.writes) {
            EXPECT_EQ(out, "P1 lap 1: 61.234 s  (best)\n") << k.name;
            EXPECT_EQ(table, before) << k.name;
            EXPECT_FALSE(fs::exists(pref / ghost)) << k.name;
            EXPECT_EQ(p.view.overlay_record, 0);
            continue;
        }
        EXPECT_EQ(out,
                  "P1 ghost saved: Red-Car_No_2.Dunes.trace (5 frames)\n"
                  "P1 lap 1: 61.234 s  (best)\n");
        EXPECT_EQ(p.view.overlay_record, 2);  // nobody else holds slot 3
        EXPECT_NE(table.find("[Red-Car No.2]\n3: 61.234 Red-Car_No_2.Dunes.trace\n"),
                  std::string::npos)
            << table;
        std::vector<CarState> loaded;
        uint32_t fpt = 0;
        ASSERT_TRUE(load_ghost_trace((pref / ghost).string(), loaded, &fpt));
        EXPECT_EQ(fpt, 4u);
        ASSERT_EQ(loaded.size(), 5u);
        EXPECT_EQ(loaded[2].x, 1.25);
    }
}

// ---------------------------------------------------------------------------
// Track discovery and naming

TEST(Tracks, DiscoveryBySlotDigitAndExtension) {
    const fs::path old_cwd = fs::current_path();
    const fs::path dir = PREF_HOME / "discovery";
    fs::create_directories(dir);
    fs::current_path(dir);
    EXPECT_EQ(discover_tracks(), (std::array<std::string, 10>{}));  // no folder yet

    fs::create_directories("tracks/5_x.trk");  // a folder is no track
    for (const char* name : {"1_a.trk", "1_b.trk", "0_x.trk", "12_x.trk", "2_.trk",
                             "5_x.trk.bak", "5_x.TRK", "3x.trk", "8_y.trk"})
        std::ofstream("tracks/" + std::string(name)) << "1 1\n*\n";
    fs::create_symlink("8_y.trk", "tracks/6_link.trk");
    fs::create_symlink("missing.trk", "tracks/7_dead.trk");
    const std::array<std::string, 10> slots = discover_tracks();
    fs::current_path(old_cwd);

    const std::string sep(1, fs::path::preferred_separator);
    EXPECT_EQ(slots[0], "");
    EXPECT_TRUE(slots[1] == "tracks" + sep + "1_a.trk" || slots[1] == "tracks" + sep + "1_b.trk")
        << slots[1];
    EXPECT_EQ(slots[2], "tracks" + sep + "2_.trk");
    EXPECT_EQ(slots[3], "");
    EXPECT_EQ(slots[5], "");
    EXPECT_EQ(slots[6], "tracks" + sep + "6_link.trk");
    EXPECT_EQ(slots[7], "");
    EXPECT_EQ(slots[8], "tracks" + sep + "8_y.trk");
    EXPECT_EQ(slots[9], "");
    fs::remove_all(dir);
}

TEST(Tracks, NameDropsTheSlotPrefix) {
    const std::pair<const char*, const char*> cases[] = {
        {"tracks/3_Dunes.trk", "Dunes"}, {"tracks/12_Dunes.trk", "Dunes"},
        {"tracks/Dunes.trk", "Dunes"},   {"tracks/2024.trk", "2024"},
        {"tracks/7Seas.trk", "7Seas"},   {"tracks/_x.trk", "_x"},
        {"tracks/1_.trk", ""},           {"", ""},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(track_name_from_path(path), name) << path;
}
