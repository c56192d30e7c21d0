#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "arcade.h"
#include "player_view.h"
#include "sound_log.h"
#include "track.h"

namespace {

// A grid of road with barrier cells where `walls` marks them ('b').
Track grid(int w, int h, const std::vector<std::string>& walls = {}) {
    Track t;
    t.width = w;
    t.height = h;
    t.cells.assign(static_cast<size_t>(w) * h, '.');
    for (size_t y = 0; y < walls.size(); ++y)
        for (size_t x = 0; x < walls[y].size(); ++x)
            if (walls[y][x] == 'b') t.cells[y * w + x] = 'b';
    t.compute_grass_distance();
    return t;
}

Track with_wall_column(int w, int h, int wall_x) {
    Track t = grid(w, h);
    for (int y = 0; y < h; ++y) t.cells[static_cast<size_t>(y) * w + wall_x] = 'b';
    t.compute_grass_distance();
    return t;
}

CarState car_at(double x, double y, double heading, double speed, double vel_dir) {
    CarState c;
    c.x = x;
    c.y = y;
    c.heading = heading;
    c.speed = speed;
    c.vel_dir = vel_dir;
    c.power = 0.123;  // must survive a bump untouched
    return c;
}

double vx(const CarState& c) { return c.speed * std::cos(c.vel_dir); }
double vy(const CarState& c) { return c.speed * std::sin(c.vel_dir); }

bool same(const CarState& a, const CarState& b) {
    return a.x == b.x && a.y == b.y && a.speed == b.speed && a.heading == b.heading &&
           a.vel_dir == b.vel_dir && a.power == b.power && a.drifting == b.drifting &&
           a.in_wall == b.in_wall;
}

// Pins the raster scale the car size derives from, and gives every test a
// fresh log of the sounds the bumps start.
class Arcade : public testing::Test {
protected:
    void SetUp() override {
        saved_ppc = PIXELS_PER_CELL;
        PIXELS_PER_CELL = 18;
    }
    void TearDown() override { PIXELS_PER_CELL = saved_ppc; }
    double L() const { return 11 * 1.2 / PIXELS_PER_CELL; }
    double W() const { return 5.5 * 1.2 / PIXELS_PER_CELL; }
    uint32_t serial(int c) const { return sounds.car[c].hits; }

    int saved_ppc = 18;
    SoundLog sounds;
};

}  // namespace

TEST_F(Arcade, TouchTestAlongTheLongSides) {
    const Track t = grid(40, 40);
    // Centres exactly 2W apart side by side: the overlap on the side axis is
    // 0, which is no contact; any closer is a contact.
    struct Case {
        double gap;
        bool contact;
    } cases[] = {{2 * W(), false}, {2 * W() + 0.01, false}, {2 * W() - 1e-6, true}};
    for (const Case& c : cases) {
        CarState a = car_at(10, 0, 0, 0.2, 0), b = car_at(10, c.gap, 0, 0.1, 0.3);
        const CarState a0 = a, b0 = b;
        EXPECT_EQ(arcade_car_bump(a, b, 0, 1, t, race_sound(sounds)), c.contact) << c.gap;
        if (!c.contact) {
            EXPECT_TRUE(same(a, a0));
            EXPECT_TRUE(same(b, b0));
        }
    }
    EXPECT_EQ(serial(0), 0u);
    EXPECT_EQ(serial(1), 0u);
}

