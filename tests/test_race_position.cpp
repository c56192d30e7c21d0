// The running order: progress round the lap from the start distance, laps,
// flying starts and backward crossings, finishes, and no flicker side by side.
#include <gtest/gtest.h>

#include <string>

#include "race_position.h"
#include "simulation.h"
#include "test_tracks.h"
#include "track.h"

namespace {

Player at(double x, double y, int laps = 0) {
    Player p;
    p.car.x = x;
    p.car.y = y;
    p.view.laps_done = laps;
    return p;
}

}  // namespace

TEST(RacePosition, ProgressFollowsTheLapAndCountsLaps) {
    const Track t = ring_track();
    const double lap = t.max_start_distance + 2.0;
    double start = 0, bottom_right = 0, top_left = 0, before_goal = 0, next_lap = 0;
    ASSERT_TRUE(race_progress(at(4.5, 5.5), t, &start));
    ASSERT_TRUE(race_progress(at(13.5, 5.5), t, &bottom_right));
    ASSERT_TRUE(race_progress(at(1.5, 1.5), t, &top_left));
    ASSERT_TRUE(race_progress(at(1.5, 5.5), t, &before_goal));
    ASSERT_TRUE(race_progress(at(4.5, 5.5, 1), t, &next_lap));
    EXPECT_EQ(start, 0);
    EXPECT_LT(start, bottom_right);
    EXPECT_LT(bottom_right, top_left);
    EXPECT_LT(top_left, before_goal);
    EXPECT_LT(before_goal, lap);
    EXPECT_EQ(next_lap, lap);

    // Waiting for a flying start, or back behind the line after crossing it
    // the wrong way: still the lap before.
    for (int k = 0; k < 2; ++k) {
        Player p = at(1.5, 5.5, 1);
        (k == 0 ? p.flying_wait : p.crossed_backwards) = true;
        double v = 0;
        ASSERT_TRUE(race_progress(p, t, &v));
        EXPECT_EQ(v, before_goal) << k;
    }

    // No distance under the car: nothing is reported.
    double v = 42;
    EXPECT_FALSE(race_progress(at(6.5, 3.5), t, &v));  // inside the barrier block
    EXPECT_FALSE(race_progress(at(-3, 2), t, &v));     // off the grid
    EXPECT_FALSE(race_progress(at(NAN, 2), t, &v));
    EXPECT_EQ(v, 42);
}

TEST(RacePosition, LeaderChangesOnlyOnAClearLeadAndFinishersKeepTheirPlace) {
    const Track t = ring_track();
    RacePositions rp;
    reset_race_positions(rp);
    EXPECT_EQ(race_place(rp, 0), 1);
    EXPECT_EQ(race_place(rp, 1), 2);

    // Side by side, blue a cell ahead: red stays first.
    Player red = at(8.5, 5.5), blue = at(9.5, 6.5);
    update_race_positions(rp, red, blue, t);
    EXPECT_EQ(rp.leader, 0);
    // Blue clearly ahead: blue leads.
    blue.car.x = 12.5;
    update_race_positions(rp, red, blue, t);
    EXPECT_EQ(rp.leader, 1);
    EXPECT_EQ(race_place(rp, 1), 1);
    // Red off the track (inside the block) keeps its last progress.
    red.car.x = 6.5;
    red.car.y = 3.5;
    update_race_positions(rp, red, blue, t);
    EXPECT_EQ(rp.leader, 1);
    // A lap more counts for more than any distance into the lap.
    red = at(4.5, 5.5, 1);
    blue = at(1.5, 4.5, 0);
    update_race_positions(rp, red, blue, t);
    EXPECT_EQ(rp.leader, 0);
    // The winner leads whatever the cars do after the line.
    blue.place = 1;
    blue.view.laps_done = 0;
    red.view.laps_done = 5;
    update_race_positions(rp, red, blue, t);
    EXPECT_EQ(rp.leader, 1);
}
