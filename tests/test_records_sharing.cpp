// Records shared and kept safe: two copies of the game on one preferences
// folder, the ghost written before its record, ghosts far off the track,
// temporaries of dead writers in every folder, the out-of-memory exit and
// records of a slot whose track changed.
#include <gtest/gtest.h>

#include <SDL.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "activity.h"
#include "assets.h"
#include "file_writer.h"
#include "render.h"
#include "simulation.h"
#include "test_support.h"
#include "track.h"
#include "util.h"

namespace {

const std::string DATA_HOME = use_private_data_home("brumbel_sharing_test");

std::string records_path() { return pref_path("best_lap_times.txt"); }

// Holds the records lock the way another copy of the game does.
struct OtherCopyHoldsLock {
    int fd = -1;
    OtherCopyHoldsLock() {
        fd = ::open(pref_path("best_lap_times.txt.lock").c_str(), O_RDWR | O_CREAT, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    }
    void release() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    ~OtherCopyHoldsLock() { release(); }
};

struct BackgroundWrites {
    BackgroundWrites() { set_background_writes(true); }
    ~BackgroundWrites() { set_background_writes(false); }
};

// The exit status of a child that runs `body`, or -1 when it was killed.
int in_child(const std::function<void()>& body) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Sharing : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pref_path(""), DATA_HOME + "/Brumbel/");
        for (const auto& e : fs::directory_iterator(pref_path(""))) fs::remove_all(e.path());
        ASSERT_TRUE(flush_pending_records());
        take_player_notices();
    }
};

TEST_F(Sharing, RewriteUnderTheLockKeepsWhatAnotherCopyWroteMeanwhile) {
    write_file(records_path(), "[Alice]\n1: 40.000 Alice.T.trace\n");
    BackgroundWrites on;
    {
        OtherCopyHoldsLock other;
        // Carol's game decides her record from the file as it reads now...
        EXPECT_EQ(record_best_lap("Carol", 1, 41.0, "Carol.T.trace"), 1);
        // ...while the other copy, holding the lock, stores Bob's.
        write_file(records_path(),
                   "[Alice]\n1: 40.000 Alice.T.trace\n\n[Bob]\n1: 39.000 Bob.T.trace\n");
        other.release();
        finish_file_writes();
    }
    EXPECT_EQ(read_file(records_path()),
              "[Alice]\n1: 40.000 Alice.T.trace\n\n[Bob]\n1: 39.000 Bob.T.trace\n\n"
              "[Carol]\n1: 41.000 Carol.T.trace\n");
}

TEST_F(Sharing, TwoProcessesRecordingAtOnceKeepEveryRecord) {
    // Each copy sets 40 records of its own player; unlocked, the rewrites
    // of one would drop records of the other.
    auto copy = [](const char* player) {
        return [player] {
            for (int i = 0; i < 40; ++i)
                if (record_best_lap(player, 1 + i % 9, 100.0 - i, "") == 0) _exit(3);
        };
    };
    const pid_t a = fork();
    if (a == 0) {
        copy("Alice")();
        _exit(0);
    }
    const int b_status = in_child(copy("Bob"));
    int a_status = 0;
    waitpid(a, &a_status, 0);
    ASSERT_EQ(b_status, 0);
    ASSERT_TRUE(WIFEXITED(a_status) && WEXITSTATUS(a_status) == 0);
    BestLapTable t;
    ASSERT_TRUE(load_best_lap_table(t));
    for (const char* player : {"Alice", "Bob"}) {
        ASSERT_EQ(t[player].size(), 9u) << player;
        EXPECT_DOUBLE_EQ(t[player][4].seconds, 100.0 - 39) << player;  // the last of slot 4
    }
}

TEST_F(Sharing, LockHeldTooLongKeepsTheRecordInMemoryUntilTheNextChance) {
    write_file(records_path(), "[Alice]\n1: 40.000\n");
    OtherCopyHoldsLock other;
    testing::internal::CaptureStderr();
    EXPECT_EQ(record_best_lap("Carol", 2, 41.0, "Carol.T.trace"), 2);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("best_lap_times.txt is locked by another copy of the game"),
              std::string::npos)
        << err;
    EXPECT_EQ(take_player_notices(), std::vector<std::string>{"Record kept: records file busy"});
    EXPECT_EQ(read_file(records_path()), "[Alice]\n1: 40.000\n");
    // This game still knows the record it announced.
    EXPECT_EQ(best_lap_trace("Carol", 2), "Carol.T.trace");
    EXPECT_EQ(record_best_lap("Carol", 2, 41.5, "Carol.T.trace"), 0);

    other.release();
    EXPECT_TRUE(flush_pending_records());
    EXPECT_EQ(read_file(records_path()), "[Alice]\n1: 40.000\n\n[Carol]\n2: 41.000 Carol.T.trace\n");
}

