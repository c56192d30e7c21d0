// Small tracks written inline, shared by the test programs.
#pragma once

#include <gtest/gtest.h>

#include "track.h"

// A ring two cells wide round a block of barrier; the goal line crosses the
// bottom straight at x = 3 and the start marker sits just past it, so the
// lap runs right along the bottom, up, left along the top and down.
inline Track ring_track() {
    static const char* const RING =
        "16 8\n"
        "bbbbbbbbbbbbbbbb\n"
        "b..............b\n"
        "b..............b\n"
        "b..bbbbbbbbbb..b\n"
        "b..bbbbbbbbbb..b\n"
        "b..!*.........bb\n"
        "b..!..........bb\n"
        "bbbbbbbbbbbbbbbb\n";
    Track t;
    EXPECT_TRUE(parse_track(RING, "ring", t));
    return t;
}
