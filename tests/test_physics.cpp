// The car model's rules that the handling tuning rests on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "physics.h"

namespace {

CarState moving_car(double power, double heading = 0.0) {
    CarState c;
    c.heading = c.vel_dir = heading;
    c.power = power;
    c.speed = std::fabs(power);
    if (power < 0) c.vel_dir = heading + M_PI;
    return c;
}

Input controls(bool accelerate, bool handbrake, bool left, bool right) {
    Input in;
    in.accelerate = accelerate;
    in.handbrake = handbrake;
    in.left = left;
    in.right = right;
    return in;
}

}  // namespace

TEST(Physics, CarAtRestWithoutInputStaysPut) {
    CarState c;
    c.x = 5;
    c.y = 7;
    c.heading = 1.2;
    c.vel_dir = -2.0;  // stale direction from before it stopped
    physics_step_cartest(c, Input{}, SurfaceEffect{});
    EXPECT_EQ(c.x, 5);
    EXPECT_EQ(c.y, 7);
    EXPECT_EQ(c.speed, 0);
    EXPECT_EQ(c.power, 0);
    EXPECT_EQ(c.vel_dir, 1.2);
    EXPECT_FALSE(c.drifting);
}

TEST(Physics, FirstStepFromRestMovesWithPowerBeforeItsBleed) {
    CarState c;
    c.heading = c.vel_dir = 0.7;
    physics_step_cartest(c, controls(true, false, false, false), SurfaceEffect{});
    const double p = 3 * SIM_ACC * SIM_REV_MAX;
    EXPECT_NEAR(std::hypot(c.x, c.y), p, 1e-15);
    EXPECT_NEAR(std::atan2(c.y, c.x), 0.7, 1e-12);
    EXPECT_NEAR(c.power, p - 0.25 * SIM_ACC, 1e-15);
    EXPECT_NEAR(c.speed, p, 1e-15);
    EXPECT_NEAR(c.vel_dir, 0.7, 1e-15);
}

TEST(Physics, HeldAccelerateSettlesWherePullMeetsBleed) {
    CarState c;
    const Input in = controls(true, false, false, false);
    for (int i = 0; i < 30000; ++i) physics_step_cartest(c, in, SurfaceEffect{});
    // The stored power settles at REV_MAX - 1/12 whatever SIM_ACC is; the
    // speed is the pulled power of the step, one bleed above it.
    EXPECT_NEAR(c.power, SIM_REV_MAX - 1.0 / 12, 1e-9);
    EXPECT_NEAR(c.speed, SIM_REV_MAX - 1.0 / 12 + 0.25 * SIM_ACC, 1e-9);
    EXPECT_FALSE(c.drifting);
}

TEST(Physics, GripSteeringGrowsWithPowerAndIsMirroredInReverse) {
    struct Case {
        double power;
        bool left, right;
        double sign;  // of the heading change relative to r = TURN*P/(3P+0.1)
    } cases[] = {
        {0.3, true, false, -1}, {0.3, false, true, +1},  {-0.1, true, false, +1},
        {-0.1, false, true, -1}, {0.3, true, true, 0},   {0.0, true, false, 0},
    };
    for (const Case& k : cases) {
        CarState c = moving_car(k.power);
        physics_step_cartest(c, controls(false, false, k.left, k.right), SurfaceEffect{});
        const double P = std::fabs(k.power);
        const double r = SIM_TURN * P / (3 * P + 0.1);
        EXPECT_NEAR(c.heading, k.sign * r, 1e-15)
            << "power " << k.power << " left " << k.left << " right " << k.right;
        EXPECT_FALSE(c.drifting);
    }
}

TEST(Physics, HandbrakeAtRestReversesInGripMode) {
    CarState c;
    const Input in = controls(false, true, false, false);
    for (int i = 0; i < 5000; ++i) physics_step_cartest(c, in, SurfaceEffect{});
    // Wound down to the reverse limit, then bled back by one step's bleed.
    EXPECT_NEAR(c.power, -0.3 * SIM_REV_MAX + 0.25 * SIM_ACC, 1e-12);
    EXPECT_LT(c.x, -100);  // heading 0, so backward is -x
    EXPECT_NEAR(c.y, 0, 1e-9);
    EXPECT_NEAR(std::fabs(c.vel_dir), M_PI, 1e-12);
    EXPECT_FALSE(c.drifting);
}

TEST(Physics, HandbrakeOnMovingCarCutsThenPullsAndDrifts) {
    CarState c = moving_car(0.3);
    physics_step_cartest(c, controls(true, true, false, false), SurfaceEffect{});
    double p = 0.3 * 0.998;
    p += (SIM_REV_MAX - p) * SIM_ACC * 3;
    EXPECT_DOUBLE_EQ(c.power, p - 0.25 * SIM_ACC);
    // Drift mode: momentum kept and a little power added, not replaced by power.
    EXPECT_DOUBLE_EQ(c.speed, SIM_SKID * 0.3 + SIM_SKID_THR * p);
    // Going straight the velocity is lined up, so the step itself ends in grip.
    EXPECT_FALSE(c.drifting);

    // Without accelerate only the cut applies; drift turns at the fixed rate
    // and a sideways slide keeps the car drifting.
    CarState d = moving_car(0.3);
    d.vel_dir = 0.5;
    physics_step_cartest(d, controls(false, true, false, true), SurfaceEffect{});
    EXPECT_DOUBLE_EQ(d.power, 0.3 * 0.998 - 0.25 * SIM_ACC);
    EXPECT_DOUBLE_EQ(d.heading, SIM_TURN * SIM_TURN_SK);
    EXPECT_TRUE(d.drifting);
}

