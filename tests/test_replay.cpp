// Replays: races recorded by the race loop itself (no window, a scripted
// clock whose frame rate changes mid-race) and played again without one end
// where the race ended; the file's errors; seeking; watching in the loop.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ai.h"
#include "audio.h"
#include "game_loop.h"
#include "replay.h"
#include "test_canvas.h"
#include "test_support.h"
#include "track.h"

namespace {

const fs::path PREF_HOME = use_private_data_home("brumbel_replay_test");

uint64_t fnv_mix(uint64_t h, const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// Everything the race rules decide: both cars, their laps and clocks, the
// outcome.
uint64_t race_hash(const Simulation& sim) {
    uint64_t h = 1469598103934665603ull;
    for (const Player& p : sim.players) {
        const CarState& c = p.car;
        for (double d : {c.x, c.y, c.speed, c.heading, c.vel_dir, c.power, p.lap_start_ms,
                         p.race_start_ms, p.finish_time_ms})
            h = fnv_mix(h, &d, sizeof d);
        const int ints[] = {c.drifting, c.in_wall, p.view.laps_done, p.place, p.stuck_ticks,
                            p.handbrake_hold, p.flying_wait, p.crossed_backwards};
        h = fnv_mix(h, ints, sizeof ints);
        h = fnv_mix(h, p.lap_times.data(), p.lap_times.size() * sizeof(uint32_t));
    }
    const int outcome[] = {sim.winner, sim.game_over};
    return fnv_mix(h, outcome, sizeof outcome);
}

uint32_t fake_now = 0;
uint32_t fake_clock() { return fake_now; }

enum class Drive { Keys, Bumping, Computer };

struct Recorded {
    Replay replay;
    uint64_t hash = 0;
    std::vector<uint32_t> laps[2];
    bool game_over = false;
};

void press(Uint8* keys, const Input& in, SDL_Scancode acc, SDL_Scancode brake, SDL_Scancode left,
           SDL_Scancode right) {
    keys[acc] = in.accelerate;
    keys[brake] = in.handbrake;
    keys[left] = in.left;
    keys[right] = in.right;
}

// A race (laps > 0, with the countdown) or practice run in the race loop,
// from its restart to a frame boundary after the game over (or after
// `seconds`). The frame period changes every few seconds between 7, 16 and
// 33 ms. Unless the computer drives, the players' keys are the computer driver's
// choice, pressed every 1/6 s and held between, with red's steering swap
// switched off and on again along the way.
// The race loop without a window, on a clock the test moves.
struct Rig {
    Audio audio;
    Fonts fonts;
    GameLoop loop{nullptr, nullptr, audio, fonts, true, false, false, false, false, false, 0, 0};
    uint32_t t = 0;  // ms since the race began

    Rig(const Track& track, const std::string& path, Drive drive, int laps) {
        loop.track = track;
        loop.current_path = path;
        // As the game sizes the built-in and the shipped tracks.
        PIXELS_PER_CELL = path.empty() ? 17 : 7;
        loop.p1.number = 1;
        loop.p2.number = 2;
        loop.p1.name = "Zed";
        loop.p2.name = "Osprey";
        loop.look1.body_color = {220, 70, 70, 255};
        loop.look2.body_color = {80, 130, 230, 255};
        // Bumping: blue's keys against a red computer car, with the cars
        // swapped on the grid as every second race against the computer.
        loop.arcade = drive != Drive::Keys;
        loop.ai_red = drive != Drive::Keys;
        loop.ai_blue = drive == Drive::Computer;
        loop.races_against_computer = 1;
        this->drive = drive;
        loop.apply_viewports();
        loop.clock = fake_clock;
        loop.keyboard = keys;
        fake_now = 40000;
        loop.sim_ms = 123450;  // not a round start: the replay must take it over
        loop.set_start_mode(laps > 0 ? 1 : 0, laps);
        testing::internal::CaptureStdout();
        loop.restart_race(true, true);
        testing::internal::GetCapturedStdout();
        loop.last_ticks = fake_now;
        loop.accum_ms = 0;
    }

    // One frame; the frame period changes every few seconds between 16, 7
    // and 33 ms. Unless the computer drives, the players' keys are the
    // computer driver's choice, pressed every 1/6 s and held between, with
    // red's steering swap switched off and on again along the way.
    void frame() {
        static const uint32_t periods[3] = {16, 7, 33};
        if (drive != Drive::Computer && t >= next_keys) {
            press(keys, ai_drive(loop.p1, loop.p2, loop.track), SDL_SCANCODE_F, SDL_SCANCODE_C,
                  SDL_SCANCODE_Z, SDL_SCANCODE_X);
            press(keys, ai_drive(loop.p2, loop.p1, loop.track), SDL_SCANCODE_KP_ENTER,
                  SDL_SCANCODE_KP_PERIOD, SDL_SCANCODE_KP_1, SDL_SCANCODE_KP_2);
            next_keys += 167;
            if (next_keys % 10000 < 167) loop.p1.reverse_swap = !loop.p1.reverse_swap;
        }
        t += periods[(t / 4000) % 3];
        fake_now = 40000 + t;
        loop.frame();
    }

    // Frames until 1.5 s after the game over (within the recorded tail) or
    // `seconds`; the lines the loop printed.
    std::string run(int seconds) {
        testing::internal::CaptureStdout();
        uint32_t over_at = 0;
        while (t < static_cast<uint32_t>(seconds) * 1000) {
            frame();
            if (loop.sim.game_over && over_at == 0) over_at = t;
            if (over_at != 0 && t - over_at >= 1500) break;
        }
        return testing::internal::GetCapturedStdout();
    }

    Drive drive;
    Uint8 keys[SDL_NUM_SCANCODES] = {};
    uint32_t next_keys = 0;
};

// A race (laps > 0, with the countdown) or practice run recorded by the
// race loop from its restart to a frame boundary after the game over (or
// after `seconds`).
Recorded record_race(const Track& track, const std::string& path, Drive drive, int laps,
                     int seconds) {
    Rig rig(track, path, drive, laps);
    rig.run(seconds);
    // The recording stops at a frame boundary, as R or Escape stops it.
    rig.loop.recorder.active = false;
    Recorded r;
    r.replay = rig.loop.recorder.replay;
    r.hash = race_hash(rig.loop.sim);
    r.laps[0] = rig.loop.p1.lap_times;
    r.laps[1] = rig.loop.p2.lap_times;
    r.game_over = rig.loop.sim.game_over;
    EXPECT_EQ(r.replay.ticks, (rig.loop.sim_ms - 123450) / TICK_MS) << "every tick recorded";
    return r;
}

struct Played {
    uint64_t hash = 0;
    std::vector<uint32_t> laps[2];
};

Played play(const Replay& r, const Track& track) {
    HeadlessReplay h;
    headless_start(h, r, track);
    headless_seek(h, r.ticks);
    EXPECT_TRUE(replay_finished(r, h.cursor));
    return Played{race_hash(h.sim), {h.sim.players[0].lap_times, h.sim.players[1].lap_times}};
}

std::vector<std::pair<std::string, Track>> all_tracks() {
    std::vector<std::pair<std::string, Track>> out;
    out.push_back({"", make_default_track()});
    for (const auto& e : fs::directory_iterator(fs::path(BRUMBEL_SOURCE_DIR) / "tracks")) {
        if (e.path().extension() != ".trk") continue;
        Track t;
        if (load_track(e.path().string(), t)) out.push_back({e.path().string(), std::move(t)});
    }
    return out;
}

}  // namespace

TEST(ReplayRoundTrip, EveryTrackAndDriveEndsWhereTheRaceEnded) {
    const auto tracks = all_tracks();
    ASSERT_GE(tracks.size(), 8u);  // the built-in track and the seven shipped ones
    for (const auto& [path, track] : tracks) {
        for (Drive drive : {Drive::Keys, Drive::Bumping, Drive::Computer}) {
            const std::string what = (path.empty() ? "built-in" : path) + " drive " +
                                     std::to_string(static_cast<int>(drive));
            const Recorded rec = record_race(track, path, drive, 2, 240);
            EXPECT_TRUE(rec.game_over) << what;
            EXPECT_FALSE(rec.laps[0].empty() && rec.laps[1].empty()) << what;
            EXPECT_EQ(rec.replay.header.track_hash, track_content_hash(track)) << what;
            EXPECT_EQ(rec.replay.header.swap_grid, drive == Drive::Bumping) << what;

            // Through the file's bytes, as a saved replay is played.
            Replay back;
            std::string error;
            ASSERT_TRUE(parse_replay(replay_bytes(rec.replay), back, error)) << what << error;
            EXPECT_EQ(back.ticks, rec.replay.ticks);
            const Played p = play(back, track);
            EXPECT_EQ(p.hash, rec.hash) << what;
            EXPECT_EQ(p.laps[0], rec.laps[0]) << what;
            EXPECT_EQ(p.laps[1], rec.laps[1]) << what;
        }
    }
}

TEST(ReplayRoundTrip, PracticeWithFlyingStartAndRecordingSize) {
    const Track track = make_default_track();
    const Recorded rec = record_race(track, "", Drive::Computer, 0, 60);
    EXPECT_FALSE(rec.replay.header.no_countdown == false);
    EXPECT_TRUE(rec.replay.header.flying_start);
    EXPECT_EQ(rec.replay.header.car[0].name, "Zed");
    EXPECT_TRUE(rec.replay.header.car[1].computer);
    const Played p = play(rec.replay, track);
    EXPECT_EQ(p.hash, rec.hash);
    EXPECT_GE(p.laps[0].size(), 2u);
    // A minute of two computer drivers, who change their controls most often.
    const size_t bytes = replay_bytes(rec.replay).size();
    EXPECT_LT(bytes, 10000u) << rec.replay.runs.size() << " runs";
    std::printf("  a minute of practice: %zu ticks in %zu runs, %zu bytes\n",
                size_t(rec.replay.ticks), rec.replay.runs.size(), bytes);
}

TEST(ReplaySeek, JumpsLandWhereplayingThroughDoes) {
    const Track track = make_default_track();
    const Recorded rec = record_race(track, "", Drive::Bumping, 3, 240);
    ASSERT_TRUE(rec.game_over);
    ASSERT_GT(rec.replay.ticks, 1500u);
    const uint32_t marks[] = {0, 1, 299, 301, 1500, rec.replay.ticks - 1, rec.replay.ticks};
    for (uint32_t mark : marks) {
        HeadlessReplay through;
        headless_start(through, rec.replay, track);
        for (uint32_t t = 0; t < mark; ++t) headless_seek(through, t + 1);

        HeadlessReplay jumping;
        headless_start(jumping, rec.replay, track);
        headless_seek(jumping, rec.replay.ticks);  // to the end,
        headless_seek(jumping, mark / 3);          // back,
        headless_seek(jumping, mark);              // and forward again
        EXPECT_EQ(jumping.cursor.tick, mark);
        EXPECT_EQ(race_hash(jumping.sim), race_hash(through.sim)) << "at tick " << mark;
        EXPECT_EQ(jumping.ctx.sim_ms, through.ctx.sim_ms);
        EXPECT_EQ(jumping.countdown.active, through.countdown.active) << mark;
    }
}

namespace {

// A small valid replay and the offsets of its parts.
Replay small_replay() {
    Replay r;
    r.header.track_file = "1_Ring.trk";
    r.header.track_hash = 42;
    r.header.race_laps = 3;
    r.header.substeps = 10;
    r.header.cell_px = 7;
    r.header.car[0].name = "Zed";
    ReplayRecorder rec;
    recorder_begin(rec, r.header);
    Input a, b;
    for (int t = 0; t < 500; ++t) {
        if (t == 300) recorder_event(rec, ReplayEventKind::Go, 0);
        a.accelerate = t > 300;
        b.left = (t / 7) % 2;
        recorder_tick(rec, a, b);
    }
    return rec.replay;
}

void put_u32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

TEST(ReplayFile, DamagedFilesSayWhatIsWrong) {
    const Replay good = small_replay();
    const std::string bytes = replay_bytes(good);
    // magic 8, version 4, name 2 + 10, hash 8, mode, laps, flags, steps 2,
    // cells 2, start 8; two cars of 11 bytes and their names; ticks 4,
    // events 4 + 6 each; then the runs.
    const size_t cars_at = 8 + 4 + 2 + 10 + 8 + 3 + 2 + 2 + 8;
    const size_t ticks_at = cars_at + (11 + 3) + (11 + 0);
    const size_t runs_at = ticks_at + 8 + 6 * good.events.size();
    ASSERT_EQ(good.events.size(), 1u);
    ASSERT_GT(bytes.size(), runs_at + 2 * good.runs.size() - 1);

    struct Case {
        const char* what;
        std::string data;
        const char* error;  // the start of the reason
    };
    std::string version = bytes, laps = bytes, more = bytes, zero = bytes, event = bytes,
                ticks = bytes, steps = bytes;
    put_u32(version, 8, 2);
    laps[8 + 4 + 2 + 10 + 8 + 1] = 0;           // a race of 0 laps
    put_u32(more, ticks_at, good.ticks - 1);     // the stream holds one tick more
    zero += std::string("\x11\x00", 2);          // a run of no ticks
    put_u32(event, ticks_at + 8, good.ticks + 1);  // an event after the end
    put_u32(ticks, ticks_at, REPLAY_MAX_TICKS + 1);
    steps[8 + 4 + 2 + 10 + 8 + 3] = 0;           // 0 physics steps per tick
    const Case cases[] = {
        {"empty file", "", "not a replay file (wrong magic word)"},
        {"a trace file", std::string("\x0a\0\0\0\x05\0\0\0", 8) + bytes, "not a replay file"},
        {"unknown version", version, "unknown replay version 2 (this game reads 1)"},
        {"cut in the magic word", bytes.substr(0, 5), "not a replay file"},
        {"cut in the header", bytes.substr(0, cars_at + 4), "damaged header"},
        {"cut before the stream", bytes.substr(0, runs_at), "input stream ends after 0 of 500 ticks"},
        {"cut in the stream", bytes.substr(0, bytes.size() - 2), "input stream ends after"},
        {"cut in a run length", bytes.substr(0, bytes.size() - 1), "input stream ends after"},
        {"mode and laps disagree", laps, "damaged header (mode and laps disagree)"},
        {"stream longer than the header", more, "input stream longer than its header says"},
        {"a run of no ticks", zero, "damaged input stream"},
        {"event after the end", event, "damaged event list"},
        {"impossibly long", ticks, "damaged header (impossibly long race)"},
        {"no physics steps", steps, "damaged header (physics steps"},
    };
    for (const Case& c : cases) {
        Replay out = good;
        std::string error;
        EXPECT_FALSE(parse_replay(c.data, out, error)) << c.what;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.what << ": " << error;
        EXPECT_EQ(out.ticks, 0u) << c.what;
        EXPECT_TRUE(out.runs.empty()) << c.what;
    }
    // Every shorter file is refused, and none crashes the reader.
    for (size_t n = 0; n < bytes.size(); ++n) {
        Replay out;
        std::string error;
        EXPECT_FALSE(parse_replay(bytes.substr(0, n), out, error)) << n;
        EXPECT_FALSE(error.empty()) << n;
    }
    Replay back;
    std::string error;
    ASSERT_TRUE(parse_replay(bytes, back, error)) << error;
    EXPECT_EQ(replay_bytes(back), bytes);
    EXPECT_EQ(replay_go_tick(back), 300u);
}

TEST(ReplayFile, SavedAndLoadedFromDiskAndUnreadableFiles) {
    TempDir dir("brumbel-replay");
    const Replay good = small_replay();
    const std::string path = (dir.path / "a.replay").string();
    ASSERT_TRUE(save_replay_file(path, good));
    Replay back;
    std::string error;
    ASSERT_TRUE(load_replay_file(path, back, error)) << error;
    EXPECT_EQ(replay_bytes(back), replay_bytes(good));

    for (const std::string& bad : {(dir.path / "missing.replay").string(), dir.path.string()}) {
        EXPECT_FALSE(load_replay_file(bad, back, error)) << bad;
        EXPECT_EQ(error, "cannot be read") << bad;
    }
    const std::string fifo = (dir.path / "pipe.replay").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load_replay_file(fifo, back, error));  // refused, not waited on
    testing::internal::GetCapturedStderr();
}

TEST(ReplayTrack, FoundByNameAndRefusedWhenMissingOrChanged) {
    TempDir dir("brumbel-replay-track");
    std::string trk;
    ASSERT_TRUE(read_file(fs::path(BRUMBEL_SOURCE_DIR) / "tracks" / "6_Dunmore.trk", trk));
    write_file(dir.path / "1_Ring.trk", trk);
    Track ring;
    ASSERT_TRUE(load_track((dir.path / "1_Ring.trk").string(), ring));
    std::array<std::string, 10> slots;
    slots[1] = (dir.path / "1_Ring.trk").string();

    ReplayHeader h;
    h.track_file = "1_Ring.trk";
    h.track_hash = track_content_hash(ring);
    Track out;
    std::string path, error;
    EXPECT_TRUE(find_replay_track(h, slots, out, path, error)) << error;
    EXPECT_EQ(path, slots[1]);
    EXPECT_EQ(track_content_hash(out), h.track_hash);

    ReplayHeader builtin;
    builtin.track_hash = track_content_hash(make_default_track());
    EXPECT_TRUE(find_replay_track(builtin, slots, out, path, error)) << error;
    EXPECT_TRUE(path.empty());

    struct Case {
        std::string file;
        uint64_t hash;
        const char* error;
    };
    const Case cases[] = {
        {"9_Gone.trk", h.track_hash, "track \"9_Gone.trk\" is missing"},
        {"1_Ring.trk", h.track_hash ^ 1,
         "track \"1_Ring.trk\" differs from the one the replay was recorded on"},
        {"../1_Ring.trk", h.track_hash, "track \"../1_Ring.trk\" is not a plain file name"},
        {"/etc/passwd", h.track_hash, "track \"/etc/passwd\" is not a plain file name"},
        {"", 7, "the built-in track differs from the one the replay was recorded on"},
    };
    for (const Case& c : cases) {
        ReplayHeader bad = h;
        bad.track_file = c.file;
        bad.track_hash = c.hash;
        EXPECT_FALSE(find_replay_track(bad, slots, out, path, error)) << c.file;
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(path.empty());
    }
}

TEST(ReplayWatch, WatchingInTheLoopSeeksEndsInTheRaceAndGivesThePlayersBack) {
    const Track track = make_default_track();
    Rig rig(track, "", Drive::Keys, 5);
    GameLoop& loop = rig.loop;
    rig.run(240);
    ASSERT_TRUE(loop.sim.game_over);
    ASSERT_GT(loop.recorder.replay.ticks, 2000u);
    const uint64_t at_end = race_hash(loop.sim);
    const std::vector<uint32_t> laps = loop.p1.lap_times;
    loop.p1.name = "Changed";  // after the race: the replay shows the names it recorded
    loop.p1.view.best_lap_ms = 1;

    testing::internal::CaptureStdout();
    loop.handle_key(SDL_SCANCODE_R, false);
    ASSERT_TRUE(loop.watching);
    const Replay& watched = loop.watched;
    EXPECT_EQ(watched.ticks, loop.recorder.replay.ticks);
    EXPECT_EQ(loop.p1.name, "Zed");
    EXPECT_TRUE(loop.countdown.active);
    EXPECT_EQ(loop.watch_cursor.tick, 0u);

    // Jumps: forward twice, back once, each landing where playing does.
    loop.handle_key(SDL_SCANCODE_RIGHT, false);
    loop.handle_key(SDL_SCANCODE_RIGHT, false);
    EXPECT_EQ(loop.watch_cursor.tick, 2000u);
    loop.handle_key(SDL_SCANCODE_LEFT, false);
    EXPECT_EQ(loop.watch_cursor.tick, 1000u);
    HeadlessReplay h;
    headless_start(h, watched, track);
    headless_seek(h, loop.watch_cursor.tick);
    EXPECT_EQ(race_hash(loop.sim), race_hash(h.sim));
    EXPECT_FALSE(loop.countdown.active);

    // The players' keys steer nothing; 4x speed; paused frames run no tick.
    rig.keys[SDL_SCANCODE_F] = 1;
    loop.handle_key(SDL_SCANCODE_SPACE, false);
    const uint32_t paused_at = loop.watch_cursor.tick;
    for (int i = 0; i < 10; ++i) rig.frame();
    EXPECT_EQ(loop.watch_cursor.tick, paused_at);
    loop.handle_key(SDL_SCANCODE_SPACE, false);
    loop.handle_key(SDL_SCANCODE_4, false);
    loop.handle_key(SDL_SCANCODE_BACKSPACE, false);  // no restart while watching
    EXPECT_TRUE(loop.watching);
    while (loop.watching) rig.frame();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.find(" lap "), std::string::npos) << log;  // the race's lines are not repeated
    EXPECT_NE(log.find("replay: end"), std::string::npos) << log;

