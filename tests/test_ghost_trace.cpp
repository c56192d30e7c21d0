// Ghost trace files, the file-name sanitiser and the ghost pose lookup.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "simulation.h"
#include "test_files.h"

namespace {

// Builds the expected bytes by shifting, low byte first, so they don't depend on the host: u32(7)
// is 07 00 00 00.
std::string u32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
}

// A copy of a record with the double at `offset` replaced by v.
std::string f64_at(std::string record, size_t offset, double v) {
    // The offset counts from the start of the record and must leave 8 bytes, so 48 is the highest
    // that fits in 56. memcpy works at unaligned positions too.
    std::memcpy(&record[offset], &v, 8);
    return record;
}

// The fields get different values, with y = -2 * x, so two fields swapped in the file or in the
// interpolation would show.
CarState state(double x, double heading = 0) {
    CarState c;
    c.x = x;
    c.y = -2 * x;
    c.speed = 0.25;
    c.heading = heading;
    c.vel_dir = -1.5;
    c.power = -0.1;
    return c;
}

}  // namespace

TEST(GhostFile, RoundTripIsByteExactLittleEndian) {
    TempDir dir("brumbel_ghost_test");
    // 1e-300 is too small for a float, so it survives only if the full double is stored.
    std::vector<CarState> trace = {state(1.5), state(-3.25, 2.0), state(1e-300, -3.0)};
    trace[1].drifting = true;
    trace[2].in_wall = true;
    const std::string path = dir.file("a.trace");
    ASSERT_TRUE(save_ghost_trace(path, trace, 7));

    const std::string bytes = read_file(path);
    // The header is two 32-bit numbers, steps per tick and record count. A record is six doubles
    // (48 bytes), two flag bytes and six zero bytes, 56 in all.
    ASSERT_EQ(bytes.size(), 8u + 56 * 3);
    EXPECT_EQ(bytes.substr(0, 8), u32(7) + u32(3));
    double x;
    std::memcpy(&x, bytes.data() + 8 + 56, 8);  // record 1, field x (host is little-endian)
    EXPECT_EQ(x, -3.25);
    EXPECT_EQ(bytes[8 + 56 + 48], 1);  // drifting
    EXPECT_EQ(bytes[8 + 56 + 49], 0);
    // Record 2 starts at 8 + 2 * 56. Each flag is set in a different record, so mixed-up flag
    // bytes would be noticed.
    EXPECT_EQ(bytes[8 + 112 + 49], 1);  // in_wall
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(bytes.substr(8 + 56 * r + 50, 6), std::string(6, '\0')) << r;

    std::vector<CarState> back;
    uint32_t fpt = 0;
    ASSERT_TRUE(load_ghost_trace(path, back, &fpt));
    EXPECT_EQ(fpt, 7u);
    ASSERT_EQ(back.size(), 3u);
    // Exact comparison is right here: the doubles are stored bit for bit, with no rounding through
    // text.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back[i].x, trace[i].x);
        EXPECT_EQ(back[i].y, trace[i].y);
        EXPECT_EQ(back[i].speed, trace[i].speed);
        EXPECT_EQ(back[i].heading, trace[i].heading);
        EXPECT_EQ(back[i].vel_dir, trace[i].vel_dir);
        EXPECT_EQ(back[i].power, trace[i].power);
        EXPECT_EQ(back[i].drifting, trace[i].drifting);
        EXPECT_EQ(back[i].in_wall, trace[i].in_wall);
    }

    // Rewriting with a shorter trace replaces the file whole; 0 steps per
    // tick is stored as 1; an empty trace is a bare header.
    ASSERT_TRUE(save_ghost_trace(path, {}, 0));
    EXPECT_EQ(read_file(path), u32(1) + u32(0));
    // back is not empty before the call, so the check shows that loading replaces the old contents
    // rather than appending. The steps-per-tick pointer may be null.
    back.push_back(state(9));
    EXPECT_TRUE(load_ghost_trace(path, back, nullptr));
    EXPECT_TRUE(back.empty());
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);

    // The parent folder doesn't exist; saving reports false.
    EXPECT_FALSE(save_ghost_trace(dir.file("no/such/folder.trace"), trace, 10));
}

