#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ai.h"
#include "arcade.h"
#include "simulation.h"
#include "sound_log.h"
#include "track.h"

namespace {

// All road, no start-distance field. The grid edge is the only wall.
Track open_road(int w, int h) {
    Track t;
    t.width = w;
    t.height = h;
    t.cells.assign(static_cast<size_t>(w) * h, '.');
    t.compute_grass_distance();
    return t;
}

void wall(Track& t, int x0, int y0, int x1, int y1) {
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) t.cells[static_cast<size_t>(y) * t.width + x] = 'b';
}

// A hand-made progress field: value(x, y) for every cell.
template <class F>
void set_field(Track& t, int max_start_distance, F value) {
    t.start_distance.assign(t.cells.size(), -1);
    for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x)
            t.start_distance.set(static_cast<size_t>(y) * t.width + x, value(x, y));
    t.max_start_distance = max_start_distance;
}

void place(Player& p, double x, double y, double heading, double speed) {
    p.car.x = x;
    p.car.y = y;
    p.car.heading = heading;
    p.car.vel_dir = heading;
    p.car.speed = speed;
}

// The other car parked far away, out of the chase.
Player far_away() {
    Player p;
    place(p, 1, 1, 0, 0);
    return p;
}

std::string controls(const Input& in) {
    std::string s;
    s += in.accelerate ? 'A' : '-';
    s += in.handbrake ? 'H' : '-';
    s += in.left ? 'L' : '-';
    s += in.right ? 'R' : '-';
    return s;
}

}  // namespace

