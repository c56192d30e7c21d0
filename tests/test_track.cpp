#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "track.h"

namespace {

// Loads track text from memory, capturing what the reader prints.
bool parse(const std::string& text, Track& out, std::string* err = nullptr) {
    testing::internal::CaptureStderr();
    const bool ok = parse_track(text, "mem.trk", out);
    const std::string e = testing::internal::GetCapturedStderr();
    if (err) *err = e;
    return ok;
}

std::string rows_of(const Track& t, const char* eol) {
    std::string s = std::to_string(t.width) + " " + std::to_string(t.height) + eol;
    for (int y = 0; y < t.height; ++y) {
        s.append(&t.cells[static_cast<size_t>(y) * t.width], t.width);
        s += eol;
    }
    return s;
}

}  // namespace

TEST(Track, BuiltInTrackHasItsCellCounts) {
    const Track t = make_default_track();
    ASSERT_EQ(t.width, 120);
    ASSERT_EQ(t.height, 72);
    std::map<char, int> count;
    for (char c : t.cells) ++count[c];
    EXPECT_EQ(count['.'], 2922);
    EXPECT_EQ(count['!'], 13);
    EXPECT_EQ(count['*'], 1);
    EXPECT_EQ(count['r'], 147);
    EXPECT_EQ(count['w'], 149);
    EXPECT_EQ(count['b'], 192);
    EXPECT_EQ(count['g'], 5216);
    EXPECT_EQ(t.start_x, 40);
    EXPECT_EQ(t.start_y, 20);
    EXPECT_DOUBLE_EQ(t.start_heading, M_PI);
}

TEST(Track, BuiltInTrackReadFromItsRowsIsTheSame) {
    const Track def = make_default_track();
    for (const char* eol : {"\n", "\r\n"}) {
        Track t;
        ASSERT_TRUE(parse(rows_of(def, eol), t)) << "line end " << (eol[1] ? "CRLF" : "LF");
        EXPECT_EQ(t.cells, def.cells);
        EXPECT_EQ(t.grass_distance, def.grass_distance);
        EXPECT_EQ(t.start_distance, def.start_distance);
        EXPECT_EQ(t.max_start_distance, def.max_start_distance);
        EXPECT_EQ(t.start_x, def.start_x);
        EXPECT_EQ(t.start_y, def.start_y);
        EXPECT_EQ(t.goal_min_x, def.goal_min_x);
        EXPECT_EQ(t.goal_max_y, def.goal_max_y);
        EXPECT_DOUBLE_EQ(t.start_heading, def.start_heading);
    }
}

TEST(Track, RowsArePaddedCutAndStrayCarriageReturnsAreGrass) {
    Track t;
    // Row 1 too long, row 2 short, row 3 empty, row 4 only a CR before its LF
    // (a line end), row 5 has a CR inside it.
    ASSERT_TRUE(parse("4 5\n*!..xx\n.\n\n\r\n.\r.!", t));
    const std::string cells(t.cells.begin(), t.cells.end());
    EXPECT_EQ(cells, "*!.." ".ggg" "gggg" "gggg" ".g.!");
}

TEST(Track, FirstStarInReadingOrderIsTheMarker) {
    Track t;
    ASSERT_TRUE(parse("5 3\n..*..\n*.!..\n....*\n", t));
    EXPECT_EQ(t.start_x, 2);
    EXPECT_EQ(t.start_y, 0);
}

TEST(Track, MalformedFilesFailAndKeepThePreviousTrack) {
    Track t = make_default_track();
    const std::vector<char> before = t.cells;
    struct Case {
        const char* text;
        bool message;  // the missing-marker message is the only one printed
    };
    const Case cases[] = {
        {"", false},
        {"abc\n", false},
        {"0 3\n*!.\n", false},
        {"-3 2\n*!\n..\n", false},
        {"3\n", false},
        {"3 3\n*!.\n...\n", false},  // one grid line short
        {"3 1\n...\n", true},        // no markers
        {"3 1\n*..\n", true},        // no goal line
        {"3 1\n!..\n", true},        // no start marker
        {"99999999999 1\n*!\n", false},
    };
    for (const Case& c : cases) {
        std::string err;
        EXPECT_FALSE(parse(c.text, t, &err)) << c.text;
        EXPECT_EQ(err.find("missing '*' or '!'") != std::string::npos, c.message) << c.text << err;
        EXPECT_EQ(t.cells, before);
    }
}

TEST(Track, LastLineWithoutLineEndAndExtraLinesAreFine) {
    Track t;
    ASSERT_TRUE(parse("3 2\n*!.\n...", t));
    EXPECT_EQ(t.cells[5], '.');
    ASSERT_TRUE(parse("3 5\n*!.\n...\n...\n...\n...\nzzz\nzzz\n", t));
    EXPECT_EQ(t.height, 5);
    EXPECT_EQ(t.cells.size(), 15u);
}