TEST_F(Sharing, GhostThatCannotBeWrittenLeavesTheRecordWithoutTraceName) {
    write_file(records_path(), "[Ann]\n1: 50.000 Ann.T.trace\n");
    std::vector<std::string> order;
    EXPECT_EQ(record_best_lap("Ann", 1, 45.0, "Ann.T.trace",
                              [&] {
                                  // The record is not written before its ghost.
                                  order.push_back(read_file(records_path()));
                                  return false;
                              }),
              2);
    EXPECT_EQ(order, std::vector<std::string>{"[Ann]\n1: 50.000 Ann.T.trace\n"});
    EXPECT_EQ(read_file(records_path()), "[Ann]\n1: 45.000\n");
    EXPECT_EQ(best_lap_trace("Ann", 1), "");
}

TEST_F(Sharing, LapWhoseGhostFailsTellsThePlayerAndStoresNoTraceName) {
    Track track;
    ASSERT_TRUE(parse_track("20 5\n"
                            "bbbbbbbbbbbbbbbbbbbb\n"
                            "b....!.............b\n"
                            "b....!.*...........b\n"
                            "b....!.............b\n"
                            "bbbbbbbbbbbbbbbbbbbb\n",
                            "fixture", track));
    RaceSound sound;  // silent
    Simulation sim;
    const std::string path = "tracks/3_Dunes.trk";
    TickContext ctx;
    ctx.track = &track;
    ctx.sound = &sound;
    ctx.sim = &sim;
    ctx.current_path = &path;
    ctx.current_slot = 3;
    ctx.substeps = 4;
    Player& p = sim.players[0];
    p.number = 1;
    p.name = "Red";
    reset_player(p, track, -1, 0);
    p.lap_start_ms = -30007.5;  // the lap ends 2.5 ms into the tick: 30.010 s
    p.car.x = 4.0;
    p.goal_prev_x = 4.0;
    p.goal_prev_y = 2.5;
    p.car.y = 2.5;
    p.recording.assign(200, p.car);  // a ghost of 11 KB; the table is 20 bytes
    p.car.x = 6.0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        FileSizeLimit full(2000);
        tick_player(ctx, p, 0);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, "P1 ghost not saved: Red.Dunes.trace: File too large\n");
    EXPECT_EQ(out.find("ghost saved"), std::string::npos) << out;
    EXPECT_EQ(p.view.overlay_record, 2);
    EXPECT_EQ(take_player_notices(), std::vector<std::string>{"Ghost-Car not saved"});
    EXPECT_EQ(read_file(records_path()), "[Red]\n3: 30.010\n");
    EXPECT_FALSE(fs::exists(pref_path("Red.Dunes.trace")));
}

TEST_F(Sharing, KillBetweenGhostAndRecordLeavesTheOldRecord) {
    write_file(records_path(), "[Ann]\n1: 50.000 Ann.T.trace\n");
    ASSERT_TRUE(save_ghost_trace(pref_path("Ann.T.trace"), std::vector<CarState>(3), 10));
    // Writes at once in the child (a forked child has no writer thread): the
    // order of the two writes is the same.
    const int status = in_child([] {
        record_best_lap("Ann", 1, 45.0, "Ann.T.trace", [] {
            const bool ok = save_ghost_trace(pref_path("Ann.T.trace"), std::vector<CarState>(7), 10);
            if (ok) ::kill(getpid(), SIGKILL);  // the power goes right after the ghost
            return ok;
        });
        _exit(5);  // not reached when the ghost was written
    });
    EXPECT_EQ(status, -1);
    // The new lap's ghost is whole, and the record is still the old one:
    // never a new record beside an older lap's ghost.
    std::vector<CarState> ghost;
    ASSERT_TRUE(load_ghost_trace(pref_path("Ann.T.trace"), ghost, nullptr));
    EXPECT_EQ(ghost.size(), 7u);
    EXPECT_EQ(read_file(records_path()), "[Ann]\n1: 50.000 Ann.T.trace\n");
}