TEST(ClearDistance, SamplesEveryThreeCells) {
    Track t = open_road(200, 11);
    wall(t, 0, 0, 199, 0);
    wall(t, 0, 10, 199, 10);
    wall(t, 110, 1, 112, 9);  // a 3-cell wall
    wall(t, 104, 7, 104, 9);  // a 1-cell wall, low in the corridor
    struct Case {
        double x, y, angle, max, want;
    } cases[] = {
        {100.5, 5.5, 0, 2.5, 2.5},     // short rays are not sampled
        {100.5, 5.5, 0, 9, 9},         // free up to max (samples 3, 6, 9)
        {100.5, 5.5, 0, 100, 12},      // 3, 6, 9 free; 112.5 is wall
        {100.5, 5.5, 0, 11.9, 11.9},   // the wall sample lies beyond max
        {100.5, 8.5, 0, 10, 10},       // steps over the thin wall at 104
        {100.5, 5.5, M_PI / 2, 50, 6}, // 8.5 is road, 11.5 is off the grid
        {2.5, 5.5, M_PI, 50, 3},       // x = -0.5 is outside (floor, not truncation)
        {100.5, 5.5, 0, 1e9, 12},      // huge max, still stops at the wall
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(clear_distance(t, c.x, c.y, c.angle, c.max), c.want)
            << c.x << "," << c.y << " angle " << c.angle << " max " << c.max;
}

TEST(AiDrive, StraightRoadWithNothingAheadKeepsAccelerating) {
    // Open ground wide enough that the middle rays see the whole look-ahead
    // (front >= 150): the target is about 0.33, above the top speed, and the
    // symmetric fan steers neither way.
    Track t = open_road(1200, 400);
    Player me, other = far_away();
    for (double v : {0.0, 0.2, 0.32}) {
        place(me, 20, 200, 0, v);
        EXPECT_EQ(controls(ai_drive(me, other, t)), "A---") << v;
    }
    // In a corridor 40 cells wide the outer rays of the middle five (at
    // 2/7 rad) reach the side walls at 72 cells: the target drops to
    // 0.0022 x 72 = 0.158, and a car at 0.2 brakes.
    Track corridor = open_road(1200, 42);
    wall(corridor, 0, 0, 1199, 0);
    wall(corridor, 0, 41, 1199, 41);
    place(me, 20, 21, 0, 0.2);
    EXPECT_EQ(controls(ai_drive(me, other, corridor)), "-H--");
    place(me, 20, 21, 0, 0.15);
    EXPECT_EQ(controls(ai_drive(me, other, corridor)), "A---");
}

TEST(AiDrive, LookAheadGrowsWithSpeedBetween150And450) {
    // Open ground with a wall across the way: near on the right-hand side
    // (y > 200), far on the left. While both are beyond the look-ahead the
    // fan is symmetric and the car goes straight; once the look-ahead
    // reaches the near wall, the open left side wins.
    struct Case {
        int right_wall, left_wall;
        double speed;
        const char* want;
    } cases[] = {
        {200, 400, 0.0, "A---"},  // look 150: both walls out of sight
        {200, 400, 0.2, "A-L-"},  // look 270
        {200, 400, 0.5, "--L-"},  // look 450 (and too fast for the turn)
        {470, 600, 2.0, "----"},  // look capped at 450: both out of sight again
    };
    for (const Case& c : cases) {
        Track t = open_road(1400, 1000);
        wall(t, 200 + c.right_wall, 500, 200 + c.right_wall + 2, 999);
        wall(t, 200 + c.left_wall, 0, 200 + c.left_wall + 2, 499);
        Player me, other = far_away();
        place(me, 200, 500, 0, c.speed);
        const std::string got = controls(ai_drive(me, other, t));
        // Only steering matters here, except at rest where the car must go.
        EXPECT_EQ(got.substr(2), std::string(c.want).substr(2)) << c.speed;
        if (c.speed == 0) {
            EXPECT_EQ(got, c.want);
        }
    }
}

TEST(AiDrive, WallAheadBrakesWithTheHandbrake) {
    // A wall 6 cells ahead: front = 6, the target is the floor 0.07; above
    // 1.05 times that the car brakes, between the two it coasts.
    Track t = open_road(200, 11);
    wall(t, 0, 0, 199, 0);
    wall(t, 0, 10, 199, 10);
    wall(t, 106, 1, 199, 9);
    Player me, other = far_away();
    struct Case {
        double speed;
        const char* want;
    } cases[] = {{0.2, "-H--"}, {0.0735 + 1e-4, "-H--"}, {0.072, "----"}, {0.05, "A---"}};
    for (const Case& c : cases) {
        place(me, 100.5, 5.5, 0, c.speed);
        EXPECT_EQ(controls(ai_drive(me, other, t)), c.want) << c.speed;
    }
}

TEST(AiDrive, RaysLeadingForwardAlongTheLapWin) {
    // Open ground, the car facing north (up). The progress field rises to the
    // east, which is to the car's right: it steers right. Without a field,
    // or with the car on a cell the field never reached, every ray weighs
    // the same and the symmetric fan goes straight.
    struct Case {
        const char* name;
        int field;  // 0 none, 1 rising east, 2 rising east but wrapping past the goal,
                    // 3 rising east only near the car
        bool my_cell_unreached;
        const char* want;
    } cases[] = {
        {"no field", 0, false, "A---"},
        {"field", 1, false, "A--R"},
        {"unreached cell", 1, true, "A---"},
        // Just before the goal line: the cells ahead have small values
        // again, and only the wrap makes them count as forward.
        {"wrap past goal", 2, false, "A--R"},
        // Progress is read 40 cells out along each ray, not at its end.
        {"near field only", 3, false, "A--R"},
    };
    for (const Case& c : cases) {
        Track t = open_road(400, 400);
        if (c.field == 1) set_field(t, 500, [](int x, int) { return x; });
        if (c.field == 2) set_field(t, 98, [](int x, int) { return (x - 201 + 1000) % 100; });
        if (c.field == 3)
            set_field(t, 500, [](int x, int y) {
                return std::hypot(x - 200, y - 200) < 60 ? x : 200;
            });
        if (c.my_cell_unreached) t.start_distance.set(static_cast<size_t>(200) * 400 + 200, -1);
        Player me, other = far_away();
        place(me, 200.5, 200.5, -M_PI / 2, 0);
        EXPECT_EQ(controls(ai_drive(me, other, t)), c.want) << c.name;
    }
}

TEST(AiDrive, ChasesTheOtherCarWhenCloseAheadAndInSight) {
    // Open ground, nothing to steer around: any steering comes from the
    // chase, s = 0.4 x the other car's bearing. With a bearing of 0.5 the
    // target is 0.34 x (1 - 0.2 x 0.55) and the brake factor 1.2: a car at
    // 0.35 coasts and one at 0.37 brakes.
    struct Case {
        const char* name;
        double dist, bearing;
        int my_progress, other_progress;  // -1: no field
        bool blocked;
        double speed;
        const char* want;
    } cases[] = {
        {"close ahead", 30, 0.5, -1, -1, false, 0.0, "A--R"},
        {"close ahead, left", 30, -0.5, -1, -1, false, 0.0, "A-L-"},
        {"coasts below 1.2 x target", 30, 0.5, -1, -1, false, 0.35, "---R"},
        {"brakes above 1.2 x target", 30, 0.5, -1, -1, false, 0.37, "-H-R"},
        {"too far", 81, 0.5, -1, -1, false, 0.0, "A---"},
        {"too far to the side", 30, 1.25, -1, -1, false, 0.0, "A---"},
        {"out of sight", 30, 0.5, -1, -1, true, 0.0, "A---"},
        {"9 behind on the lap", 30, 0.5, 50, 41, false, 0.0, "A--R"},
        {"10 behind on the lap", 30, 0.5, 50, 40, false, 0.0, "A---"},
        {"ahead across the goal line", 30, 0.5, 97, 1, false, 0.0, "A--R"},
        // lap = 2: any difference is wrapped into [-1, 1], so even a field
        // that claims the other car is 20 behind never rules the chase out.
        {"lap of 2", 30, 0.5, 25, 5, false, 0.0, "A--R"},
    };
    for (const Case& c : cases) {
        Track t = open_road(400, 400);
        const double x = 200.5, y = 200.5;
        const double ox = x + c.dist * std::cos(c.bearing), oy = y + c.dist * std::sin(c.bearing);
        if (c.my_progress >= 0) {
            // Flat field, so the rays all weigh the same; only the two cars'
            // cells differ.
            const int max = c.name == std::string("lap of 2") ? 0 : 98;
            set_field(t, max, [&](int, int) { return c.my_progress; });
            t.start_distance.set(static_cast<size_t>(oy) * 400 + static_cast<size_t>(ox),
                                 c.other_progress);
        }
        if (c.blocked) {
            // One barrier cell on the line of sight, where the sight ray
            // samples it (24 < 30 - 4) but no ray of the fan passes.
            const int bx = static_cast<int>(x + 24 * std::cos(c.bearing));
            const int by = static_cast<int>(y + 24 * std::sin(c.bearing));
            wall(t, bx, by, bx, by);
        }
        Player me, other;
        place(me, x, y, 0, c.speed);
        place(other, ox, oy, 0, 0);
        EXPECT_EQ(controls(ai_drive(me, other, t)), c.want) << c.name;
    }
}

// With big cars (one pixel per cell: 26.4 cells long, 13.2 wide) the chase
// steers for the side of the car ahead that has room, a car width and a
// half out from its centre, and not at the car itself; within a car length
// of its tail it leaves the steering to the road but keeps the chase's pace.
TEST(AiDrive, ChaseAimsBesideTheCarAheadAndLetsItBeWhenClose) {
    const int saved_ppc = PIXELS_PER_CELL;
    PIXELS_PER_CELL = 1;
    struct Case {
        const char* name;
        double dist, bearing;
        bool wall_right_of_it;
        double speed;
        const char* want;
    } cases[] = {
        {"straight behind, room both sides: my own side", 60, 0, false, 0.0, "A--R"},
        {"its right side walled: the left", 60, 0, true, 0.0, "A-L-"},
        {"under a car length between them: no steering", 40, 0.3, false, 0.0, "A---"},
        // Coasting at 0.37, where without the chase the car would brake.
        {"under a car length: the chase's pace", 40, 0.3, false, 0.37, "----"},
    };
    for (const Case& c : cases) {
        Track t = open_road(400, 400);
        const double x = 200.5, y = 200.5;
        const double ox = x + c.dist * std::cos(c.bearing), oy = y + c.dist * std::sin(c.bearing);
        if (c.wall_right_of_it) wall(t, 240, static_cast<int>(oy) + 9, 290, static_cast<int>(oy) + 40);
        t.compute_grass_distance();
        Player me, other;
        place(me, x, y, 0, c.speed);
        place(other, ox, oy, 0, 0);
        EXPECT_EQ(controls(ai_drive(me, other, t)), c.want) << c.name;
    }
    PIXELS_PER_CELL = saved_ppc;
}

TEST(AiDrive, TwoComputerCarsRaceRoundTheBuiltInTrack) {
    // 30 simulated seconds of both cars driven by the computer through the
    // car model, the wall test and the goal line, with and without arcade
    // bumping after each step. Both must keep lapping forward, and a car
    // never ends a step inside a wall.
    const Track t = make_default_track();
    for (bool arcade : {false, true}) {
        SoundLog sounds;
        Player p[2];
        reset_player(p[0], t, -1, 0);
        reset_player(p[1], t, 1, 0);
        int forward[2] = {0, 0}, backward[2] = {0, 0}, bumps = 0, in_wall = 0;
        for (int tick = 0; tick < 3000; ++tick) {
            p[0].input = ai_drive(p[0], p[1], t);
            p[1].input = ai_drive(p[1], p[0], t);
            for (int step = 0; step < sim_substeps(); ++step) {
                for (int i = 0; i < 2; ++i) {
                    float rumble = 0;
                    const SurfaceEffect ground = sample_surface(t, p[i].car, rumble);
                    const CarState before = p[i].car;
                    physics_step_cartest(p[i].car, p[i].input, ground);
                    if (car_on_impassable(p[i].car, t)) handle_wall_hit_alt(p[i], t, before, race_sound(sounds), i);
                }
                if (arcade && arcade_car_bump(p[0].car, p[1].car, 0, 1, t, race_sound(sounds))) ++bumps;
                for (int i = 0; i < 2; ++i) {
                    if (car_on_impassable(p[i].car, t)) ++in_wall;
                    const int crossing = check_goal_crossing(p[i], t);
                    if (crossing == 1) ++forward[i];
                    if (crossing == 2) ++backward[i];
                }
            }
        }
        for (int i = 0; i < 2; ++i) {
            EXPECT_GE(forward[i], 5) << "car " << i << " arcade " << arcade;
            EXPECT_EQ(backward[i], 0) << "car " << i << " arcade " << arcade;
        }
        EXPECT_EQ(in_wall, 0) << arcade;
        if (arcade) {
            EXPECT_GT(bumps, 0);
            EXPECT_GT(sounds.car[0].hits, 0u);
        }
    }
}

namespace {

// The kerb-pocket trap: a car facing a barrier 4 cells ahead across a
// narrow passage, its tail a hair's breadth from another barrier. The wall
// ahead makes the driver brake; braking with the handbrake reverses, the
// first step of every tick ends in the wall behind, the wall response puts
// the car back where it was with a speed of 0.12 and halves what power it
// had, and at 0.12 the driver brakes again.
struct Pocket {
    Track t = open_road(200, 60);
    Simulation sim;
    SoundLog sounds;
    RaceSound sound = race_sound(sounds);
    TickContext ctx;
    Player& car = sim.players[0];
    Player& idle = sim.players[1];

    Pocket() {
        wall(t, 90, 20, 99, 40);    // behind
        wall(t, 104, 20, 110, 40);  // ahead
        t.compute_grass_distance();
        sim.track = &t;
        car.number = 1;
        idle.number = 2;
        place(car, 100.0004, 30.5, 0, 0.12);
        car.car.power = -0.002;
        car.car.drifting = true;
        car.input.handbrake = true;
        car.handbrake_was_down = true;
        car.prev_car = car.car;
        place(idle, -1e6, -1e6, 0, 0);
        idle.prev_car = idle.car;
        ctx.track = &t;
        ctx.sound = &sound;
        ctx.sim = &sim;
        ctx.substeps = sim_substeps();
        ctx.log_events = false;
    }
    // Ticks until the car is 3 cells from where it started, at most `limit`.
    int ticks_to_get_out(bool computer_escape, int limit) {
        const double x0 = car.car.x, y0 = car.car.y;
        for (int tick = 0; tick < limit; ++tick) {
            if (computer_escape) {
                ctx.computer[0] = true;
            } else {
                car.input = ai_drive(car, idle, t);
            }
            run_race_tick(ctx, car, idle, static_cast<uint32_t>(ctx.sim_ms));
            if (std::hypot(car.car.x - x0, car.car.y - y0) > 3) return tick + 1;
        }
        return limit;
    }
};

}  // namespace

TEST(ComputerEscape, GetsOutOfTheKerbPocketWithinTheSetTime) {
    // The driver's own rule alone keeps it there: 30 s and it has not moved.
    Pocket stuck;
    EXPECT_EQ(stuck.ticks_to_get_out(false, 3000), 3000);
    EXPECT_TRUE(stuck.car.input.handbrake);
    EXPECT_NEAR(stuck.car.car.speed, 0.12, 0.005);
    // The computer's escape gets it out once it has stood still for the set
    // time, within one way out.
    Pocket pocket;
    const int ticks = pocket.ticks_to_get_out(true, 3000);
    EXPECT_LE(ticks, AI_STILL_TICKS + AI_ESCAPE_TICKS);
    EXPECT_GT(ticks, AI_STILL_TICKS - 5);  // not before it was stuck
    std::printf("  out after %d ticks\n", ticks);
}