    EXPECT_EQ(race_hash(loop.sim), at_end);
    EXPECT_EQ(loop.p1.lap_times, laps);
    EXPECT_TRUE(loop.sim.game_over);  // back on the game-over screen
    EXPECT_EQ(loop.p1.name, "Changed");
    EXPECT_EQ(loop.p1.view.best_lap_ms, 1);

    // Saved under replays/ with date, time and track; a second S names it.
    testing::internal::CaptureStdout();
    loop.handle_key(SDL_SCANCODE_S, false);
    const std::string saved = testing::internal::GetCapturedStdout();
    ASSERT_EQ(saved.rfind("replay saved: ", 0), 0u) << saved;
    const std::string path = saved.substr(14, saved.size() - 15);
    EXPECT_NE(path.find("/Brumbel/replays/"), std::string::npos) << path;
    const std::string name = fs::path(path).filename().string();
    EXPECT_EQ(name.size(), std::string("2026-12-21_0915_Built-in.replay").size()) << name;
    EXPECT_EQ(name.substr(15), "_Built-in.replay");
    loop.handle_key(SDL_SCANCODE_S, false);
    EXPECT_EQ(loop.replay_note, "Saved as " + name);
    Replay back;
    std::string error;
    ASSERT_TRUE(load_replay_file(path, back, error)) << error;
    EXPECT_EQ(replay_bytes(back), replay_bytes(watched));