TEST(GhostFile, BadHeadersAndShortFilesLoadAsNothing) {
    TempDir dir("brumbel_ghost_test");
    // Zero bytes make a valid record, since six zero doubles are finite. Each case below thus
    // fails for the one thing it changes.
    std::string record(56, '\0');
    struct Case {
        std::string bytes;
        const char* what;
    } cases[] = {
        {u32(0) + u32(1) + record, "steps per tick 0"},
        {u32(1001) + u32(1) + record, "steps per tick 1001"},
        {u32(10) + u32(10000001), "count 10000001"},
        {u32(10) + u32(10000000), "count within range but the records missing"},
        {u32(10) + u32(3) + record + record, "promises 3, holds 2"},
        {u32(10) + u32(1) + record.substr(0, 55), "last record cut short"},
        {u32(10) + u32(1).substr(0, 2), "header cut short"},
        {"", "empty file"},
        {u32(10) + u32(2) + record + f64_at(record, 0, NAN), "a NaN position"},
        {u32(10) + u32(1) + f64_at(record, 24, INFINITY), "an infinite heading"},
        {u32(10) + u32(1) + f64_at(record, 40, -INFINITY), "an infinite power"},
    };
    for (const Case& k : cases) {
        const std::string path = dir.file("bad.trace");
        write_file(path, k.bytes);
        // Filled in advance with values a failed load must not leave: the trace has to come back
        // empty and the steps per tick as 1, not 99.
        std::vector<CarState> out(4);
        uint32_t fpt = 99;
        EXPECT_FALSE(load_ghost_trace(path, out, &fpt)) << k.what;
        EXPECT_TRUE(out.empty()) << k.what;
        EXPECT_EQ(fpt, 1u) << k.what;
    }
    std::vector<CarState> out(2);
    EXPECT_FALSE(load_ghost_trace(dir.file("missing.trace"), out, nullptr));
    EXPECT_TRUE(out.empty());

    // The limits themselves are accepted; bytes after the records are ignored.
    write_file(dir.file("edge.trace"), u32(1000) + u32(1) + record + "junk");
    uint32_t fpt = 0;
    EXPECT_TRUE(load_ghost_trace(dir.file("edge.trace"), out, &fpt));
    EXPECT_EQ(fpt, 1000u);
    EXPECT_EQ(out.size(), 1u);
}

// Letters, digits, '-' and '_' stay; other bytes turn into '_' one for one, so path separators and
// dots cannot survive. An empty name becomes "_". Different names can meet in one result: "a.b"
// and "a_b" both give "a_b".
TEST(GhostFile, SanitizedNames) {
    const std::pair<std::string, std::string> cases[] = {
        {"Red-Car No.2", "Red-Car_No_2"},
        {"", "_"},
        {"a_b", "a_b"},
        {"../etc/passwd", "___etc_passwd"},
        {"J\xc3\xbcrgen", "J__rgen"},  // each byte of a UTF-8 letter
        {"Zz09-", "Zz09-"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_filename(in), out) << in;
}

TEST(GhostPose, InterpolatesAtTheDrawnMomentOfTheLap) {
    Player p;
    // Record i has x = i, so the x that comes back reads directly as the position k in the trace.
    // At 10 steps per tick the 500 records last 50 ticks.
    for (int i = 0; i < 500; ++i) p.best_trace.push_back(state(i, 0.001 * i));
    p.best_trace_fpt = 10;
    p.lap_start_ms = 1000;
    CarState out = state(-1);
    out.speed = 123;
    // k = (30 / 10 - 1 + 0.55) * 10 = 25.5: halfway between records 25 and 26.
    ASSERT_TRUE(pick_ghost(p, 1030, 10.0, 0.55, &out));
    EXPECT_NEAR(out.x, 25.5, 1e-9);
    EXPECT_NEAR(out.y, -51, 1e-9);
    EXPECT_NEAR(out.heading, 0.0255, 1e-12);
    EXPECT_EQ(out.speed, 123);  // only the pose is written

    // With the same formula k is -5, 0, 499.5 and 500. The ghost shows from k = 0 up to, but not
    // including, the record count.
    struct Case {
        double now;
        double alpha;
        bool shown;
        const char* what;
    } cases[] = {
        {1000, 0.5, false, "before the lap's first step"},
        {1010, 0.0, true, "first record"},
        {1500, 0.95, true, "last record"},
        {1510, 0.0, false, "the ghost has finished its lap"},
    };
    for (const Case& k : cases) EXPECT_EQ(pick_ghost(p, k.now, 10.0, k.alpha, &out), k.shown) << k.what;
    // There is no record 500 to mix with, so the last one is copied complete, speed included,
    // unlike the interpolated case above.
    ASSERT_TRUE(pick_ghost(p, 1500, 10.0, 0.95, &out));  // k = 499.5: the last record whole
    EXPECT_EQ(out.x, 499);
    EXPECT_EQ(out.speed, 0.25);

    // While flying_wait is set no ghost is shown, even at a moment that gave one before.
    p.flying_wait = true;
    EXPECT_FALSE(pick_ghost(p, 1030, 10.0, 0.5, &out));
    p.flying_wait = false;
    EXPECT_FALSE(pick_ghost(p, 1030, 0.0, 0.5, &out));  // no tick length, no ghost
    p.best_trace.clear();
    EXPECT_FALSE(pick_ghost(p, 1030, 10.0, 0.5, &out));
}

TEST(GhostPose, HeadingInterpolatesAcrossPi) {
    Player p;
    // The plain average of 3.1 and -3.1 is 0, which points the opposite way. The short way round
    // is 2 * pi - 6.2 = 0.083, and half of it added to 3.1 gives about 3.1416.
    p.best_trace = {state(0, 3.1), state(1, -3.1)};
    p.best_trace_fpt = 1;
    CarState out;
    ASSERT_TRUE(pick_ghost(p, 10, 10.0, 0.5, &out));  // k = 0.5
    // Halfway across pi, not through 0.
    EXPECT_NEAR(out.heading, 3.1 + (2 * M_PI - 6.2) / 2, 1e-12);
    EXPECT_NEAR(std::fabs(out.heading), M_PI, 1e-3);
}