TEST(Physics, DriftKeepsMomentumAndEndsWhenVelocityLinesUpWithHeading) {
    // Sliding sideways: heading 0, moving along +y.
    CarState c = moving_car(0.3);
    c.vel_dir = M_PI / 2;
    c.drifting = true;
    physics_step_cartest(c, Input{}, SurfaceEffect{});
    EXPECT_TRUE(c.drifting);
    // Most of the momentum is kept, not replaced by power along the heading.
    EXPECT_GT(c.y, 0.29);
    EXPECT_LT(c.x, 0.01);

    // Velocity within 0.1 rad of the heading with power of at least 0.1: grip again.
    CarState e = moving_car(0.3);
    e.vel_dir = 0.05;
    e.drifting = true;
    physics_step_cartest(e, Input{}, SurfaceEffect{});
    EXPECT_FALSE(e.drifting);

    // Below 0.1 power a drifting car stays drifting even when lined up.
    CarState f = moving_car(0.05);
    f.drifting = true;
    physics_step_cartest(f, Input{}, SurfaceEffect{});
    EXPECT_TRUE(f.drifting);
}

TEST(Physics, PartialGripMixesInTheOldVelocity) {
    const double saved = SIM_GRIP;
    SIM_GRIP = 0.5;
    CarState c = moving_car(0.2);
    c.vel_dir = M_PI / 2;  // sliding along +y, pointing along +x
    physics_step_cartest(c, Input{}, SurfaceEffect{});
    SIM_GRIP = saved;
    EXPECT_NEAR(c.x, 0.1, 1e-15);
    EXPECT_NEAR(c.y, 0.1, 1e-15);
    EXPECT_NEAR(c.vel_dir, M_PI / 4, 1e-12);
}

TEST(Physics, GroundDragScalesTheVelocityOfThatStep) {
    struct Case {
        double drag;
        double kept;  // share of the plain step's displacement
    } cases[] = {{0.0, 1.0}, {-0.5, 1.0}, {0.25, 0.75}, {1.0, 0.0}, {3.0, 0.0}};
    for (const Case& k : cases) {
        CarState c = moving_car(0.2);
        SurfaceEffect s;
        s.drag = k.drag;
        physics_step_cartest(c, Input{}, s);
        EXPECT_NEAR(c.x, 0.2 * k.kept, 1e-15) << "drag " << k.drag;
        EXPECT_NEAR(c.speed, 0.2 * k.kept, 1e-15) << "drag " << k.drag;
    }
}

// A grip step stores its heading (reversed in reverse) as the velocity's
// direction instead of taking atan2 of the velocity. Over random grip states
// the two differ by at most 2^-51 rad. The car starts at the origin with
// SIM_VSCALE 1, so its new position is the velocity itself.
TEST(Physics, GripVelocityDirectionIsWithinOneUlpOfAtan2) {
    ASSERT_EQ(SIM_VSCALE, 1.0);
    ASSERT_EQ(SIM_GRIP, 1.0);
    std::mt19937_64 rng(20261221);
    std::uniform_real_distribution<double> angle(-M_PI, M_PI), power(-0.12, 1.0),
        drag(0.0, 0.5), unit(0.0, 1.0);
    int checked = 0;
    double worst = 0;
    for (int i = 0; i < 1000000; ++i) {
        CarState c;
        c.heading = angle(rng);
        c.power = power(rng);
        c.speed = unit(rng);
        c.vel_dir = angle(rng);
        const Input in = controls(unit(rng) < 0.5, false, unit(rng) < 0.3, unit(rng) < 0.3);
        SurfaceEffect ground;
        if (unit(rng) < 0.5) ground.drag = drag(rng);
        physics_step_cartest(c, in, ground);
        ASSERT_FALSE(c.drifting);
        if (!(c.speed > 1e-9)) continue;
        ++checked;
        const double d = std::fabs(std::remainder(c.vel_dir - std::atan2(c.y, c.x), 2 * M_PI));
        worst = std::max(worst, d);
    }
    EXPECT_GT(checked, 900000);
    EXPECT_LE(worst, std::ldexp(1.0, -51));
}

TEST(Physics, HeadingWrapsAcrossPi) {
    EXPECT_DOUBLE_EQ(wrap_angle(3.14 + 0.01), 3.15 - 2 * M_PI);
    EXPECT_DOUBLE_EQ(wrap_angle(-3.15), -3.15 + 2 * M_PI);
    EXPECT_DOUBLE_EQ(wrap_angle(1.0), 1.0);

    CarState c = moving_car(0.3, 3.14);
    c.drifting = true;
    physics_step_cartest(c, controls(false, false, false, true), SurfaceEffect{});
    EXPECT_DOUBLE_EQ(c.heading, 3.14 + SIM_TURN * SIM_TURN_SK - 2 * M_PI);

    // Values from outside (a damaged ghost file) must not hang the wrap.
    EXPECT_TRUE(std::isinf(wrap_angle(INFINITY)));
    EXPECT_TRUE(std::isnan(wrap_angle(NAN)));
    const double big = wrap_angle(1e300);
    EXPECT_LE(std::fabs(big), M_PI);
}

TEST(Physics, SubstepsAreTheWholePartOfSimSpeedAndAtLeastOne) {
    const double saved = SIM_SPEED;
    const struct {
        double speed;
        int substeps;
    } cases[] = {{10.0, 10}, {4.9, 4}, {1.0, 1}, {0.5, 1}, {0.0, 1}};
    for (const auto& k : cases) {
        SIM_SPEED = k.speed;
        EXPECT_EQ(sim_substeps(), k.substeps) << k.speed;
    }
    SIM_SPEED = saved;
}
