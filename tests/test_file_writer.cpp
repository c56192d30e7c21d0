/*
 * Checks both modes of the file writer. With background writes off, a write and its callback are
 * over before the call returns; with them on, the job goes to another thread and
 * finish_file_writes waits for the queue. The last test runs lap records and ghost traces through
 * that queue and expects the loaders to see what was queued before them.
 */
#include "file_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "simulation.h"
#include "test_files.h"
#include "util.h"

namespace {

// Needed for its initialiser: the preferences folder must be redirected before any test asks for a
// path in it.
const std::string DATA_HOME = use_private_prefs("brumbel_writer_test");

// Background writes are program-wide: every test leaves them off.
struct BackgroundWrites {
    BackgroundWrites() { set_background_writes(true); }
    ~BackgroundWrites() { set_background_writes(false); }
};

TEST(FileWriter, OffWritesAtOnceAndReportsBeforeReturning) {
    TempDir dir("brumbel-writer");
    std::vector<bool> results;
    EXPECT_TRUE(write_file_soon(dir.file("a"), [] { return std::string("now"); },
                                [&](bool ok) { results.push_back(ok); }));
    EXPECT_EQ(results, std::vector<bool>{true});
    EXPECT_EQ(read_file(dir.path / "a"), "now");
    // The parent folders do not exist, so with writes off the failure comes back as the return
    // value.
    EXPECT_FALSE(write_file_soon(dir.file("no/such/folder"), [] { return std::string("x"); }));
}

TEST(FileWriter, OnWritesOnAnotherThreadInOrderAndFinishWaits) {
    TempDir dir("brumbel-writer");
    // Declared after dir, so it is destroyed first: background writes are off again before the
    // folder is removed.
    BackgroundWrites on;
    // The first write holds the writer until the caller has gone on: had it
    // run on the caller's thread, it would time out.
    std::atomic<bool> caller_went_on{false};
    std::atomic<bool> waited_for_caller{false};
    std::vector<std::string> done;
    std::mutex done_m;
    auto note = [&](const char* what) {
        // `what` is captured by value because note has returned by the time the writer calls back.
        return [&, what](bool ok) {
            std::lock_guard<std::mutex> lock(done_m);
            done.push_back(std::string(what) + (ok ? " ok" : " failed"));
        };
    };
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> other_thread{false};
    EXPECT_TRUE(write_file_soon(
        dir.file("f"),
        [&] {
            other_thread = std::this_thread::get_id() != caller;
            // The bound of 5000 sleeps turns a hang into a failed check on waited_for_caller.
            for (int i = 0; i < 5000 && !caller_went_on; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            waited_for_caller = caller_went_on.load();
            return std::string("old");
        },
        note("first")));
    caller_went_on = true;
    write_file_soon(dir.file("f"), [] { return std::string("new"); }, note("second"));
    write_file_soon(dir.file("missing/f"), [] { return std::string("x"); }, note("third"));
    finish_file_writes();
    EXPECT_TRUE(other_thread);
    EXPECT_TRUE(waited_for_caller);
    EXPECT_EQ(read_file(dir.path / "f"), "new");  // the later write wins
    // Read without the lock, which holds only because finish_file_writes has waited for the
    // callbacks.
    EXPECT_EQ(done, (std::vector<std::string>{"first ok", "second ok", "third failed"}));
}

TEST(FileWriter, RecordsAndGhostsReadBackWhatWasQueued) {
    BackgroundWrites on;
    // Two records in a row: the second reads the table the first queued.
    EXPECT_EQ(record_best_lap("Ann", 4, 50.0, "Ann.T.trace"), 2);
    // Bob's 55.0 is slower than Ann's queued 50.0, hence 1 where hers gave 2.
    EXPECT_EQ(record_best_lap("Bob", 4, 55.0, "Bob.T.trace"), 1);
    EXPECT_EQ(best_lap_trace("Ann", 4), "Ann.T.trace");
    std::map<int, BestLap> best;
    ASSERT_TRUE(load_best_laps(best));
    EXPECT_EQ(best[4].player, "Ann");

    std::vector<CarState> trace(3000);
    for (size_t i = 0; i < trace.size(); ++i) trace[i].x = static_cast<double>(i);
    bool saved = false;
    EXPECT_TRUE(save_ghost_trace_soon(pref_path("g.trace"), trace, 10,
                                      [&](bool ok) { saved = ok; }));
    std::vector<CarState> back;
    uint32_t fpt = 0;
    ASSERT_TRUE(load_ghost_trace(pref_path("g.trace"), back, &fpt));  // waits for the save
    EXPECT_TRUE(saved);
    EXPECT_EQ(fpt, 10u);
    ASSERT_EQ(back.size(), trace.size());
    // Each x holds its index, so the last of 3000 states must read 2999.
    EXPECT_EQ(back.back().x, 2999.0);
}

}  // namespace