TEST_F(Arcade, HeadOnInOpenRoad) {
    const Track t = grid(40, 40);
    const double depth = 0.1;
    CarState a = car_at(10, 10, 0, 0.2, 0);
    CarState b = car_at(10 + 2 * L() - depth, 10, M_PI, 0.2, M_PI);
    const double bx0 = b.x;
    ASSERT_TRUE(arcade_car_bump(a, b, 0, 1, t, race_sound(sounds)));
    // Each moves back by half the depth along the line of centres.
    EXPECT_NEAR(a.x, 10 - depth / 2, 1e-12);
    EXPECT_NEAR(b.x, bx0 + depth / 2, 1e-12);
    EXPECT_NEAR(a.y, 10, 1e-12);
    EXPECT_NEAR(b.y, 10, 1e-12);
    // Closing speed 0.4 comes back as 0.02 x 0.4, shared equally.
    EXPECT_NEAR(vx(a), -0.004, 1e-9);
    EXPECT_NEAR(vx(b), 0.004, 1e-9);
    EXPECT_NEAR(vy(a), 0, 1e-9);
    EXPECT_NEAR(vy(b), 0, 1e-9);
    // A dead-centre hit does not spin.
    EXPECT_NEAR(a.heading, 0, 1e-9);
    EXPECT_NEAR(std::fabs(b.heading), M_PI, 1e-9);
    EXPECT_TRUE(a.drifting);
    EXPECT_TRUE(b.drifting);
    EXPECT_EQ(a.power, 0.123);
    EXPECT_FALSE(a.in_wall);
    EXPECT_EQ(serial(0), 1u);
    EXPECT_EQ(serial(1), 1u);
    EXPECT_FLOAT_EQ(sounds.car[0].hit_strength, 0.4f);
    EXPECT_FLOAT_EQ(sounds.car[1].hit_strength, 0.4f);
}

TEST_F(Arcade, OnlyChannelsZeroAndOneSound) {
    const Track t = grid(40, 40);
    struct Case {
        int index_a, index_b;
        uint32_t serial0, serial1;
    } cases[] = {{1, 0, 1, 1}, {0, 2, 1, 0}, {2, 1, 0, 1}, {-1, 5, 0, 0}};
    for (const Case& c : cases) {
        SoundLog fresh;
        CarState a = car_at(10, 10, 0, 0.9, 0);
        CarState b = car_at(10 + 2 * L() - 0.1, 10, M_PI, 0.9, M_PI);
        ASSERT_TRUE(arcade_car_bump(a, b, c.index_a, c.index_b, t, race_sound(fresh)));
        EXPECT_EQ(fresh.car[0].hits, c.serial0) << c.index_a << "," << c.index_b;
        EXPECT_EQ(fresh.car[1].hits, c.serial1) << c.index_a << "," << c.index_b;
        // Closing speed 1.8: the strength is capped at 1.
        if (c.serial0) {
            EXPECT_FLOAT_EQ(fresh.car[0].hit_strength, 1.0f);
        }
    }
}

TEST_F(Arcade, CarRammedAgainstAWall) {
    // The rammed car sits just before the barrier column at x = 20; half a
    // push would put it into the wall, so only the rammer moves, by the full
    // depth. The same whichever of the two is passed first.
    const Track t = with_wall_column(40, 40, 20);
    const double depth = 0.1;
    for (bool rammer_first : {true, false}) {
        SoundLog fresh;
        CarState rammed = car_at(19.97, 10, 0, 0, 0);
        CarState rammer = car_at(19.97 - 2 * L() + depth, 10, 0, 0.2, 0);
        const double x0 = rammer.x;
        const CarState rammed0 = rammed;
        ASSERT_TRUE(rammer_first ? arcade_car_bump(rammer, rammed, 0, 1, t, race_sound(fresh))
                                 : arcade_car_bump(rammed, rammer, 0, 1, t, race_sound(fresh)));
        EXPECT_TRUE(same(rammed, rammed0)) << rammer_first;  // weight 0: no push, impulse, spin
        EXPECT_NEAR(rammer.x, x0 - depth, 1e-12) << rammer_first;
        // The rammer takes the whole impulse: closing speed reversed at 2 %.
        EXPECT_NEAR(vx(rammer), -0.02 * 0.2, 1e-9) << rammer_first;
        EXPECT_NEAR(vy(rammer), 0, 1e-9);
        EXPECT_TRUE(rammer.drifting);
        EXPECT_EQ(fresh.car[0].hits, 1u);
        EXPECT_EQ(fresh.car[1].hits, 1u);
        EXPECT_FLOAT_EQ(fresh.car[0].hit_strength, 0.2f);
    }
}