TEST_F(Sharing, TraceFarOutsideTheTrackIsRefusedWithItsName) {
    Track track;
    ASSERT_TRUE(parse_track("10 4\n..........\n.....!.*..\n..........\n..........\n", "fixture",
                            track));
    struct Case {
        double x, y;
        bool loads;
    } cases[] = {
        {5, 2, true},
        {-TRACE_GRID_MARGIN, 4 + TRACE_GRID_MARGIN, true},  // the margin itself
        {-TRACE_GRID_MARGIN - 0.5, 2, false},
        {5, 4 + TRACE_GRID_MARGIN + 0.5, false},
        {1e9, 2, false},
        {-1e9, -1e9, false},
    };
    const std::string path = pref_path("far.trace");
    for (const Case& c : cases) {
        std::vector<CarState> trace(20);
        for (CarState& s : trace) {
            s.x = 5;
            s.y = 2;
        }
        trace[13].x = c.x;
        trace[13].y = c.y;
        ASSERT_TRUE(save_ghost_trace(path, trace, 10));
        std::vector<CarState> out;
        uint32_t fpt = 0;
        testing::internal::CaptureStderr();
        const bool ok = load_ghost_trace(path, out, &fpt, track);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.loads) << c.x << "," << c.y;
        EXPECT_EQ(out.size(), c.loads ? 20u : 0u);
        EXPECT_EQ(fpt, c.loads ? 10u : 1u);
        EXPECT_EQ(err, c.loads ? "" : path + ": ghost positions lie outside the track, ignored\n");
    }
}

TEST_F(Sharing, CarsFarOutsideTheDrawingAreaAreNotHandedToTheRenderer) {
    SurfacePtr surface(SDL_CreateRGBSurfaceWithFormat(0, 200, 100, 32, SDL_PIXELFORMAT_ARGB8888));
    ASSERT_TRUE(surface);
    SDL_Renderer* r = SDL_CreateSoftwareRenderer(surface.get());
    ASSERT_TRUE(r);
    SurfacePtr sprite(SDL_CreateRGBSurfaceWithFormat(0, 11, 22, 32, SDL_PIXELFORMAT_ARGB8888));
    SDL_FillRect(sprite.get(), nullptr, 0xffffffff);
    SDL_Texture* tex = SDL_CreateTextureFromSurface(r, sprite.get());
    const SDL_Color body{200, 30, 30, 255}, stripe{250, 250, 250, 255};
    auto red_at = [&](int x, int y) {
        const Uint32 px = static_cast<Uint32*>(surface->pixels)[y * surface->pitch / 4 + x];
        return px != 0;
    };
    for (SDL_Texture* t : {tex, static_cast<SDL_Texture*>(nullptr)}) {
        SDL_FillRect(surface.get(), nullptr, 0);
        for (float far : {1e9f, -1e9f, 3e38f, 1e6f})
            draw_car_at(r, far, far, 0.0, t, body, stripe, 255);
        draw_car_at(r, 1e9f, 50, 0.0, t, body, stripe, 255);
        SDL_RenderPresent(r);
        int drawn = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 200; ++x) drawn += red_at(x, y);
        EXPECT_EQ(drawn, 0);
        // A car across the edge is still drawn.
        draw_car_at(r, -2, 50, 0.0, t, body, stripe, 255);
        SDL_RenderPresent(r);
        EXPECT_TRUE(red_at(0, 50) || red_at(1, 50) || red_at(2, 50)) << (t ? "sprite" : "shape");
    }
    SDL_DestroyTexture(tex);
    SDL_DestroyRenderer(r);
}

TEST_F(Sharing, FirstWriteIntoAFolderRemovesDeadWritersTemporariesThere) {
    TempDir work("brumbel-thumbs");
    const fs::path thumbs = work.path / ".cache" / "thumbs";
    fs::create_directories(thumbs);
    const std::string dead = (thumbs / ("3_Dunes.png.tmp" + std::to_string(dead_pid()) +
                                        ".9f86d081884c7d65"))
                                 .string();
    const std::string live =
        (thumbs / ("3_Dunes.png.tmp" + std::to_string(getppid()) + ".00ff")).string();
    write_file(dead, std::string(5000, 'x'));
    write_file(live, "partial");
    SurfacePtr s(SDL_CreateRGBSurfaceWithFormat(0, 4, 4, 32, SDL_PIXELFORMAT_RGBA32));
    ASSERT_TRUE(save_picture(s.get(), (thumbs / "1_Oval.png").string()));
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live));  // its writer still runs
    EXPECT_TRUE(fs::exists(thumbs / "1_Oval.png"));
}