TEST(Track, AbsurdGridSizeIsRefusedWithAMessage) {
    Track t;
    std::string err;
    EXPECT_FALSE(parse("100000 100000\n*!\n", t, &err));
    EXPECT_NE(err.find("mem.trk"), std::string::npos);
    EXPECT_NE(err.find("100000x100000"), std::string::npos);
    EXPECT_FALSE(parse("2147483647 2147483647\n*!\n", t, &err));
}

TEST(Track, StartHeadingFacesTheMarkersSideOfTheGoalLine) {
    struct Case {
        const char* text;
        double heading;
    };
    const Case cases[] = {
        {"5 3\n..!..\n.*!..\n..!..\n", M_PI},       // vertical line, marker left
        {"5 3\n..!..\n..!*.\n..!..\n", 0},          // vertical line, marker right
        {"3 4\n...\n!!!\n.*.\n...\n", M_PI / 2},    // horizontal line, marker below
        {"3 4\n.*.\n!!!\n...\n...\n", -M_PI / 2},   // marker above
        {"3 3\n*..\n...\n..!\n", M_PI},             // a single goal cell: pi anywhere
    };
    for (const Case& c : cases) {
        Track t;
        ASSERT_TRUE(parse(c.text, t)) << c.text;
        EXPECT_NEAR(t.start_heading, c.heading, 1e-12) << c.text;
    }
    // A longer vertical line, marker on its own axis (t = 0): atan2(dx, -dy).
    Track t;
    ASSERT_TRUE(parse("3 5\n.!.\n.!.\n.!.\n...\n.*.\n", t));
    EXPECT_DOUBLE_EQ(t.start_heading, std::atan2(0.0, -2.0));
}

TEST(Track, GrassDistanceRoundsTheNearestRoadDistance) {
    // Road in column 0; grass to the right: 1, 2, 3, 4, 5, 5.
    Track t;
    ASSERT_TRUE(parse("7 3\n!gggggg\n*gggggg\n.gggggg\n", t));
    for (int x = 1; x <= 6; ++x) EXPECT_EQ(t.grass_distance[7 + x], x < 5 ? x : 5) << x;
    EXPECT_EQ(t.grass_distance[0], 0);
    // Diagonal neighbour of a single road cell: squared distance 2 -> 1.
    Track d;
    ASSERT_TRUE(parse("3 3\n*gg\ng!g\nggg\n", d));
    EXPECT_EQ(d.grass_distance[0 * 3 + 2], 1);
}

namespace {

// The scatter rule written out plainly: every road cell lowers the squared
// distance of the non-road cells within radius 5 around it.
std::vector<uint8_t> scattered_grass_distance(const Track& t) {
    const size_t n = static_cast<size_t>(t.width) * t.height;
    std::vector<int> best(n, std::numeric_limits<int>::max());
    for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x) {
            if (!is_road_cell(t.cell(x, y))) continue;
            for (int dy = -5; dy <= 5; ++dy)
                for (int dx = -5; dx <= 5; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (!t.inside(nx, ny) || dx * dx + dy * dy > 25) continue;
                    if (is_road_cell(t.cell(nx, ny))) continue;
                    int& b = best[static_cast<size_t>(ny) * t.width + nx];
                    b = std::min(b, dx * dx + dy * dy);
                }
        }
    std::vector<uint8_t> out(n, 0);
    for (size_t i = 0; i < n; ++i) {
        if (is_road_cell(t.cells[i])) continue;
        if (best[i] == std::numeric_limits<int>::max()) {
            out[i] = 5;
        } else {
            const int v = static_cast<int>(std::sqrt(static_cast<double>(best[i])) + 0.5);
            out[i] = static_cast<uint8_t>(std::clamp(v, 1, 5));
        }
    }
    return out;
}

}  // namespace

TEST(Track, GrassDistanceEqualsTheScatterRule) {
    std::mt19937 rng(77);
    // Sparse and dense road, thin and wide grids, so rows without road,
    // road at the borders and every squared distance up to 25 all occur.
    for (int i = 0; i < 300; ++i) {
        Track t;
        t.width = 1 + static_cast<int>(rng() % 40);
        t.height = 1 + static_cast<int>(rng() % 40);
        const unsigned road_per_mille = (i % 3 == 0) ? 5 : (i % 3 == 1) ? 40 : 300;
        t.cells.resize(static_cast<size_t>(t.width) * t.height);
        for (char& c : t.cells) {
            const unsigned r = rng() % 1000;
            c = r < road_per_mille ? ".*!"[r % 3] : "grwbx"[r % 5];
        }
        t.compute_grass_distance();
        ASSERT_EQ(t.grass_distance, scattered_grass_distance(t))
            << "grid " << i << " (" << t.width << " x " << t.height << ")";
    }
}