TEST_F(Arcade, RammerAgainstItsOwnWallTakesOnlyHalfThePush) {
    // The rammer comes from the right; the rammed car is against the wall
    // column at x = 9, and the rammer has the wall column at x = 12 just
    // behind it: its full push would end in that wall, so it moves back
    // half the depth.
    PIXELS_PER_CELL = 12;  // L = 1.1, W = 0.55
    Track t = with_wall_column(30, 30, 9);
    for (int y = 0; y < 30; ++y) t.cells[static_cast<size_t>(y) * 30 + 12] = 'b';
    t.compute_grass_distance();
    for (bool rammer_first : {true, false}) {
        CarState rammer = car_at(11.65, 10, M_PI, 0.2, M_PI);
        CarState rammed = car_at(10.05, 10, M_PI, 0, 0);
        const CarState rammed0 = rammed;
        ASSERT_TRUE(rammer_first ? arcade_car_bump(rammer, rammed, 0, 1, t, race_sound(sounds))
                                 : arcade_car_bump(rammed, rammer, 0, 1, t, race_sound(sounds)));
        EXPECT_NEAR(rammer.x, 11.95, 1e-9) << rammer_first;
        EXPECT_TRUE(same(rammed, rammed0)) << rammer_first;
        EXPECT_NEAR(vx(rammer), 0.004, 1e-9) << rammer_first;
    }
}