TEST_F(Sharing, OutOfMemoryOnAnyThreadPrintsOneLineAndExitsWithOne) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
#endif
    TempDir dir("brumbel-oom");
    const std::string err = dir.file("err");
    const int status = in_child([&] {
        const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        exit_on_uncaught_out_of_memory();
        set_activity("racing");
        // The thread exists before the limit; what it then allocates fails
        // once 256 MB more than the process has are taken.
        std::atomic<bool> go{false};
        std::thread t([&go] {
            while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::vector<std::vector<char>> hog;
            for (;;) hog.emplace_back(64u << 20);
        });
        long pages = 0;
        if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        rlimit lim{};
        getrlimit(RLIMIT_AS, &lim);
        lim.rlim_cur = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (256u << 20);
        setrlimit(RLIMIT_AS, &lim);
        go = true;
        t.join();
        _exit(7);
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(read_file(err), "brumbel: out of memory while racing\n");

    // The game itself under a limit it cannot start in (it races in less
    // than 100 MB of address space now): one line, status 1, not the C++
    // runtime's abort.
    if (!fs::exists(GAME)) return;
    const std::string cmd = "cd '" BRUMBEL_DATA_DIR "' && ulimit -v 75000 && XDG_DATA_HOME='" +
                            DATA_HOME + "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 30 '" +
                            GAME + "' -fast -win > /dev/null 2> '" + err + "'";
    EXPECT_EQ(run_shell(cmd), 1);
    const std::string text = read_file(err);
    EXPECT_NE(text.find("brumbel: out of memory while "), std::string::npos) << text;
    EXPECT_EQ(text.find("terminate called"), std::string::npos) << text;
}

TEST_F(Sharing, RecordsOfASlotWhoseTrackChangedAreSetAside) {
    write_file(pref_path("best_lap_tracks.txt"), "2 Dunes\n3 Hills\n");
    write_file(records_path(),
               "[Ann]\n1: 20.000\n2: 30.000 Ann.Dunes.trace\n3: 40.000 Ann.Hills.trace\n\n"
               "[Bob]\n2: 31.000 Bob.Dunes.trace\n");
    write_file(pref_path("Ann.Dunes.trace"), std::string(8, '\0'));
    testing::internal::CaptureStdout();
    EXPECT_EQ(settle_record_tracks({{1, "Oval"}, {2, "Frost"}, {3, "Hills"}}), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "records of slot 2 were set on track Dunes: moved to best_lap_times.Dunes.txt\n");

    // The new track shows no record of the old one; the rest is untouched.
    std::map<int, BestLap> best;
    ASSERT_TRUE(load_best_laps(best));
    EXPECT_EQ(best.count(2), 0u);
    EXPECT_EQ(best_lap_trace("Ann", 2), "");
    EXPECT_EQ(best_lap_trace("Ann", 3), "Ann.Hills.trace");
    EXPECT_EQ(read_file(records_path()), "[Ann]\n1: 20.000\n3: 40.000 Ann.Hills.trace\n");
    // The old records are kept in a file of their own, with their ghosts.
    EXPECT_EQ(read_file(pref_path("best_lap_times.Dunes.txt")),
              "[Ann]\n2: 30.000 Ann.Dunes.trace\n\n[Bob]\n2: 31.000 Bob.Dunes.trace\n");
    EXPECT_TRUE(fs::exists(pref_path("Ann.Dunes.trace")));
    EXPECT_EQ(read_file(pref_path("best_lap_tracks.txt")), "1 Oval\n2 Frost\n3 Hills\n");

    // Said once: the next start finds everything settled.
    testing::internal::CaptureStdout();
    EXPECT_EQ(settle_record_tracks({{1, "Oval"}, {2, "Frost"}, {3, "Hills"}}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // A record on the new track, then the track changes again: a second set
    // of old records goes to its own file, the first file is kept.
    EXPECT_EQ(record_best_lap("Ann", 2, 25.0, ""), 2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(settle_record_tracks({{2, "Dunes"}}), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_file(pref_path("best_lap_times.Frost.txt")), "[Ann]\n2: 25.000\n");
    EXPECT_TRUE(fs::exists(pref_path("best_lap_times.Dunes.txt")));
}

}  // namespace