    // A damaged file is refused with one line, and the game goes on.
    TempDir dir("brumbel-replay-watch");
    write_file(dir.path / "bad.replay", "BRUMRPLY\x02");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(loop.play_replay_file((dir.path / "bad.replay").string()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "replay " + (dir.path / "bad.replay").string() +
                  ": damaged header (file ends inside it)\n");
    EXPECT_FALSE(loop.watching);
}

TEST(ReplayWatch, EscapeInPracticeOffersTheReplayBeforeTheMenu) {
    const Track track = make_default_track();
    Rig rig(track, "", Drive::Computer, 0);
    GameLoop& loop = rig.loop;
    rig.run(20);
    loop.handle_key(SDL_SCANCODE_ESCAPE, false);
    ASSERT_TRUE(loop.practice_over);
    const uint32_t ticks = loop.recorder.replay.ticks;
    const uint64_t at_escape = race_hash(loop.sim);
    for (int i = 0; i < 5; ++i) rig.frame();  // the run stands still
    EXPECT_EQ(race_hash(loop.sim), at_escape);
    EXPECT_EQ(loop.recorder.replay.ticks, ticks);

    testing::internal::CaptureStdout();
    loop.handle_key(SDL_SCANCODE_R, false);
    ASSERT_TRUE(loop.watching);
    EXPECT_FALSE(loop.practice_over);
    for (int i = 0; i < 30; ++i) rig.frame();
    loop.handle_key(SDL_SCANCODE_ESCAPE, false);  // leaves at the end of the run
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(loop.watching);
    EXPECT_TRUE(loop.practice_over);
    EXPECT_EQ(race_hash(loop.sim), at_escape);
}

TEST(FriendGhost, ATraceFromAnywhereIsNamedByItsFileAndCheckedLikeOurOwn) {
    Audio audio;
    Fonts fonts;
    GameLoop loop{nullptr, nullptr, audio, fonts, true, false, false, false, false, false, 0, 0};
    TempDir dir("brumbel-friend-ghost");
    std::vector<CarState> trace(30);
    for (size_t i = 0; i < trace.size(); ++i) trace[i].x = 10 + 0.1 * i;
    const std::string good = (dir.path / "Osprey.Brackenfield.trace").string();
    ASSERT_TRUE(save_ghost_trace(good, trace, 10));
    std::string bytes;
    ASSERT_TRUE(read_file(good, bytes));
    write_file(dir.path / "short.trace", bytes.substr(0, bytes.size() - 1));
    write_file(dir.path / "steps.trace", std::string("\0\0\0\0", 4) + bytes.substr(4));

    for (const char* bad : {"short.trace", "steps.trace", "missing.trace"}) {
        const std::string path = (dir.path / bad).string();
        testing::internal::CaptureStderr();
        loop.load_friend_ghost(path);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "ghost " + path + ": not a ghost trace (missing, damaged or empty)\n");
        EXPECT_TRUE(loop.friend_ghost.empty());
        EXPECT_FALSE(loop.ghost_playback);
    }
    testing::internal::CaptureStdout();
    loop.load_friend_ghost(good);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(loop.friend_ghost.size(), 30u);
    EXPECT_EQ(loop.friend_ghost_fpt, 10u);
    EXPECT_EQ(loop.friend_ghost_name, "Osprey");
    EXPECT_TRUE(loop.ghost_playback);