TEST_F(Arcade, WedgedCarsOnlyLoseTheirVelocityTowardEachOther) {
    // A three-cell strip of road in a sea of barriers; the push is sideways
    // and every target is a wall, so nobody moves.
    PIXELS_PER_CELL = 4;  // L = 3.3, W = 1.65
    Track t = grid(24, 24);
    for (char& c : t.cells) c = 'b';
    for (int x = 10; x <= 12; ++x) t.cells[10 * 24 + x] = '.';
    t.compute_grass_distance();
    // Both point down; a slides right into b, b moves down and to the left.
    CarState a = car_at(10.5, 10.5, M_PI / 2, 0.1, 0);
    CarState b = car_at(12.5, 10.5, M_PI / 2, 0.1, 3 * M_PI / 4);
    ASSERT_TRUE(arcade_car_bump(a, b, 0, 1, t, race_sound(sounds)));
    EXPECT_EQ(a.x, 10.5);
    EXPECT_EQ(a.y, 10.5);
    EXPECT_EQ(b.x, 12.5);
    EXPECT_EQ(b.y, 10.5);
    EXPECT_NEAR(a.speed, 0, 1e-12);
    EXPECT_EQ(a.vel_dir, 0);  // no direction left to take: kept
    EXPECT_NEAR(vx(b), 0, 1e-12);
    EXPECT_NEAR(vy(b), 0.1 * std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(a.heading, M_PI / 2, 1e-12);
    EXPECT_NEAR(b.heading, M_PI / 2, 1e-12);
    EXPECT_TRUE(a.drifting);
    EXPECT_TRUE(b.drifting);
    EXPECT_EQ(serial(0), 1u);
    EXPECT_FLOAT_EQ(sounds.car[0].hit_strength, 0.2f);

    // b drifting away from a, only slower than a comes: b keeps its motion.
    CarState a2 = car_at(10.5, 10.5, M_PI / 2, 0.1, 0);
    CarState away = car_at(12.5, 10.5, M_PI / 2, 0.1, M_PI / 4);
    const CarState away0 = away;
    ASSERT_TRUE(arcade_car_bump(a2, away, 0, 1, t, race_sound(sounds)));
    EXPECT_NEAR(a2.speed, 0, 1e-12);
    EXPECT_TRUE(same(away, away0));

    // And the other way round: a backs away slower than b comes.
    CarState backing = car_at(10.5, 10.5, M_PI / 2, 0.05, M_PI);
    CarState b2 = car_at(12.5, 10.5, M_PI / 2, 0.1, 3 * M_PI / 4);
    const CarState backing0 = backing;
    ASSERT_TRUE(arcade_car_bump(backing, b2, 0, 1, t, race_sound(sounds)));
    EXPECT_TRUE(same(backing, backing0));
    EXPECT_NEAR(vx(b2), 0, 1e-12);
}

TEST_F(Arcade, FrictionIsCappedByTheNormalImpulse) {
    const Track t = grid(40, 40);
    // a slides past b mostly along the contact. With little tangential
    // motion friction stops the sliding between them; with a lot it is
    // capped at 0.3 times the normal impulse.
    struct Case {
        double va_x, va_y;
        bool capped;
    } cases[] = {{0.01, 0.3, true}, {0.2, 0.001, false}};
    for (const Case& c : cases) {
        CarState a = car_at(10, 10, 0, std::hypot(c.va_x, c.va_y), std::atan2(c.va_y, c.va_x));
        CarState b = car_at(10 + 2 * L() - 0.05, 10, 0, 0, 0);
        ASSERT_TRUE(arcade_car_bump(a, b, 0, 1, t, race_sound(sounds)));
        const double j = 1.02 * c.va_x / 2;  // size of the normal impulse
        const double tangential = c.capped ? 0.3 * j : c.va_y / 2;
        EXPECT_NEAR(vx(b), j, 1e-12) << c.va_y;
        EXPECT_NEAR(vy(b), tangential, 1e-12) << c.va_y;
        EXPECT_NEAR(vx(a), c.va_x - j, 1e-12) << c.va_y;
        EXPECT_NEAR(vy(a), c.va_y - tangential, 1e-12) << c.va_y;
    }
}

TEST_F(Arcade, OffCentreHitSpinsAtMostAQuarterRadian) {
    const Track t = grid(60, 60);
    // b, pointing down and driving up, hits the rear corner of a resting a.
    // The same scene turned by `turn` must give the same spin, and a heading
    // pushed past pi comes back into [-pi, pi]. A light tap spins by the
    // lever arm (the corner of a nearest b's centre) times the change of
    // velocity; a hard one is capped at 0.25.
    const double inertia = (L() * L() + W() * W()) / 3;
    for (double speed : {0.3, 0.002}) {
        const double dv = 0.51 * speed;
        const double spin_a = std::min(0.25, (L() - 0.1) * dv * 15 / inertia);
        const double spin_b = std::min(0.25, W() * dv * 15 / inertia);
        ASSERT_EQ(spin_a == 0.25, speed == 0.3);
        for (double turn : {0.0, M_PI - 0.1, -2.0}) {
            const double cx = 30, cy = 30, c = std::cos(turn), s = std::sin(turn);
            auto place = [&](double lx, double ly, double heading, double sp, double vel) {
                return car_at(cx + c * lx - s * ly, cy + s * lx + c * ly,
                              wrap_angle(heading + turn), sp, vel + turn);
            };
            CarState a = place(0, 0, 0, 0, 0);
            CarState b = place(-L() + 0.1, W() + L() - 0.05, M_PI / 2, speed, -M_PI / 2);
            ASSERT_TRUE(arcade_car_bump(a, b, 0, 1, t, race_sound(sounds))) << turn;
            EXPECT_NEAR(a.heading, wrap_angle(turn + spin_a), 1e-9) << speed << " " << turn;
            EXPECT_NEAR(wrap_angle(b.heading - (M_PI / 2 + turn)), spin_b, 1e-9)
                << speed << " " << turn;
            EXPECT_LE(std::fabs(a.heading), M_PI);
            EXPECT_LE(std::fabs(b.heading), M_PI);
            // a is knocked along b's travel: 0.51 of the closing speed.
            EXPECT_NEAR(a.speed, dv, 1e-9) << turn;
        }
    }
}

TEST_F(Arcade, OverlappingCarsMovingApartArePushedApartSilently) {
    const Track t = grid(40, 40);
    const double depth = 0.2;
    CarState a = car_at(10, 10, 0, 0.2, M_PI);   // backing away to the left
    CarState b = car_at(10 + 2 * L() - depth, 10, 0, 0.1, 0);  // driving away to the right
    CarState a0 = a, b0 = b;
    ASSERT_TRUE(arcade_car_bump(a, b, 0, 1, t, race_sound(sounds)));
    EXPECT_NEAR(a.x, a0.x - depth / 2, 1e-12);
    EXPECT_NEAR(b.x, b0.x + depth / 2, 1e-12);
    // Only the positions change.
    a0.x = a.x;
    b0.x = b.x;
    EXPECT_TRUE(same(a, a0));
    EXPECT_TRUE(same(b, b0));
    EXPECT_EQ(serial(0), 0u);
    EXPECT_EQ(serial(1), 0u);
}
