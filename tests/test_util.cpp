// Best-lap records, the preferences folder and atomic rewrites. The tests
// install a private preferences folder before anything asks for it, so the
// real per-user files are never touched.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>

#include "test_files.h"
#include "util.h"

namespace {

// Made during static initialisation, before any test can call pref_path.
const std::string DATA_HOME = use_private_prefs("brumbel_util_test");

std::string records_path() { return pref_path("best_lap_times.txt"); }

// The file's contents; a file that cannot be read fails the calling test.
std::string read_existing(const std::string& path) {
    std::string s;
    EXPECT_TRUE(read_file(path, s)) << path;
    return s;
}

// Files left behind in the preferences folder other than the records file
// and its lock file.
int stray_files() {
    int n = 0;
    for (const auto& e : fs::directory_iterator(pref_path("")))
        if (e.path().filename() != "best_lap_times.txt" &&
            e.path().filename() != "best_lap_times.txt.lock")
            ++n;
    return n;
}

class Records : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(DATA_HOME.empty());
        ASSERT_EQ(pref_path(""), DATA_HOME + "/Brumbel/");
        for (const auto& e : fs::directory_iterator(pref_path(""))) fs::remove_all(e.path());
    }
};

TEST_F(Records, PrefPathAppendsTheBareName) {
    EXPECT_EQ(pref_path("a.trace"), DATA_HOME + "/Brumbel/a.trace");
    EXPECT_TRUE(fs::is_directory(DATA_HOME + "/Brumbel"));
}

TEST_F(Records, WriterFormatIsExact) {
    BestLapTable t;
    t["bob"][3] = {61.5, ""};
    t["bob"][1] = {42.0414, "bob.Dunes.trace"};
    t["Zed"][9] = {100, "Zed.X.trace"};
    t["al"][2] = {7.25, ""};
    ASSERT_TRUE(save_best_lap_table(t));
    // Byte-wise name order puts upper case first; slots ascend; one empty
    // line between sections and none at the end; no blank after a time
    // without a trace.
    EXPECT_EQ(read_existing(records_path()),
              "[Zed]\n9: 100.000 Zed.X.trace\n"
              "\n"
              "[al]\n2: 7.250\n"
              "\n"
              "[bob]\n1: 42.041 bob.Dunes.trace\n3: 61.500\n");

    ASSERT_TRUE(save_best_lap_table(BestLapTable{}));
    EXPECT_EQ(read_existing(records_path()), "");
    EXPECT_EQ(stray_files(), 0);
}

TEST_F(Records, LongestRecordLineReadsBack) {
    // The slowest lap a 32-bit millisecond clock can time, with the longest
    // trace name the reader takes: the line stays within its 255 bytes.
    const std::string trace = std::string(153, 't') + ".trace";
    ASSERT_EQ(trace.size(), 159u);
    EXPECT_EQ(record_best_lap(std::string(127, 'P'), 9, 4294967.295, trace), 2);
    BestLapTable back;
    ASSERT_TRUE(load_best_lap_table(back));
    ASSERT_EQ(back.size(), 1u);
    const BestEntry& e = back.begin()->second[9];
    EXPECT_DOUBLE_EQ(e.seconds, 4294967.295);
    EXPECT_EQ(e.trace_file, trace);
}

TEST_F(Records, ReaderToleratesWhatOtherWritersLeave) {
    const std::string long_name(140, 'n');
    write_file(records_path(),
               "1: 10.000 orphan.trace\n"           // before any header: ignored
               "  [Ann]\r\n"                         // leading blanks, CR LF
               "1: 30.000 a.trace\r\n"
               "garbage line\n"
               "2: 20.5\r\n"
               "1: 29.000 b.trace\n"                 // later line for slot 1 wins
               "\n"
               "[" + long_name + "]\n"
               "4: 12.000\n"
               "[Empty]\n"                            // header without entries
               "[Bob\n"                               // no closing bracket
               "5: 1.000\n");
    BestLapTable t;
    ASSERT_TRUE(load_best_lap_table(t));
    ASSERT_EQ(t.size(), 3u);
    ASSERT_EQ(t.count("Ann"), 1u);
    EXPECT_EQ(t["Ann"].size(), 2u);
    EXPECT_DOUBLE_EQ(t["Ann"][1].seconds, 29.0);
    EXPECT_EQ(t["Ann"][1].trace_file, "b.trace");
    EXPECT_DOUBLE_EQ(t["Ann"][2].seconds, 20.5);
    EXPECT_EQ(t["Ann"][2].trace_file, "");
    ASSERT_EQ(t.count(long_name.substr(0, 127)), 1u);
    EXPECT_DOUBLE_EQ(t[long_name.substr(0, 127)][4].seconds, 12.0);
    // The unclosed header's name runs to the end of the line, line end included.
    ASSERT_EQ(t.count("Bob\n"), 1u);

    // A rewrite normalises: orphans, junk, duplicates and empty headers go.
    EXPECT_EQ(record_best_lap("Ann", 3, 40.0, "Ann.c.trace"), 2);
    BestLapTable again;
    ASSERT_TRUE(load_best_lap_table(again));
    EXPECT_EQ(again.size(), 3u);
    const std::string text = read_existing(records_path());
    EXPECT_EQ(text.find("orphan"), std::string::npos);
    EXPECT_EQ(text.find("garbage"), std::string::npos);
    EXPECT_EQ(text.find("Empty"), std::string::npos);
    EXPECT_NE(text.find("[Ann]\n1: 29.000 b.trace\n2: 20.500\n3: 40.000 Ann.c.trace\n"),
              std::string::npos);
}