TEST(Track, KerbsFarFromRoadAreWalls) {
    // (0,4): the nearest road cell (0,0) lies at d^2 = 16 -> 4 -> drivable.
    Track near;
    ASSERT_TRUE(parse("5 5\n!*...\nggggg\nggggg\nggggg\nrgggg\n", near));
    EXPECT_EQ(near.grass_distance[4 * 5 + 0], 4);
    EXPECT_TRUE(near.drivable(0, 4));
    // (4,4): the nearest road cell (1,0) lies at (3, 4), d^2 = 25 -> 5 -> wall.
    Track far;
    ASSERT_TRUE(parse("5 5\n*!ggg\nggggg\nggggg\nggggg\nggggr\n", far));
    EXPECT_EQ(far.grass_distance[4 * 5 + 4], 5);
    EXPECT_FALSE(far.drivable(4, 4));
    EXPECT_FALSE(far.drivable(-1, 0));
    EXPECT_FALSE(far.drivable(5, 0));
}

TEST(Track, StartDistanceGrowsAroundARingAndStopsAtTheLine) {
    // A ring 7 wide and 5 high, driven to the right along the top row; the
    // goal line crosses the top straight and closes it.
    const std::string text =
        "8 6\n"
        "...!*...\n"
        "...!....\n"
        "..gggg..\n"
        "..gggg..\n"
        "........\n"
        "........\n";
    Track t;
    ASSERT_TRUE(parse(text, t));
    EXPECT_DOUBLE_EQ(t.start_heading, 0);
    EXPECT_EQ(t.start_distance[4], 0);
    EXPECT_EQ(std::max(t.start_distance[2], t.start_distance[8 + 2]), t.max_start_distance);
    EXPECT_EQ(t.start_distance[3], t.max_start_distance + 1);
    EXPECT_EQ(t.start_distance[8 + 3], t.max_start_distance + 1);
    EXPECT_EQ(t.start_distance[5], 1);
    EXPECT_GT(t.max_start_distance, 10);
    // An island of road cut off by grass stays unreached.
    Track island;
    ASSERT_TRUE(parse("7 1\n*!.ggg.\n", island));
    EXPECT_EQ(island.start_distance[6], -1);
}

// The start distance is kept in 16 bits while it fits: a snake of a track
// whose lap is longer than that keeps 32, and both read exactly what the
// search found. A value set out of 16 bits widens the table in place.
TEST(Track, StartDistanceReadsTheSearchsValuesAtAnyLength) {
    for (int rows : {9, 341}) {
        std::string text = "200 " + std::to_string(rows) + "\n";
        for (int r = 0; r < rows; ++r) {
            std::string row(200, '.');
            if (r % 2 == 1) {
                row.assign(200, 'b');
                row[(r / 2) % 2 == 0 ? 199 : 0] = '.';
            }
            if (r == 0) row[0] = '*';
            if (r == rows - 1) row[(r / 2) % 2 == 0 ? 199 : 0] = '!';
            text += row + "\n";
        }
        Track t;
        ASSERT_TRUE(parse(text, t)) << rows;
        int max = 0;
        std::vector<int> want = drive_distance(t, {0}, false, &max);
        for (size_t i = 0; i < want.size(); ++i)
            if (t.cells[i] == '!') want[i] = max + 1;
        EXPECT_EQ(t.max_start_distance, max);
        EXPECT_EQ(max > 32767, rows == 341);
        ASSERT_EQ(t.start_distance.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(t.start_distance[i], want[i]) << i;
        EXPECT_EQ(t.start_distance, CellDistances(want));
    }
    CellDistances d;
    d.assign(4, -1);
    d.set(2, 40000);
    d.set(3, 7);
    const int after[] = {-1, -1, 40000, 7};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(d[i], after[i]) << i;
    EXPECT_NE(d, CellDistances(std::vector<int>{-1, -1, 40000, 8}));
}

TEST(Track, ArbitraryBytesLoadOrFailCleanly) {
    std::mt19937 rng(1234);
    const char alphabet[] = "0123456789 -+\r\n.*!rwgbx\t";
    for (int i = 0; i < 3000; ++i) {
        std::string s;
        const int n = rng() % 64;
        for (int k = 0; k < n; ++k) s += alphabet[rng() % (sizeof alphabet - 1)];
        if (i % 2 == 0) s = std::to_string(rng() % 9) + " " + std::to_string(rng() % 9) + "\n" + s;
        Track t;
        testing::internal::CaptureStderr();
        const bool ok = parse_track(s, "fuzz", t);
        testing::internal::GetCapturedStderr();
        if (ok) {
            EXPECT_EQ(t.cells.size(), static_cast<size_t>(t.width) * t.height);
            EXPECT_EQ(t.start_distance.size(), t.cells.size());
        }
    }
}

TEST(Track, LoadTrackReadsAFileAndFailsQuietlyWithoutOne) {
    const std::string path = testing::TempDir() + "/ring.trk";
    {
        std::ofstream f(path, std::ios::binary);
        f << "3 1\n*!.\n";
    }
    Track t;
    EXPECT_TRUE(load_track(path, t));
    EXPECT_EQ(t.width, 3);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load_track(testing::TempDir() + "/does-not-exist.trk", t));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(t.width, 3);
    std::remove(path.c_str());
}