    // Timed by the lap of the player whose viewport shows it.
    Player me;
    me.lap_start_ms = 1000;
    CarState at;
    ASSERT_TRUE(pick_trace(loop.friend_ghost, loop.friend_ghost_fpt, me, 1020, 10, 0.5, &at));
    EXPECT_DOUBLE_EQ(at.x, 10 + 0.1 * 15);  // (2 - 1 + 0.5) x 10 steps
    me.flying_wait = true;
    EXPECT_FALSE(pick_trace(loop.friend_ghost, loop.friend_ghost_fpt, me, 1020, 10, 0.5, &at));
}

TEST(FriendGhost, DrawnWhereItsTracePutsItOnlyWhileTheLapRuns) {
    Canvas canvas(1280, 720);
    Audio audio;
    Fonts fonts;
    GameLoop loop{nullptr, canvas.renderer, audio, fonts, true, false, false, false, false,
                  false, 0, 0};
    loop.track = make_default_track();
    PIXELS_PER_CELL = 17;
    ZOOM_LEVEL = 0;
    loop.look1.rect = {0, 0, 640, 720};  // no sprites: the car is drawn as quads
    Player& me = loop.p1;
    me.car.x = 60;
    me.car.y = 36;
    me.lap_start_ms = 0;
    CarState at;
    at.x = 64;
    at.y = 38;
    loop.friend_ghost.assign(100, at);
    loop.friend_ghost_fpt = 1;
    loop.friend_ghost_name = "Mara";
    float sx = 0, sy = 0;
    viewport_screen_point(loop.track, me.view, loop.look1, me.car, at.x, at.y, &sx, &sy);
    ASSERT_GT(sx, 0);
    ASSERT_LT(sx, 640);

    for (bool waiting : {true, false}) {
        canvas.clear(0, 0, 0);
        me.flying_wait = waiting;  // a flying start's clock not yet running: no ghost
        loop.draw_friend_ghost(me, loop.look1, me.car, 50, 0.5);
        const SDL_Color c = canvas.at(static_cast<int>(sx), static_cast<int>(sy));
        if (waiting) {
            EXPECT_EQ(c.r + c.g + c.b, 0);
        } else {
            EXPECT_GT(c.r, 40);  // grey at 110 of 255 over black
            EXPECT_NEAR(c.r, c.g, 12);
        }
    }
}