TEST_F(Records, MissingFileReadsAsEmpty) {
    BestLapTable t;
    t["x"][1] = {1, ""};
    EXPECT_FALSE(load_best_lap_table(t));
    EXPECT_TRUE(t.empty());
    std::map<int, BestLap> laps{{1, {"x", 1}}};
    EXPECT_FALSE(load_best_laps(laps));
    EXPECT_TRUE(laps.empty());
    EXPECT_EQ(best_lap_trace("x", 1), "");
}

TEST_F(Records, FirstLapOnEmptyFileIsLapRecord) {
    EXPECT_EQ(record_best_lap("Ann", 2, 61.5, "Ann.Dunes.trace"), 2);
    EXPECT_EQ(read_existing(records_path()), "[Ann]\n2: 61.500 Ann.Dunes.trace\n");
    EXPECT_EQ(best_lap_trace("Ann", 2), "Ann.Dunes.trace");
}

TEST_F(Records, RecordKindsAndTies) {
    write_file(records_path(), "[Bob]\n1: 50.000 Bob.t.trace\n");
    struct Case {
        const char* player;
        int slot;
        double seconds;
        int kind;
        bool rewrites;
    };
    const Case cases[] = {
        {"Ann", 1, 60.0, 1, true},     // first own time, Bob is faster: personal best
        {"Ann", 1, 60.0, 0, false},    // equal to own record: no record
        {"Ann", 1, 65.0, 0, false},    // slower than own record
        {"Ann", 1, 50.0, 1, true},     // equal to Bob's record: only a personal best
        {"Ann", 1, 49.999, 2, true},   // faster than everybody
        {"Bob", 1, 49.999, 1, true},   // beats his own 50.0, only ties Ann: personal best
        {"Ann", 7, 80.0, 2, true},     // nobody else on that slot
    };
    for (const Case& c : cases) {
        const std::string before = read_existing(records_path());
        EXPECT_EQ(record_best_lap(c.player, c.slot, c.seconds, "g.trace"), c.kind)
            << c.player << " slot " << c.slot << " " << c.seconds;
        const std::string after = read_existing(records_path());
        if (c.rewrites)
            EXPECT_NE(before, after) << c.player << " " << c.seconds;
        else
            EXPECT_EQ(before, after) << c.player << " " << c.seconds;
    }
    EXPECT_EQ(read_existing(records_path()),
              "[Ann]\n1: 49.999 g.trace\n7: 80.000 g.trace\n\n[Bob]\n1: 49.999 g.trace\n");
}

TEST_F(Records, RefusedArgumentsLeaveFileAlone) {
    // Without a file: nothing may be created.
    EXPECT_EQ(record_best_lap("", 1, 10.0, "a.trace"), 0);
    EXPECT_EQ(record_best_lap("Ann", 0, 10.0, "a.trace"), 0);
    EXPECT_EQ(record_best_lap("Ann", -3, 10.0, "a.trace"), 0);
    EXPECT_FALSE(fs::exists(records_path()));

    // Names the file format cannot hold are refused, byte for byte untouched.
    const std::string original = "[Bob]\n1: 50.000\n";
    write_file(records_path(), original);
    const std::string refused[] = {"a]b", "]", "two\nlines", "cr\rname",
                                   std::string(128, 'x')};
    for (const std::string& name : refused) {
        EXPECT_EQ(record_best_lap(name, 1, 1.0, "a.trace"), 0) << name;
        EXPECT_EQ(read_existing(records_path()), original) << name;
    }
    // The longest name that fits reads back as itself.
    const std::string longest(127, 'y');
    EXPECT_EQ(record_best_lap(longest, 1, 1.0, "a.trace"), 2);
    BestLapTable t;
    ASSERT_TRUE(load_best_lap_table(t));
    EXPECT_EQ(t.count(longest), 1u);
}

