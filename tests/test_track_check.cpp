// The track checker: small fixture tracks, each with one fault and the
// finding it must give, and the real program over the shipped tracks.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>

#include <string>
#include <vector>

#include "handles.h"
#include "test_support.h"
#include "track.h"
#include "track_check.h"
#include "track_check_probes.h"

namespace {

// A ring of road seven cells wide round a grass block, driven clockwise:
// the goal line crosses the top straight in column 16, the marker stands
// three cells past it. The computer driver laps it in a few seconds.
const char* const RING =
    "48 20\n"
    "gggggggggggggggggggggggggggggggggggggggggggggggg\n"
    "g...............!..............................g\n"
    "g...............!..............................g\n"
    "g...............!..............................g\n"
    "g...............!..*...........................g\n"
    "g...............!..............................g\n"
    "g...............!..............................g\n"
    "g...............!..............................g\n"
    "g.......gggggggggggggggggggggggggggggggg.......g\n"
    "g.......gggggggggggggggggggggggggggggggg.......g\n"
    "g.......gggggggggggggggggggggggggggggggg.......g\n"
    "g.......gggggggggggggggggggggggggggggggg.......g\n"
    "g..............................................g\n"
    "g..............................................g\n"
    "g..............................................g\n"
    "g..............................................g\n"
    "g..............................................g\n"
    "g..............................................g\n"
    "g..............................................g\n"
    "gggggggggggggggggggggggggggggggggggggggggggggggg\n";

struct Edit {
    int x, y;
    char c;
};

// RING with some cells changed; rows start on line 2 of the text.
std::string ring_with(const std::vector<Edit>& edits) {
    std::string s = RING;
    const size_t header = s.find('\n') + 1;
    for (const Edit& e : edits) s[header + static_cast<size_t>(e.y) * 49 + e.x] = e.c;
    return s;
}

// A column of cells from row y0 to y1.
std::vector<Edit> column(int x, int y0, int y1, char c) {
    std::vector<Edit> out;
    for (int y = y0; y <= y1; ++y) out.push_back({x, y, c});
    return out;
}

std::vector<Edit> join(std::vector<Edit> a, const std::vector<Edit>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The checks with the computer's lap and no picture.
TrackCheckOptions with_lap() {
    TrackCheckOptions o;
    o.drive_lap = drive_computer_lap;
    return o;
}

std::string describe(const TrackCheck& c) {
    std::string s;
    for (const Finding& f : c.findings) s += format_finding("fixture", f) + "\n";
    return s;
}

std::vector<Finding> of(const TrackCheck& c, Severity s) {
    std::vector<Finding> out;
    for (const Finding& f : c.findings)
        if (f.severity == s) out.push_back(f);
    return out;
}

}  // namespace

// Each fixture has one fault and must give exactly one error or warning,
// with its place (line and column in the file; 0 where it has none) and a
// phrase of its text.
TEST(TrackCheck, EachFaultGivesItsFinding) {
    struct Case {
        const char* name;
        std::vector<Edit> edits;
        Severity severity;
        int line, column;
        const char* phrase;
    };
    std::vector<Edit> diagonal, anti_diagonal;  // across the top straight
    for (int k = 0; k < 7; ++k) {
        diagonal.push_back({12 + k, 1 + k, '!'});
        anti_diagonal.push_back({18 - k, 1 + k, '!'});
    }
    const std::vector<Case> cases = {
        // The line ends on row 6; the road's row 7 beside its end is drivable.
        {"goal line one cell short", {{16, 7, '.'}}, Severity::Error, 9, 17, "stops short"},
        {"no start marker", {{19, 4, '.'}}, Severity::Error, 0, 0, "no start marker"},
        {"no goal line", column(16, 1, 7, '.'), Severity::Error, 0, 0, "no goal line"},
        {"two start markers", {{30, 15, '*'}}, Severity::Warning, 17, 31, "second start marker"},
        // Grass across the bottom straight: driving on from the marker ends
        // against it, on the right.
        {"broken ring", column(24, 12, 18, 'g'), Severity::Error, 14, 26, "ring is broken"},
        {"gap in the goal line", {{16, 4, '.'}}, Severity::Error, 6, 17, "gap in the goal line"},
        {"crooked goal line", {{16, 7, '.'}, {17, 7, '!'}}, Severity::Error, 9, 18,
         "off the straight line"},
        {"single-cell goal line", join(column(16, 1, 6, '.'), {{16, 7, '!'}}), Severity::Error, 9,
         17, "single cell"},
        {"goal line from upper right to lower left", join(column(16, 1, 7, '.'), anti_diagonal),
         Severity::Error, 3, 19, "upper right to lower left"},
        // A diagonal line the game reads as drawn, but the road distance
        // steps between its cells.
        {"diagonal goal line", join(column(16, 1, 7, '.'), diagonal), Severity::Error, 8, 17,
         "diagonal goal line"},
        // Road in the infield that no road leads to: 2 rows of 8 cells.
        {"unreachable pocket",
         join(join(column(20, 9, 10, '.'), column(21, 9, 10, '.')),
              join(join(column(22, 9, 10, '.'), column(23, 9, 10, '.')),
                   join(join(column(24, 9, 10, '.'), column(25, 9, 10, '.')),
                        join(column(26, 9, 10, '.'), column(27, 9, 10, '.'))))),
         Severity::Warning, 11, 21, "16 drivable cells cannot be reached"},
        {"drivable edge cell", {{30, 0, '.'}}, Severity::Error, 2, 31, "edge of the grid"},
        // On the bottom straight, right of the line's column: the cars face
        // right, against the way the lap runs there.
        {"marker facing the goal line", {{19, 4, '.'}, {19, 15, '*'}}, Severity::Error, 17, 20,
         "points back toward the goal line"},
        // The bottom straight is walled off but for two cells that touch at
        // a corner: the start distance passes diagonally, no car does, and
        // the computer's car, coming from the right, is caught in the first.
        {"lap the computer cannot finish",
         join(join(column(24, 12, 14, 'g'), column(24, 16, 18, 'g')),
              join(column(25, 12, 15, 'g'), column(25, 17, 18, 'g'))),
         Severity::Error, 18, 26, "could not complete a lap"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TrackCheck r = check_track_text(ring_with(c.edits), "3_Ring.trk", with_lap());
        std::vector<Finding> found = of(r, Severity::Error);
        const std::vector<Finding> warnings = of(r, Severity::Warning);
        found.insert(found.end(), warnings.begin(), warnings.end());
        ASSERT_EQ(found.size(), 1u) << describe(r);
        const Finding& f = found[0];
        EXPECT_EQ(f.severity, c.severity) << describe(r);
        EXPECT_EQ(f.line, c.line) << describe(r);
        EXPECT_EQ(f.column, c.column) << describe(r);
        EXPECT_NE(f.text.find(c.phrase), std::string::npos) << describe(r);
        // Only a track without errors is lapped.
        EXPECT_EQ(r.lap_ms > 0, c.severity == Severity::Warning) << describe(r);
    }
}

TEST(TrackCheck, SoundRingPassesWithTheComputersLap) {
    const TrackCheck r = check_track_text(RING, "3_Ring.trk", with_lap());
    EXPECT_EQ(r.count(Severity::Error), 0) << describe(r);
    EXPECT_EQ(r.count(Severity::Warning), 0) << describe(r);
    ASSERT_GT(r.lap_ms, 0) << describe(r);
    // The lap is about 110 cells, and no car goes faster than 0.32 cells
    // per millisecond.
    EXPECT_GT(r.lap_ms, 300);
    EXPECT_LT(r.lap_ms, 60000);
    EXPECT_NE(describe(r).find("completed a lap in"), std::string::npos) << describe(r);
    EXPECT_EQ(ring_fault([] {
                  Track t;
                  parse_track(RING, "ring", t);
                  return t;
              }())
                  .text,
              "");
}

// Faults in the file itself: each gives its finding at its place.
TEST(TrackCheck, FileFormFindings) {
    struct Case {
        const char* name;
        std::string text;
        std::string path;
        Severity severity;
        int line, column;
        const char* phrase;
    };
    std::string tab = ring_with({{5, 5, '\t'}});
    std::string long_row = RING;
    long_row.insert(long_row.find('\n', 10), "gg");  // row 0 two cells too long
    const std::vector<Case> cases = {
        {"header missing", "ring\n", "3_Ring.trk", Severity::Error, 1, 1, "width and the height"},
        {"header of width 0", "0 20\n", "3_Ring.trk", Severity::Error, 1, 1, "at least 1"},
        {"rows missing", std::string(RING).substr(0, 5 * 49 + 6), "3_Ring.trk", Severity::Error,
         7, 1, "ends after 5 of the 20 grid rows"},
        // A space after the height is the header's line end; the rest of the
        // line becomes row 0 and every row shifts down.
        {"header line goes on", "48 20 " + std::string(RING).substr(5), "3_Ring.trk",
         Severity::Warning, 1, 1, "rest of it is read as the first grid row"},
        {"tab in a row", tab, "3_Ring.trk", Severity::Warning, 7, 6, "a tab is no track cell"},
        {"row too long", long_row, "3_Ring.trk", Severity::Warning, 2, 49, "longer than the width"},
        {"lines after the grid", std::string(RING) + "\ngggg\n", "3_Ring.trk", Severity::Warning,
         23, 1, "1 line after the last of the 20 grid rows"},
        {"no slot in the name", RING, "tracks/Ring.trk", Severity::Warning, 0, 0,
         "will not offer this one"},
        {"slot 0", RING, "tracks/0_Ring.trk", Severity::Warning, 0, 0, "will not offer this one"},
        {"upper-case extension", RING, "tracks/3_Ring.TRK", Severity::Warning, 0, 0,
         "will not offer this one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TrackCheck r = check_track_text(c.text, c.path);
        bool found = false;
        for (const Finding& f : r.findings)
            found = found || (f.severity == c.severity && f.line == c.line &&
                              f.column == c.column &&
                              f.text.find(c.phrase) != std::string::npos);
        EXPECT_TRUE(found) << describe(r);
    }
    // Positions follow the file when the rows start late: a blank line
    // before the header puts row 4's marker on line 7.
    const TrackCheck late = check_track_text("\n" + ring_with({{30, 15, '*'}}), "3_Ring.trk");
    const std::vector<Finding> w = of(late, Severity::Warning);
    ASSERT_EQ(w.size(), 1u) << describe(late);
    EXPECT_EQ(w[0].line, 18);
    EXPECT_NE(w[0].text.find("(line 7, column 20)"), std::string::npos) << w[0].text;
}

// The picture beside the track, as the probe reports it.
TEST(TrackCheck, PictureFindings) {
    struct Case {
        const char* name;
        PictureInfo info;
        Severity severity;
        const char* phrase;
    };
    const std::vector<Case> cases = {
        {"none", {}, Severity::Note, "no picture tracks/3_Ring.png"},
        {"cell-aligned", {true, true, 96, 40, 12.4, ""}, Severity::Note,
         "picture 96x40 pixels (2 per cell), decoded in 12 ms"},
        {"not a whole multiple", {true, true, 100, 40, 3, ""}, Severity::Warning,
         "not a whole multiple of the 48x20 grid"},
        {"cells not square", {true, true, 96, 60, 3, ""}, Severity::Warning, "2x3 pixels"},
        {"damaged", {true, false, 0, 0, 0, "bad PNG"}, Severity::Warning,
         "cannot be read (bad PNG)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string asked;
        TrackCheckOptions options;
        options.probe_picture = [&](const std::string& png) {
            asked = png;
            return c.info;
        };
        const TrackCheck r = check_track_text(RING, "tracks/3_Ring.trk", options);
        EXPECT_EQ(asked, "tracks/3_Ring.png");
        bool found = false;
        for (const Finding& f : r.findings)
            found = found || (f.severity == c.severity && f.text.find(c.phrase) != std::string::npos);
        EXPECT_TRUE(found) << describe(r);
    }
}

namespace {

const std::string CHECKER = std::string(BRUMBEL_BINARY_DIR) + "/brumbel-trackcheck";

// The program's exit status and its standard output.
int run_checker(const std::string& args, std::string& out, const fs::path& dir) {
    const fs::path log = dir / "out.txt";
    const int status = run_shell("cd '" + std::string(BRUMBEL_DATA_DIR) + "' && '" + CHECKER +
                                 "' " + args + " >'" + log.string() + "' 2>&1");
    out = read_file(log);
    return status;
}

}  // namespace

// Every track the game ships passes, through the real program, as it
// stands in tracks/.
TEST(TrackCheckProgram, ShippedTracksPass) {
    TempDir dir("brumbel-trackcheck");
    std::vector<std::string> tracks;
    for (const auto& e : fs::directory_iterator(std::string(BRUMBEL_DATA_DIR) + "/tracks"))
        if (e.path().extension() == ".trk") tracks.push_back("tracks/" + e.path().filename().string());
    ASSERT_FALSE(tracks.empty());
    std::string args;
    for (const std::string& t : tracks) args += "'" + t + "' ";
    std::string out;
    EXPECT_EQ(run_checker(args, out, dir.path), 0) << out;
    for (const std::string& t : tracks) {
        EXPECT_NE(out.find(t + ": 0 errors"), std::string::npos) << out;
        EXPECT_NE(out.find(t + ": note: the computer driver completed a lap in"), std::string::npos)
            << out;
    }
}

// Exit status 1 when a file has an error, 2 on bad arguments; -q prints the
// errors and nothing else. The pictures beside the tracks are decoded.
TEST(TrackCheckProgram, ExitStatusAndQuietOutput) {
    TempDir dir("brumbel-trackcheck");
    const std::string good = dir.file("3_Ring.trk"), bad = dir.file("4_Short.trk");
    write_file(good, RING);
    write_file(bad, ring_with({{16, 7, '.'}, {30, 15, '*'}}));
    SurfacePtr pic(SDL_CreateRGBSurfaceWithFormat(0, 96, 40, 32, SDL_PIXELFORMAT_RGBA32));
    ASSERT_TRUE(pic);
    ASSERT_EQ(IMG_SavePNG(pic.get(), dir.file("3_Ring.png").c_str()), 0) << SDL_GetError();
    std::string out;
    EXPECT_EQ(run_checker("'" + good + "'", out, dir.path), 0) << out;
    EXPECT_NE(out.find(good + ": note: picture 96x40 pixels (2 per cell), decoded in "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(good + ": 0 errors, 0 warnings, 2 notes; computer lap "), std::string::npos)
        << out;

    EXPECT_EQ(run_checker("'" + good + "' '" + bad + "'", out, dir.path), 1) << out;
    EXPECT_NE(out.find(bad + ":9:17: error: the goal line stops short"), std::string::npos) << out;
    EXPECT_NE(out.find(bad + ":17:31: warning: a second start marker"), std::string::npos) << out;
    EXPECT_NE(out.find(bad + ": 1 error, 1 warning, 2 notes"), std::string::npos) << out;
    EXPECT_NE(out.find(bad + ": note: no picture " + dir.file("4_Short.png")), std::string::npos)
        << out;

    EXPECT_EQ(run_checker("-q '" + good + "' '" + bad + "'", out, dir.path), 1) << out;
    EXPECT_EQ(out, bad + ":9:17: error: the goal line stops short of the track's edge: this cell "
                         "beside its end is drivable, so cars can pass the line without crossing "
                         "it; carry the line on to the grass or barrier\n");

    EXPECT_EQ(run_checker("'" + dir.file("missing.trk") + "'", out, dir.path), 1) << out;
    EXPECT_NE(out.find("missing.trk: error: no such file"), std::string::npos) << out;
    EXPECT_EQ(run_checker("", out, dir.path), 2) << out;
    EXPECT_EQ(run_checker("-x '" + good + "'", out, dir.path), 2) << out;
    EXPECT_NE(out.find("usage: brumbel-trackcheck [-q] FILE.trk..."), std::string::npos) << out;
}