TEST_F(Records, UnsafeTraceNamesAreNeverHandedOut) {
    write_file(records_path(),
               "[Ann]\n"
               "1: 10.000 ../../etc/passwd\n"
               "2: 10.000 /abs/x.trace\n"
               "3: 10.000 .hidden.trace\n"
               "4: 10.000 sub\\x.trace\n"
               "5: 10.000 good-name_1.trace\n"
               "6: 10.000\n");
    EXPECT_EQ(best_lap_trace("Ann", 1), "");
    EXPECT_EQ(best_lap_trace("Ann", 2), "");
    EXPECT_EQ(best_lap_trace("Ann", 3), "");
    EXPECT_EQ(best_lap_trace("Ann", 4), "");
    EXPECT_EQ(best_lap_trace("Ann", 5), "good-name_1.trace");
    EXPECT_EQ(best_lap_trace("Ann", 6), "");  // record without a trace
    EXPECT_EQ(best_lap_trace("Ann", 8), "");  // slot without a record
    EXPECT_EQ(best_lap_trace("Bob", 5), "");  // player without records

    // A name that would break the line it is written on is not stored.
    EXPECT_EQ(record_best_lap("Cy", 1, 5.0, "x.trace\n[Ann]\n9: 0.001"), 2);
    EXPECT_EQ(record_best_lap("Cy", 2, 5.0, "with space.trace"), 2);
    BestLapTable t;
    ASSERT_TRUE(load_best_lap_table(t));
    EXPECT_EQ(t["Cy"][1].trace_file, "");
    EXPECT_EQ(t["Cy"][2].trace_file, "");
    EXPECT_EQ(t["Ann"].count(9), 0u);
}

TEST(TraceName, SafeNames) {
    const struct {
        std::string name;
        bool safe;
    } cases[] = {
        {"Ann.3_Dunes.trace", true},
        {"a", true},
        {"A-b_c.9", true},
        {std::string(159, 'a'), true},
        {std::string(160, 'a'), false},
        {"", false},
        {".", false},
        {"..", false},
        {".trace", false},
        {"a/b", false},
        {"a\\b", false},
        {"a b", false},
        {"a:b", false},
        {"caf\xc3\xa9", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_safe_trace_name(c.name), c.safe) << c.name;
}

TEST_F(Records, BestLapsPerSlotPreferFirstNameOnTies) {
    write_file(records_path(),
               "[Bea]\n1: 30.000\n2: 20.000\n\n"
               "[Abe]\n1: 30.000\n3: 15.000\n\n"
               "[Cal]\n1: 29.999\n2: 20.000\n");
    std::map<int, BestLap> laps;
    ASSERT_TRUE(load_best_laps(laps));
    ASSERT_EQ(laps.size(), 3u);
    EXPECT_EQ(laps[1].player, "Cal");
    EXPECT_DOUBLE_EQ(laps[1].seconds, 29.999);
    EXPECT_EQ(laps[2].player, "Bea");  // tie with Cal: Bea sorts first
    EXPECT_EQ(laps[3].player, "Abe");
}

TEST_F(Records, AtomicWriteReplacesWholeFile) {
    const std::string p = pref_path("names.txt");
    ASSERT_TRUE(write_file_atomic(p, "a much longer first version\n"));
    ASSERT_TRUE(write_file_atomic(p, "short\n"));
    EXPECT_EQ(read_existing(p), "short\n");
    ASSERT_TRUE(write_file_atomic(p, ""));
    EXPECT_EQ(read_existing(p), "");
    EXPECT_EQ(stray_files(), 1);  // names.txt only, no temporaries
}

TEST_F(Records, FailedWritesKeepTheOldFile) {
    // No such folder: nothing to write into.
    EXPECT_FALSE(write_file_atomic(pref_path("missing/names.txt"), "x"));

    // A folder where the file should be: the rename over it fails.
    const std::string dir = pref_path("taken");
    fs::create_directory(dir);
    write_file(dir + "/inside", "keep");
    EXPECT_FALSE(write_file_atomic(dir, "x"));
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_EQ(read_existing(dir + "/inside"), "keep");

    // The disk fills up in the middle of the write.
    const std::string p = pref_path("names.txt");
    const std::string old_data(64, 'o');
    write_file(p, old_data);
    {
        FileSizeLimit full(16);
        EXPECT_FALSE(write_file_atomic(p, std::string(4096, 'n')));
    }
    EXPECT_EQ(read_existing(p), old_data);
    EXPECT_EQ(stray_files(), 2);  // names.txt and taken/, no temporaries
}

TEST_F(Records, FailedSaveKeepsRecordsAndStillAnnounces) {
    const std::string original = "[Bob]\n1: 50.000 Bob.t.trace\n";
    write_file(records_path(), original);
    testing::internal::CaptureStderr();
    int kind;
    {
        // Room for the 51-byte message on captured stderr, not for the table.
        FileSizeLimit full(52);
        kind = record_best_lap("Ann", 1, 40.0, "Ann.t.trace");
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(err, "could not write best_lap_times.txt: File too large\n");
    EXPECT_EQ(read_existing(records_path()), original);
    EXPECT_EQ(stray_files(), 0);

    BestLapTable t;
    t["A-long-player-name"][1] = {1, "A-long-player-name.Dunes.trace"};
    testing::internal::CaptureStderr();
    bool saved;
    {
        FileSizeLimit full(52);
        saved = save_best_lap_table(t);
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "could not write best_lap_times.txt: File too large\n");
    EXPECT_EQ(read_existing(records_path()), original);
}

}  // namespace
