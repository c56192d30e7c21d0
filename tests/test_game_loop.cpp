// The race loop's window-free parts: music picking, viewports, zoom limits,
// the in-race key table with its toasts and log lines, and the restarts.
// A GameLoop with a null window and renderer makes no SDL drawing call on
// these paths.
#include <gtest/gtest.h>

#include <SDL_image.h>
#include <SDL_ttf.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "ai.h"
#include "audio.h"
#include "camera.h"
#include "game_loop.h"
#include "intro.h"
#include "render.h"
#include "test_support.h"
#include "file_writer.h"
#include "track.h"
#include "util.h"

namespace {

// Laps of named players write records: never into the real per-user folder.
const std::string DATA_HOME = use_private_data_home("brumbel_loop_test");

struct LoopFixture : ::testing::Test {
    Audio audio;
    Fonts fonts;
    GameLoop loop{nullptr, nullptr, audio, fonts, true, false, false, false, false, false, 0, 0};

    void SetUp() override {
        loop.track = make_default_track();
        PIXELS_PER_CELL = 17;
        ZOOM_LEVEL = 0;
        camera_kind = CameraKind::Chase;
        zoom_offset = 0;
        smooth_camera = false;
        fancy_ghost = false;
        loop.p1.number = 1;
        loop.p2.number = 2;
        loop.apply_viewports();
    }

    // The lines the key printed on standard output.
    std::string press(SDL_Scancode sc, bool shift = false) {
        testing::internal::CaptureStdout();
        loop.handle_key(sc, shift);
        return testing::internal::GetCapturedStdout();
    }
};

void expect_rect(const SDL_Rect& r, int x, int y, int w, int h) {
    EXPECT_EQ(r.x, x);
    EXPECT_EQ(r.y, y);
    EXPECT_EQ(r.w, w);
    EXPECT_EQ(r.h, h);
}

TEST(GameLoopConstruction, OptionsMapOntoRules) {
    Audio audio;
    Fonts fonts;
    fonts.scale = -2;  // not positive: text is drawn unscaled
    GameLoop ai2(nullptr, nullptr, audio, fonts, false, false, false, true, false, false, 4, 7);
    EXPECT_TRUE(ai2.arcade);
    EXPECT_TRUE(ai2.ai_red);
    EXPECT_TRUE(ai2.ai_blue);
    EXPECT_EQ(ai2.arg_track, 4);
    EXPECT_EQ(ai2.arg_laps, 7);
    EXPECT_DOUBLE_EQ(ai2.text_scale, 1.0);
    // The driven players are the race rules' own records.
    EXPECT_EQ(&ai2.p1, &ai2.sim.players[0]);
    EXPECT_EQ(&ai2.p2, &ai2.sim.players[1]);

    GameLoop ai(nullptr, nullptr, audio, fonts, false, false, true, false, false, false, 0, 0);
    EXPECT_TRUE(ai.arcade);
    EXPECT_TRUE(ai.ai_red);
    EXPECT_FALSE(ai.ai_blue);
    GameLoop plain(nullptr, nullptr, audio, fonts, true, false, false, false, true, false, 0, 0);
    EXPECT_FALSE(plain.arcade);
    EXPECT_TRUE(plain.quick_start);
    EXPECT_TRUE(plain.start_in_menu);
    EXPECT_DOUBLE_EQ(plain.music_volume, 0.3f);
    EXPECT_EQ(plain.music_index, -1);
    EXPECT_TRUE(plain.running);
}

TEST_F(LoopFixture, RaceMusicStartsWithWindmereAndNeverRepeats) {
    std::srand(12345);
    EXPECT_STREQ(loop.pick_race_music(), "music/Windmere -- game 2.mp3");
    std::set<std::string> seen;
    std::string last = RACE_MUSIC[0];
    for (int i = 0; i < 400; ++i) {
        const std::string next = loop.pick_race_music();
        EXPECT_NE(next, last) << "pick " << i;
        EXPECT_EQ(next, RACE_MUSIC[loop.music_index]);
        seen.insert(next);
        last = next;
    }
    EXPECT_EQ(seen.size(), 4u);
}

TEST_F(LoopFixture, NextSongKeyPicksLikeTheRestart) {
    std::srand(7);
    const std::string out = press(SDL_SCANCODE_N);
    EXPECT_EQ(out, "music: next track\n");
    EXPECT_EQ(loop.music_index, 0);
    EXPECT_EQ(loop.toast_text, "Next Song");
    EXPECT_TRUE(loop.race_music_started);
    EXPECT_TRUE(audio.music_on);
    for (int i = 0; i < 50; ++i) {
        const int before = loop.music_index;
        press(SDL_SCANCODE_N);
        EXPECT_NE(loop.music_index, before);
    }
    // With music switched off the next song is loaded but stays silent, and
    // a start pending after the countdown is cancelled.
    press(SDL_SCANCODE_M);
    loop.music_start_at = 12345;
    press(SDL_SCANCODE_N);
    EXPECT_FALSE(audio.music_on);
    EXPECT_EQ(loop.music_start_at, 0u);
}

TEST_F(LoopFixture, ViewKeysSwitchViewportsAndLog) {
    expect_rect(loop.look1.rect, 0, 0, 640, 720);
    expect_rect(loop.look2.rect, 640, 0, 640, 720);

    EXPECT_EQ(press(SDL_SCANCODE_F1), "view: P1 solo\n");
    expect_rect(loop.look1.rect, 0, 0, 1280, 720);
    expect_rect(loop.look2.rect, 0, 0, 0, 0);
    // F2 while red is alone goes straight to blue alone.
    EXPECT_EQ(press(SDL_SCANCODE_F2), "view: P2 solo\n");
    expect_rect(loop.look1.rect, 0, 0, 0, 0);
    expect_rect(loop.look2.rect, 0, 0, 1280, 720);
    EXPECT_EQ(press(SDL_SCANCODE_F2), "view: split\n");
    EXPECT_EQ(loop.view_mode, 0);
    expect_rect(loop.look2.rect, 640, 0, 640, 720);
    press(SDL_SCANCODE_F1);
    EXPECT_EQ(press(SDL_SCANCODE_F1), "view: split\n");
}

TEST(ZoomMinLevel, FitsWholeTrackNeverAboveZero) {
    struct Case {
        int w, h, ppc, vw, vh, expected;
    };
    const Case cases[] = {
        {120, 72, 17, 640, 720, -7},    // 640 / 2040 = 0.314 -> 4 log2 = -6.7
        {10, 10, 1, 640, 720, 0},       // already fits: never above 0
        {2028, 1428, 1, 1280, 720, -4}, // 720 / 1428 limits: 4 log2(0.504) = -3.96
        {640, 720, 1, 640, 720, 0},     // exactly fits
        {0, 72, 17, 640, 720, 0},       // degenerate inputs do not divide by zero
        {120, 72, 0, 640, 720, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zoom_min_level(c.w, c.h, c.ppc, c.vw, c.vh), c.expected)
            << c.w << "x" << c.h << " ppc " << c.ppc << " in " << c.vw << "x" << c.vh;
}

TEST_F(LoopFixture, ZoomKeysStopAtTheLimitsSilently) {
    // The built-in 120 x 72 track at 17 px per cell in a 640-wide viewport.
    EXPECT_EQ(press(SDL_SCANCODE_PAGEUP), "zoom: level 0 -> 1 (factor 1.189, range [-7, 8])\n");
    for (int i = 0; i < 10; ++i) press(SDL_SCANCODE_PAGEUP);
    EXPECT_EQ(ZOOM_LEVEL, 8);
    EXPECT_EQ(press(SDL_SCANCODE_PAGEUP), "");
    for (int i = 0; i < 20; ++i) press(SDL_SCANCODE_PAGEDOWN);
    EXPECT_EQ(ZOOM_LEVEL, -7);
    EXPECT_EQ(press(SDL_SCANCODE_PAGEDOWN), "");

    // A track that already fits refuses to zoom out below 0.
    loop.track.width = 20;
    loop.track.height = 10;
    ZOOM_LEVEL = 0;
    EXPECT_EQ(press(SDL_SCANCODE_PAGEDOWN), "");
    EXPECT_EQ(ZOOM_LEVEL, 0);
}

TEST_F(LoopFixture, MusicVolumeKeysClampAndStillLog) {
    loop.music_volume = 0.1f;
    EXPECT_EQ(press(SDL_SCANCODE_F11), "music volume: 5%\n");
    EXPECT_EQ(press(SDL_SCANCODE_F11), "music volume: 0%\n");
    EXPECT_EQ(press(SDL_SCANCODE_F11), "music volume: 0%\n");
    EXPECT_FLOAT_EQ(loop.music_volume, 0.0f);
    EXPECT_FLOAT_EQ(audio.music_volume, 0.0f);
    loop.music_volume = 0.97f;
    EXPECT_EQ(press(SDL_SCANCODE_F12), "music volume: 100%\n");
    EXPECT_EQ(press(SDL_SCANCODE_F12), "music volume: 100%\n");
    EXPECT_FLOAT_EQ(audio.music_volume, 1.0f);
    EXPECT_EQ(press(SDL_SCANCODE_F10), "music volume: 30%\n");
    EXPECT_FLOAT_EQ(loop.music_volume, 0.3f);
}

TEST_F(LoopFixture, ToggleKeysToastAndLog) {
    struct Case {
        SDL_Scancode key;
        bool shift;
        const char* toast;
        const char* log;
    };
    // Each key twice: the second press turns the option back.
    const Case cases[] = {
        {SDL_SCANCODE_F3, false, "Red inverted reverse", "P1 reverse-turn-swap: off\n"},
        {SDL_SCANCODE_F3, false, "Red normal reverse", "P1 reverse-turn-swap: on\n"},
        {SDL_SCANCODE_F4, false, "Blue inverted reverse", "P2 reverse-turn-swap: off\n"},
        {SDL_SCANCODE_F5, false, "Red inverted ACC/BRAKE", "P1 accelerate inverted: on\n"},
        {SDL_SCANCODE_F6, false, "Blue inverted ACC/BRAKE", "P2 accelerate inverted: on\n"},
        {SDL_SCANCODE_F6, false, "Blue normal ACC/BRAKE", "P2 accelerate inverted: off\n"},
        {SDL_SCANCODE_F7, false, "Alternative Ghost-Car", "ghost sprite: alternative\n"},
        {SDL_SCANCODE_F7, false, "Standard Ghost-Car", "ghost sprite: original\n"},
        {SDL_SCANCODE_P, false, "Panning Camera", "panning: on (smooth)\n"},
        {SDL_SCANCODE_P, false, "Normal Camera", "panning: off (snap)\n"},
        {SDL_SCANCODE_K, false, "Engine Sound OFF", "sound effects: off\n"},
        {SDL_SCANCODE_K, false, "Engine Sound ON", "sound effects: on\n"},
        {SDL_SCANCODE_M, false, "Music OFF", "music: off\n"},
        {SDL_SCANCODE_M, false, "Music ON", "music: on\n"},
        {SDL_SCANCODE_G, false, "Ghost-Car ON", "ghost: on\n"},
        {SDL_SCANCODE_G, false, "Ghost-Car OFF", "ghost: off\n"},
        {SDL_SCANCODE_G, true, "Best-Lap Ghost-Car ON", "ghost: saved personal best (on)\n"},
    };
    for (const Case& c : cases) {
        loop.toast_text.clear();
        EXPECT_EQ(press(c.key, c.shift), c.log) << c.toast;
        EXPECT_EQ(loop.toast_text, c.toast);
        EXPECT_GT(loop.toast_until, 0u);
    }
    EXPECT_TRUE(loop.p1.reverse_swap);
    EXPECT_FALSE(loop.p2.reverse_swap);
    EXPECT_TRUE(loop.p1.invert_accel);
    EXPECT_TRUE(audio.engine_sound_on);
    EXPECT_TRUE(loop.ghost_playback);  // Shift+G switches playback on even without ghosts
}

TEST_F(LoopFixture, MusicKeyOnlySoundsWhenRaceMusicStarted) {
    // In practice the music plays before race_music_started is ever set: M
    // off silences it and M on shows "Music ON" but stays silent.
    audio.music_on = true;
    press(SDL_SCANCODE_M);
    EXPECT_FALSE(audio.music_on);
    press(SDL_SCANCODE_M);
    EXPECT_FALSE(audio.music_on);
    loop.race_music_started = true;
    audio.music_slew = 1;
    loop.apply_music();
    EXPECT_TRUE(audio.music_on);
    EXPECT_FLOAT_EQ(audio.music_slew, 0.0015f);
}

TEST_F(LoopFixture, ShiftGCopiesSavedGhosts) {
    loop.p1.saved_ghost.assign(5, CarState{});
    loop.p1.saved_ghost_fpt = 10;
    loop.p1.best_trace_lap_ms = 4321;
    loop.p2.best_trace.assign(3, CarState{});  // no saved ghost: kept
    press(SDL_SCANCODE_G, true);
    EXPECT_EQ(loop.p1.best_trace.size(), 5u);
    EXPECT_EQ(loop.p1.best_trace_fpt, 10u);
    EXPECT_EQ(loop.p1.best_trace_lap_ms, 0u);
    EXPECT_EQ(loop.p2.best_trace.size(), 3u);
}

TEST_F(LoopFixture, TrackPictureAndSlotKeysWithoutFiles) {
    EXPECT_EQ(press(SDL_SCANCODE_T), "track view: no .png for this track\n");
    EXPECT_FALSE(loop.show_image);
    EXPECT_EQ(press(SDL_SCANCODE_3), "no track in slot 3\n");
    EXPECT_EQ(press(SDL_SCANCODE_9), "no track in slot 9\n");
    loop.track_paths[5] = "tracks/does-not-exist.trk";
    // Loaded in the background: the failure is told once the load ends.
    EXPECT_EQ(press(SDL_SCANCODE_5), "");
    testing::internal::CaptureStdout();
    loop.finish_track_load();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "track 5 failed to load\n");
    EXPECT_TRUE(loop.current_path.empty());
    EXPECT_EQ(loop.track.width, 120);  // the old track stays
}

TEST(TrackPicturePath, ReplacesOnlyTheLastExtension) {
    const char* cases[][2] = {
        {"tracks/1_Kestrel_Park.trk", "tracks/1_Kestrel_Park.png"},
        {"tracks/noext", "tracks/noext.png"},
        {"dir.v2/track", "dir.v2/track.png"},
        {"a.b.trk", "a.b.png"},
    };
    for (auto& c : cases) EXPECT_EQ(track_picture_path(c[0]), c[1]) << c[0];
}

TEST_F(LoopFixture, BackspaceRestartKeepsMusicDuringARace) {
    loop.set_start_mode(1, 3);
    loop.p1.view.best_lap_ms = 30000;
    loop.p1.best_trace.assign(4, CarState{});
    EXPECT_EQ(press(SDL_SCANCODE_BACKSPACE), "race restarted\n");
    EXPECT_TRUE(loop.countdown.active);
    EXPECT_EQ(loop.countdown.step, 0);
    EXPECT_EQ(loop.music_index, -1);  // music kept: nothing picked
    EXPECT_EQ(loop.p1.view.best_lap_ms, 30000);  // no wipe
    EXPECT_EQ(loop.p1.best_trace.size(), 4u);
    EXPECT_EQ(loop.sim.race_laps, 3);
    EXPECT_FALSE(loop.p1.flying_wait);
}

TEST_F(LoopFixture, GameOverAcceptsOnlyRestartAndMenuKeys) {
    loop.set_start_mode(1, 3);
    loop.sim.game_over = true;
    loop.sim.game_over_ms = 500;
    for (SDL_Scancode k : {SDL_SCANCODE_F1, SDL_SCANCODE_N, SDL_SCANCODE_PAGEUP, SDL_SCANCODE_3,
                           SDL_SCANCODE_L, SDL_SCANCODE_F}) {
        EXPECT_EQ(press(k), "") << k;
        EXPECT_FALSE(loop.key_seen[k]);
    }
    EXPECT_EQ(loop.view_mode, 0);
    std::srand(1);
    EXPECT_EQ(press(SDL_SCANCODE_BACKSPACE), "race restarted\n");
    EXPECT_TRUE(loop.key_seen[SDL_SCANCODE_BACKSPACE]);
    EXPECT_FALSE(loop.sim.game_over);
    EXPECT_EQ(loop.sim.game_over_ms, 0u);
    // After game over the restart picks new music: the first is Windmere.
    EXPECT_EQ(loop.music_index, 0);
    EXPECT_TRUE(loop.countdown.active);
}

TEST_F(LoopFixture, SameSlotRestartsAndPicksMusic) {
    loop.current_path = "tracks/2_Same.trk";
    loop.track_paths[2] = loop.current_path;
    loop.set_start_mode(0, 0);
    loop.p1.view.best_lap_ms = 12000;
    EXPECT_EQ(press(SDL_SCANCODE_2), "");
    EXPECT_EQ(loop.music_index, 0);
    EXPECT_EQ(loop.p1.view.best_lap_ms, 12000);  // same track keeps bests
    // Practice: flying start, no countdown, the music on at once.
    EXPECT_FALSE(loop.countdown.active);
    EXPECT_TRUE(loop.p1.flying_wait);
    EXPECT_TRUE(loop.p2.flying_wait);
    EXPECT_TRUE(audio.music_on);
}

TEST_F(LoopFixture, PracticeAfterARaceCountdownHasNoCountdown) {
    // Escape during a race countdown, then practice chosen in the menu.
    loop.set_start_mode(1, 3);
    loop.start_new_race(false);
    ASSERT_TRUE(loop.countdown.active);
    loop.set_start_mode(0, 0);
    loop.start_new_race(false);
    EXPECT_FALSE(loop.countdown.active);
    const uint32_t serial0 = audio.beep_serial.load();
    loop.frame_countdown(SDL_GetTicks() + 5000);
    EXPECT_EQ(audio.beep_serial.load(), serial0);
    EXPECT_EQ(loop.music_start_at, 0u);
}

TEST_F(LoopFixture, FlyingStartKeyTogglesAndRestarts) {
    loop.set_start_mode(0, 0);  // practice: flying, no countdown
    loop.race_music_started = true;
    loop.music_start_at = 99;
    EXPECT_EQ(press(SDL_SCANCODE_L), "flying start: off\n");
    EXPECT_FALSE(loop.sim.flying_start);
    EXPECT_TRUE(loop.sim.no_countdown);  // practice keeps no countdown
    EXPECT_FALSE(loop.countdown.active);
    EXPECT_FALSE(loop.race_music_started);
    EXPECT_EQ(loop.music_start_at, 0u);
    EXPECT_FALSE(loop.p1.flying_wait);
    const CarState standing = loop.p1.car;
    EXPECT_EQ(press(SDL_SCANCODE_L), "flying start: on\n");
    EXPECT_TRUE(loop.p1.flying_wait);
    // The cars were moved back behind the goal line, and the goal tracker
    // starts from there.
    EXPECT_NE(loop.p1.car.x, standing.x);
    EXPECT_DOUBLE_EQ(loop.p1.goal_prev_x, loop.p1.car.x);
    EXPECT_DOUBLE_EQ(loop.p1.prev_car.x, loop.p1.car.x);
}

TEST_F(LoopFixture, RestartCallbacksWipeAndPickMusic) {
    loop.p1.view.best_lap_ms = 1;
    loop.p2.view.best_lap_ms = 2;
    loop.p1.best_trace.assign(2, CarState{});
    loop.p2.best_trace_lap_ms = 77;
    loop.set_start_mode(1, 5);
    loop.restart_race(true, false);
    EXPECT_EQ(loop.p1.view.best_lap_ms, 0);
    EXPECT_EQ(loop.p2.view.best_lap_ms, 0);
    EXPECT_TRUE(loop.p1.best_trace.empty());
    EXPECT_EQ(loop.p2.best_trace_lap_ms, 0u);
    EXPECT_EQ(loop.music_index, 0);
    // A race waits for the countdown before the music starts.
    EXPECT_FALSE(audio.music_on);
    EXPECT_TRUE(audio.engines_active);
}

TEST_F(LoopFixture, EscapeAfterFirstFinishEndsTheRaceAtOnce) {
    // Tick count 0 means "not yet"; let the clock get past it.
    SDL_GetTicks();
    SDL_Delay(5);
    loop.set_start_mode(1, 3);
    loop.restart_race(false, true);
    loop.sim.first_finish_ms = 1000;
    loop.sim.winner = 1;
    loop.p1.view.finish_ms = 1000;
    loop.sim_ms = 45000;
    press(SDL_SCANCODE_ESCAPE);
    EXPECT_TRUE(loop.sim.game_over);
    EXPECT_NE(loop.sim.game_over_ms, 0u);
    EXPECT_NE(loop.p2.view.finish_ms, 0u);  // the unfinished player is stopped
    EXPECT_TRUE(loop.race_music_started);
    EXPECT_FLOAT_EQ(audio.music_volume, 0.5f);
    EXPECT_TRUE(loop.running);
}

uint32_t note_clock_now = 0;
uint32_t note_clock() { return note_clock_now; }

TEST_F(LoopFixture, UnrecordedLapOfANamelessPlayerLeavesItsNoteOncePerRace) {
    const std::string note = "no names: laps are not recorded (start from the menu)";
    Uint8 keys[SDL_NUM_SCANCODES] = {};
    loop.keyboard = keys;
    loop.clock = note_clock;
    const Track& t = loop.track;
    const double h = t.start_heading;
    const double gx = (t.goal_min_x + t.goal_max_x) / 2.0 + 0.5;
    const double gy = (t.goal_min_y + t.goal_max_y) / 2.0 + 0.5;
    // Red rolls over the goal line within the next tick, after a lap of
    // `lap_s` seconds.
    auto lap = [&](double lap_s) {
        Player& p = loop.p1;
        p.flying_wait = false;
        p.lap_start_ms = static_cast<double>(loop.sim_ms) - lap_s * 1000;
        p.car.x = p.goal_prev_x = gx - 0.1 * std::cos(h);
        p.car.y = p.goal_prev_y = gy - 0.1 * std::sin(h);
        p.car.heading = p.car.vel_dir = h;
        p.car.speed = 0.1;
        keys[SDL_SCANCODE_F] = 1;  // red's accelerator: no braking on the line
        p.goal_armed = true;
        testing::internal::CaptureStdout();
        for (int k = 0; k < 3; ++k) {
            note_clock_now += 20;
            loop.frame();
        }
        return testing::internal::GetCapturedStdout();
    };
    struct Case {
        const char* name;
        bool noted;
    } cases[] = {{"", true}, {"Ann", false}};
    for (const Case& c : cases) {
        loop.current_slot = 3;
        loop.current_path = "tracks/3_Dunes.trk";
        loop.p1.name = c.name;
        note_clock_now = 10000;
        loop.set_start_mode(0, 0);
        loop.restart_race(true, true);
        loop.last_ticks = note_clock_now;
        loop.accum_ms = 0;
        loop.note_text.clear();

        EXPECT_NE(lap(30).find("P1 lap 1: 30."), std::string::npos) << c.name;
        EXPECT_EQ(loop.note_text, c.noted ? note : "") << c.name;
        if (c.noted) {
            EXPECT_GT(loop.note_until, note_clock_now);
        }
        // A faster lap in the same race says nothing more.
        loop.note_text.clear();
        EXPECT_NE(lap(25).find("P1 lap 2: 25."), std::string::npos) << c.name;
        EXPECT_EQ(loop.note_text, "") << c.name;
    }
    // The named player's laps were recorded.
    BestLapTable table;
    finish_file_writes();
    ASSERT_TRUE(load_best_lap_table(table));
    EXPECT_EQ(table.count(""), 0u);
    ASSERT_EQ(table.count("Ann"), 1u);
    EXPECT_EQ(table["Ann"].count(3), 1u);
}

TEST_F(LoopFixture, VsyncKeyLeavesANote) {
    EXPECT_EQ(press(SDL_SCANCODE_F9), "vsync: off\n");
    EXPECT_EQ(loop.note_text, "VSYNC off");
    EXPECT_GT(loop.note_until, 0u);
    EXPECT_EQ(press(SDL_SCANCODE_F9), "vsync: on\n");
    EXPECT_EQ(loop.note_text, "VSYNC on");
    EXPECT_EQ(press(SDL_SCANCODE_F8), "");
    EXPECT_TRUE(loop.show_fps);
}

}  // namespace

TEST_F(LoopFixture, CountdownBeepsThenGoStartsClocksAndMusic) {
    loop.set_start_mode(1, 3);
    loop.sim_ms = 70000;
    start_countdown(loop.countdown, 5000);
    loop.p1.recording.assign(3, CarState{});
    struct Step {
        uint32_t t;
        uint32_t beeps;  // beeps requested so far
        float hz;        // the last one
        bool active;
    };
    const Step steps[] = {
        {5000, 1, 660, true},  {5999, 1, 660, true}, {6000, 2, 660, true},
        {7000, 3, 660, true},  {7999, 3, 660, true}, {8000, 4, 990, false},
        {9000, 4, 990, false},  // nothing after "GO"
    };
    const uint32_t serial0 = audio.beep_serial.load();
    for (const Step& st : steps) {
        loop.frame_countdown(st.t);
        EXPECT_EQ(audio.beep_serial.load() - serial0, st.beeps) << st.t;
        EXPECT_FLOAT_EQ(audio.beep_hz, st.hz) << st.t;
        EXPECT_EQ(loop.countdown.active, st.active) << st.t;
    }
    EXPECT_FLOAT_EQ(audio.beep_seconds, 0.9f);
    EXPECT_FLOAT_EQ(audio.beep_volume, 0.75f);
    EXPECT_DOUBLE_EQ(loop.p1.lap_start_ms, 70000);
    EXPECT_DOUBLE_EQ(loop.p2.race_start_ms, 70000);
    EXPECT_TRUE(loop.p1.recording.empty());
    // The music start 300 ms after "GO" was already due at 9000.
    EXPECT_EQ(loop.music_start_at, 0u);
    EXPECT_TRUE(loop.race_music_started);
    EXPECT_TRUE(audio.music_on);
}

// The race loop's clock in the pause tests: real time as the test says.
uint32_t fake_now = 0;
uint32_t fake_clock() { return fake_now; }

// Whole frames of a race without a window, against a clock the test moves:
// 16 ms a frame, as at 60 Hz.
struct PausedRace : LoopFixture {
    void SetUp() override {
        LoopFixture::SetUp();
        loop.clock = fake_clock;
        fake_now = 100000;
        loop.set_start_mode(1, 3);
        loop.restart_race(false, true);  // countdown from 100000
        loop.last_ticks = fake_now;
        loop.accum_ms = 0;
    }
    void run_until(uint32_t t) {
        testing::internal::CaptureStdout();
        while (fake_now < t) {
            fake_now += 16;
            loop.frame();
        }
        log += testing::internal::GetCapturedStdout();
    }
    int red_lap_clock() const {
        return lap_clock(loop.p1, loop.countdown.active, static_cast<double>(loop.sim_ms));
    }
    std::string log;
};

TEST_F(PausedRace, CountdownWaitsAcrossALongPauseAndGoesOnWithoutABurst) {
    run_until(101500);  // beeps at 0 and 1000 have sounded
    ASSERT_EQ(loop.countdown.step, 2);
    const uint64_t sim0 = loop.sim_ms;
    EXPECT_EQ(press(SDL_SCANCODE_PAUSE), "race paused\n");
    EXPECT_TRUE(loop.paused);

    // A minute of frames: no tick, no beep.
    run_until(161500);
    EXPECT_EQ(loop.sim_ms, sim0);
    EXPECT_EQ(loop.countdown.step, 2);
    EXPECT_TRUE(loop.countdown.active);
    // Keys other than Pause and Escape do nothing while paused.
    EXPECT_EQ(press(SDL_SCANCODE_BACKSPACE), "");
    EXPECT_EQ(press(SDL_SCANCODE_F1), "");
    EXPECT_TRUE(loop.paused);

    EXPECT_EQ(press(SDL_SCANCODE_PAUSE), "race resumed\n");
    run_until(161516);
    // One frame's worth of ticks, not the 200 ms a backlog would give.
    EXPECT_LE(loop.sim_ms - sim0, 20u);
    // The countdown goes on where it stood: the third beep 500 ms later.
    run_until(161980);
    EXPECT_EQ(loop.countdown.step, 2);
    run_until(162020);
    EXPECT_EQ(loop.countdown.step, 3);
    run_until(163020);
    EXPECT_FALSE(loop.countdown.active);  // "GO"
    // Since the resume simulated time has kept pace with real time.
    const double simulated = static_cast<double>(loop.sim_ms - sim0);
    EXPECT_NEAR(simulated, 163020 - 161500, 30);
}

TEST_F(PausedRace, ClocksTimeLimitAndCarFadeStopWhilePaused) {
    run_until(104000);  // racing for a second after "GO"
    ASSERT_FALSE(loop.countdown.active);
    // Red has won 19.5 s ago and faded out; blue has half a second left.
    loop.sim.first_finish_ms = fake_now - 19500;
    loop.sim.winner = 1;
    loop.p1.view.finish_ms = fake_now - 19500;
    loop.p1.finish_time_ms = static_cast<double>(loop.sim_ms);
    finish_seq_start(loop.finish_seq, fake_now - 300);
    run_until(104016);
    const int lap_before = red_lap_clock();
    const uint64_t sim0 = loop.sim_ms;
    const uint32_t finish_start = loop.finish_seq.start_ms;

    SDL_WindowEvent lost{};
    lost.type = SDL_WINDOWEVENT;
    lost.event = SDL_WINDOWEVENT_FOCUS_LOST;
    testing::internal::CaptureStdout();
    loop.handle_window_event(lost);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "race paused\n");
    run_until(404016);  // five minutes away
    EXPECT_EQ(loop.sim_ms, sim0);
    EXPECT_EQ(red_lap_clock(), lap_before);
    EXPECT_EQ(loop.p2.view.finish_ms, 0u) << "the time limit ran on while paused";
    EXPECT_FALSE(loop.sim.game_over);
    EXPECT_EQ(log.find("out of time"), std::string::npos);

    press(SDL_SCANCODE_PAUSE);
    // Every race timer moved on by the pause: the celebration is 300 ms in
    // as before, and blue runs out of time 500 ms after the resume.
    EXPECT_EQ(loop.finish_seq.start_ms, finish_start + 300000);
    run_until(404016 + 480);
    EXPECT_EQ(loop.p2.view.finish_ms, 0u);
    run_until(404016 + 520);
    EXPECT_NE(loop.p2.view.finish_ms, 0u);
    EXPECT_NE(log.find("P2 out of time"), std::string::npos) << log;
}

TEST_F(PausedRace, NoPauseAfterGameOverAndEscapeLeavesThePause) {
    run_until(104000);
    loop.sim.game_over = true;
    EXPECT_EQ(press(SDL_SCANCODE_PAUSE), "");
    SDL_WindowEvent lost{};
    lost.event = SDL_WINDOWEVENT_FOCUS_LOST;
    loop.handle_window_event(lost);
    EXPECT_FALSE(loop.paused);
    loop.sim.game_over = false;

    press(SDL_SCANCODE_PAUSE);
    ASSERT_TRUE(loop.paused);
    // Escape resumes first; with somebody finished it then ends the race.
    loop.sim.first_finish_ms = fake_now;
    testing::internal::CaptureStdout();
    loop.handle_key(SDL_SCANCODE_ESCAPE, false);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("race resumed\n", 0), 0u) << out;
    EXPECT_FALSE(loop.paused);
    EXPECT_TRUE(loop.sim.game_over);
}

TEST_F(PausedRace, TheSoundStopsAndGoesOnWithTheRace) {
    const char* saved = std::getenv("SDL_AUDIODRIVER");
    const std::string old = saved ? saved : "";
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(0), 0);
    ASSERT_TRUE(audio.open());
    EXPECT_EQ(SDL_GetAudioDeviceStatus(audio.device), SDL_AUDIO_PLAYING);
    press(SDL_SCANCODE_PAUSE);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(audio.device), SDL_AUDIO_PAUSED);
    press(SDL_SCANCODE_PAUSE);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(audio.device), SDL_AUDIO_PLAYING);
    audio.close();
    SDL_Quit();
    setenv("SDL_AUDIODRIVER", old.c_str(), 1);
}

TEST_F(LoopFixture, StalledFrameFiresEveryDueBeepInOrder) {
    start_countdown(loop.countdown, 100);
    const uint32_t serial0 = audio.beep_serial.load();
    loop.frame_countdown(3100);
    EXPECT_EQ(audio.beep_serial.load() - serial0, 4u);
    EXPECT_FLOAT_EQ(audio.beep_hz, 990.0f);
    EXPECT_EQ(loop.countdown.step, 4);
    EXPECT_EQ(loop.music_start_at, 3400u);
    // With music switched off the start only marks it started.
    loop.music_enabled = false;
    audio.music_on = true;
    loop.frame_countdown(3400);
    EXPECT_TRUE(loop.race_music_started);
    EXPECT_FALSE(audio.music_on);
}

TEST_F(LoopFixture, TimeLimitStopsTheOthersTwentySecondsAfterTheFirstFinish) {
    loop.set_start_mode(1, 3);
    loop.sim.first_finish_ms = 1000;
    loop.p1.view.finish_ms = 1000;
    loop.p2.view.skids.push_back(SkidPoint{});
    loop.sim_ms = 123450;
    testing::internal::CaptureStdout();
    loop.frame_time_limit(20999);
    EXPECT_EQ(loop.p2.view.finish_ms, 0u);
    loop.frame_time_limit(21000);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "P2 out of time \xe2\x80\x94 race over\n");
    EXPECT_EQ(loop.p2.view.finish_ms, 21000u);
    EXPECT_DOUBLE_EQ(loop.p2.finish_time_ms, 123450);
    EXPECT_TRUE(loop.p2.view.skids.empty());
    EXPECT_EQ(loop.p1.view.finish_ms, 1000u);  // the winner keeps its finish
    // Practice has no time limit.
    loop.set_start_mode(0, 0);
    loop.p2.view.finish_ms = 0;
    loop.frame_time_limit(50000);
    EXPECT_EQ(loop.p2.view.finish_ms, 0u);
}

TEST_F(LoopFixture, FinishedCarFadesOutWithItsEngine) {
    loop.p1.view.finish_ms = 1000;
    struct Case {
        uint32_t t3;
        uint8_t alpha;
        float volume;
    };
    const Case cases[] = {{1000, 255, 1.0f}, {1500, 128, 0.5f}, {1999, 0, 0.001f}, {2000, 0, 0}};
    for (const Case& c : cases) {
        loop.frame_fades(c.t3);
        EXPECT_EQ(loop.p1.view.car_alpha, c.alpha) << c.t3;
        EXPECT_NEAR(audio.car[0].volume, c.volume, 1e-4) << c.t3;
        EXPECT_FLOAT_EQ(audio.car[1].volume, 1.0f);
    }
    // A car that is not on screen is not heard.
    loop.view_mode = 1;
    loop.frame_fades(2000);
    EXPECT_FLOAT_EQ(audio.car[1].volume, 0.0f);
    loop.view_mode = 2;
    loop.p1.view.finish_ms = 0;
    loop.frame_fades(2000);
    EXPECT_FLOAT_EQ(audio.car[0].volume, 0.0f);
    EXPECT_FLOAT_EQ(audio.car[1].volume, 1.0f);
}

// ---- The intro screen ----

namespace {

TEST(IntroFitRect, LetterboxesWideAndPillarboxesNarrowPictures) {
    struct Case {
        int pw, ph;
        SDL_Rect expected;
    };
    const Case cases[] = {
        {2000, 1000, {0, 40, 1280, 640}},   // wider than 16:9: bands top and bottom
        {1000, 1000, {280, 0, 720, 720}},   // narrower: bands left and right
        {1920, 1080, {0, 0, 1280, 720}},    // exactly 16:9 fills the screen
    };
    for (const Case& c : cases) {
        const SDL_Rect r = intro_fit_rect(c.pw, c.ph, 1280, 720);
        expect_rect(r, c.expected.x, c.expected.y, c.expected.w, c.expected.h);
    }
}

TEST(IntroPrompt, BlinksSixHundredMillisecondsInEverySecond) {
    const uint32_t shown[] = {0, 599, 1000, 5599};
    const uint32_t hidden[] = {600, 999, 1600, 5999};
    for (uint32_t t : shown) EXPECT_TRUE(intro_prompt_visible(t)) << t;
    for (uint32_t t : hidden) EXPECT_FALSE(intro_prompt_visible(t)) << t;
}

// The intro drawn and driven on a software renderer, with events pushed
// into SDL's queue before the screen runs.
struct IntroFixture : ::testing::Test {
    SDL_Surface* target = nullptr;
    SDL_Renderer* renderer = nullptr;
    Audio audio;
    Fonts fonts;

    void SetUp() override {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        ASSERT_EQ(TTF_Init(), 0);
        target = SDL_CreateRGBSurfaceWithFormat(0, 1280, 720, 32, SDL_PIXELFORMAT_RGBA32);
        renderer = SDL_CreateSoftwareRenderer(target);
        ASSERT_NE(renderer, nullptr);
        fonts.brush_34 = TTF_OpenFont(BRUMBEL_DATA_DIR "/art/fonts/RocketBrush-DYwyW.otf", 34);
        ASSERT_NE(fonts.brush_34, nullptr);
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override {
        if (fonts.brush_34) TTF_CloseFont(fonts.brush_34);
        fonts.brush_34 = nullptr;
        if (renderer) SDL_DestroyRenderer(renderer);
        if (target) SDL_FreeSurface(target);
        TTF_Quit();
        SDL_Quit();
    }
    SDL_Color pixel(int x, int y) const {
        const Uint8* p = static_cast<const Uint8*>(target->pixels) + y * target->pitch + x * 4;
        return SDL_Color{p[0], p[1], p[2], p[3]};
    }
    // Pixels of the prompt's yellow in the bottom band of the screen.
    int yellow_pixels() const {
        int n = 0;
        for (int y = 600; y < 720; ++y)
            for (int x = 0; x < 1280; ++x) {
                const SDL_Color c = pixel(x, y);
                if (c.r > 200 && c.g > 180 && c.b < 140) ++n;
            }
        return n;
    }
    void push_key(SDL_Scancode sc) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = sc;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
};

TEST_F(IntroFixture, DrawsFittedPictureAndBlinkingPrompt) {
    // A white 2:1 picture is letterboxed: black bands above and below.
    SDL_Texture* pic =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, 200, 100);
    SDL_SetRenderTarget(renderer, pic);
    SDL_SetRenderDrawColor(renderer, 255, 255, 255, 255);
    SDL_RenderClear(renderer);
    SDL_SetRenderTarget(renderer, nullptr);

    render_intro(renderer, pic, 200, 100, 1280, 720, fonts, 100);
    EXPECT_EQ(pixel(640, 20).r, 0);
    EXPECT_EQ(pixel(640, 360).r, 255);
    EXPECT_EQ(pixel(640, 700).r, 0);

    // No picture: the prompt blinks on black.
    render_intro(renderer, nullptr, 0, 0, 1280, 720, fonts, 100);
    EXPECT_GT(yellow_pixels(), 200);
    EXPECT_EQ(pixel(640, 100).r, 0);
    render_intro(renderer, nullptr, 0, 0, 1280, 720, fonts, 700);
    EXPECT_EQ(yellow_pixels(), 0);
    SDL_DestroyTexture(pic);
}

TEST_F(IntroFixture, StartWinsOverQuitInTheSameFrameAndKeepsMusic) {
    bool fullscreen = true;
    push_key(SDL_SCANCODE_ESCAPE);
    push_key(SDL_SCANCODE_SPACE);
    EXPECT_TRUE(run_intro_screen(nullptr, renderer, audio, fonts, fullscreen));
    EXPECT_TRUE(audio.music_on);

    push_key(SDL_SCANCODE_SPACE);
    push_key(SDL_SCANCODE_ESCAPE);
    EXPECT_TRUE(run_intro_screen(nullptr, renderer, audio, fonts, fullscreen));

    // F11 twice leaves the flag as it was; Escape alone quits and stops
    // the music.
    push_key(SDL_SCANCODE_F11);
    push_key(SDL_SCANCODE_F11);
    push_key(SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(run_intro_screen(nullptr, renderer, audio, fonts, fullscreen));
    EXPECT_TRUE(fullscreen);
    EXPECT_FALSE(audio.music_on);

    SDL_Event click{};
    click.type = SDL_MOUSEBUTTONDOWN;
    ASSERT_EQ(SDL_PushEvent(&click), 1);
    EXPECT_TRUE(run_intro_screen(nullptr, renderer, audio, fonts, fullscreen));

    SDL_Event quit{};
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    EXPECT_FALSE(run_intro_screen(nullptr, renderer, audio, fonts, fullscreen));
}

}  // namespace

// ---- Track loading with a picture, on a software renderer ----

namespace {

struct LoadFixture : ::testing::Test {
    SDL_Surface* target = nullptr;
    SDL_Renderer* renderer = nullptr;
    Audio audio;
    Fonts fonts;
    std::unique_ptr<GameLoop> loop;
    TempDir scratch{"brumbel-loop"};
    const std::string dir = scratch.path.string();

    void SetUp() override {
        target = SDL_CreateRGBSurfaceWithFormat(0, 1280, 720, 32, SDL_PIXELFORMAT_RGBA32);
        renderer = SDL_CreateSoftwareRenderer(target);
        ASSERT_NE(renderer, nullptr);
        camera_kind = CameraKind::Chase;
        zoom_offset = 0;
        loop = std::make_unique<GameLoop>(nullptr, renderer, audio, fonts, true, false, false,
                                          false, false, false, 0, 0);
        // A small loop: start marker '*', goal line '!' across the road.
        const char* text =
            "12 6\n"
            "bbbbbbbbbbbb\n"
            "b..........b\n"
            "b.*...!....b\n"
            "b.....!....b\n"
            "b..........b\n"
            "bbbbbbbbbbbb\n";
        std::ofstream(dir + "/1_Pic.trk", std::ios::binary) << text;
        std::ofstream(dir + "/plain.trk", std::ios::binary) << text;
        write_picture("1_Pic.png", 8, 4);
        loop->track_paths[1] = dir + "/1_Pic.trk";
    }
    // A race on 1_Pic with its picture in, on a scripted clock, and slot 2
    // holding another track with a picture of another size (6 x 3).
    void race_on_picture_with_slot_2() {
        std::ofstream(dir + "/2_Other.trk", std::ios::binary)
            << std::ifstream(dir + "/1_Pic.trk", std::ios::binary).rdbuf();
        write_picture("2_Other.png", 6, 3);
        loop->track_paths[2] = dir + "/2_Other.trk";
        loop->clock = fake_clock;
        fake_now = 50000;
        loop->apply_viewports();
        loop->set_start_mode(0, 0);
        ASSERT_TRUE(loop->load_into(dir + "/1_Pic.trk"));
        loop->finish_track_picture();
    }
    // A green picture of w x h pixels in the fixture's folder.
    void write_picture(const std::string& name, int w, int h) {
        SDL_Surface* pic = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
        SDL_FillRect(pic, nullptr, SDL_MapRGBA(pic->format, 10, 200, 10, 255));
        ASSERT_EQ(IMG_SavePNG(pic, (dir + "/" + name).c_str()), 0);
        SDL_FreeSurface(pic);
    }
    void TearDown() override {
        loop.reset();
        if (renderer) SDL_DestroyRenderer(renderer);
        if (target) SDL_FreeSurface(target);
    }
};

TEST_F(LoadFixture, PictureShownByDefaultAndTogglesWithRaster) {
    ZOOM_LEVEL = 3;
    ASSERT_TRUE(loop->load_into(dir + "/1_Pic.trk"));
    // The picture decodes in the background; frames wait in black until it
    // is in, so the raster is not made.
    EXPECT_TRUE(loop->show_image);
    EXPECT_TRUE(loop->picture.pending());
    EXPECT_EQ(loop->track_tex, nullptr);
    EXPECT_EQ(loop->raster_tex, nullptr);
    loop->apply_viewports();
    loop->finish_track_picture();
    EXPECT_FALSE(loop->picture.pending());
    EXPECT_EQ(loop->current_slot, 1);
    EXPECT_EQ(ZOOM_LEVEL, CHASE_ZOOM_LEVEL);  // the chase camera's own zoom
    EXPECT_EQ(PIXELS_PER_CELL, 17);  // one below the small-track cap of 18
    EXPECT_TRUE(loop->show_image);
    EXPECT_EQ(loop->track_tex, loop->image_tex.get());
    // The small 8 x 4 picture is its own overview; the viewports draw it
    // through their caches, at the size the world is drawn at (zoom 2).
    EXPECT_EQ(loop->track_tex_w, 8);
    EXPECT_EQ(loop->track_tex_h, 4);
    EXPECT_NE(loop->view_cache_for(0), nullptr);
    EXPECT_EQ(loop->view_caches[0].source(), loop->picture.source());
    EXPECT_EQ(loop->raster_w, loop->track.width * PIXELS_PER_CELL);

    // T makes the raster from the track; back on the picture it goes again.
    testing::internal::CaptureStdout();
    loop->handle_key(SDL_SCANCODE_T, false);
    ASSERT_NE(loop->raster_tex, nullptr);
    EXPECT_EQ(loop->track_tex, loop->raster_tex.get());
    loop->handle_key(SDL_SCANCODE_T, false);
    EXPECT_EQ(loop->raster_tex, nullptr);
    EXPECT_EQ(loop->track_tex, loop->image_tex.get());
    loop->handle_key(SDL_SCANCODE_T, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "track view: raster\ntrack view: image\ntrack view: raster\n");
    ASSERT_NE(loop->raster_tex, nullptr);
    EXPECT_EQ(loop->track_tex, loop->raster_tex.get());

    // A broken file changes nothing.
    SDL_Texture* raster = loop->raster_tex.get();
    EXPECT_FALSE(loop->load_into(dir + "/missing.trk"));
    EXPECT_EQ(loop->current_path, dir + "/1_Pic.trk");
    EXPECT_EQ(loop->raster_tex.get(), raster);
    EXPECT_TRUE(loop->image_tex != nullptr);

    // A track outside the slots, without a picture: raster only, no records.
    ASSERT_TRUE(loop->load_into(dir + "/plain.trk"));
    EXPECT_EQ(loop->current_slot, 0);
    EXPECT_FALSE(loop->show_image);
    EXPECT_EQ(loop->image_tex, nullptr);
    EXPECT_EQ(loop->track_tex, loop->raster_tex.get());
    testing::internal::CaptureStdout();
    loop->handle_key(SDL_SCANCODE_T, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "track view: no .png for this track\n");
}

TEST_F(LoadFixture, TrackFromTheMenuReplacesTheOldArtOrMakesItAgain) {
    ASSERT_TRUE(loop->load_into(dir + "/1_Pic.trk"));
    loop->apply_viewports();
    loop->finish_track_picture();
    ASSERT_TRUE(loop->image_tex);
    // A track that does not load: the old one is drawn as before, its
    // picture decoded anew (its raster is made when it is drawn).
    loop->track_paths[2] = dir + "/missing.trk";
    loop->apply_menu_choice(0, 3, 2);
    EXPECT_EQ(loop->current_path, dir + "/1_Pic.trk");
    EXPECT_FALSE(loop->track_released);
    EXPECT_TRUE(loop->raster_from_track);
    EXPECT_TRUE(loop->show_image);
    loop->finish_track_picture();
    EXPECT_TRUE(loop->image_tex);
    EXPECT_EQ(loop->track_tex, loop->image_tex.get());
    // One that loads: nothing of the old picture stays.
    loop->track_paths[3] = dir + "/plain.trk";
    loop->apply_menu_choice(0, 3, 3);
    EXPECT_EQ(loop->current_path, dir + "/plain.trk");
    EXPECT_FALSE(loop->image_tex);
    EXPECT_FALSE(loop->picture.source());
    EXPECT_EQ(loop->track_tex, loop->raster_tex.get());
}

TEST_F(LoadFixture, ZoomChoiceSurvivesLoadsAndCameraSwitches) {
    ASSERT_TRUE(loop->load_into(dir + "/plain.trk"));
    ASSERT_EQ(ZOOM_LEVEL, CHASE_ZOOM_LEVEL);
    testing::internal::CaptureStdout();
    loop->handle_key(SDL_SCANCODE_PAGEUP, false);
    loop->handle_key(SDL_SCANCODE_PAGEUP, false);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(ZOOM_LEVEL, CHASE_ZOOM_LEVEL + 2);
    ASSERT_TRUE(loop->load_into(dir + "/1_Pic.trk"));
    loop->finish_track_picture();
    EXPECT_EQ(ZOOM_LEVEL, CHASE_ZOOM_LEVEL + 2);
    loop->p1.view.cam_valid = loop->p2.view.cam_valid = true;

    // V: the classic camera at its own zoom plus the same two steps, both
    // cameras starting afresh; and back.
    testing::internal::CaptureStdout();
    loop->handle_key(SDL_SCANCODE_V, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "camera: classic (zoom factor 1.414)\n");
    EXPECT_EQ(camera_kind, CameraKind::Classic);
    EXPECT_EQ(ZOOM_LEVEL, 2);
    EXPECT_EQ(loop->toast_text, "Classic Camera");
    EXPECT_FALSE(loop->p1.view.cam_valid);
    EXPECT_FALSE(loop->p2.view.cam_valid);
    testing::internal::CaptureStdout();
    loop->handle_key(SDL_SCANCODE_V, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "camera: chase (zoom factor 2.828)\n");
    EXPECT_EQ(loop->toast_text, "Chase Camera");
    EXPECT_EQ(ZOOM_LEVEL, CHASE_ZOOM_LEVEL + 2);

    // A restart keeps it too; a step at the top of the range changes nothing.
    loop->handle_key(SDL_SCANCODE_BACKSPACE, false);
    EXPECT_EQ(ZOOM_LEVEL, CHASE_ZOOM_LEVEL + 2);
    zoom_offset = 100;
    EXPECT_EQ(chosen_zoom_level(-3), ZOOM_MAX_LEVEL);
    zoom_offset = -100;
    EXPECT_EQ(chosen_zoom_level(-3), -3);
}

TEST_F(LoadFixture, RaceWaitsInBlackFramesUntilThePictureIsOnScreen) {
    // A track whose picture is shown at full size (120 x 60 cells at 17
    // pixels): 8 MB of pixels, uploaded over several frames.
    std::string text = "120 60\n";
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 120; ++x) {
            char c = (x == 0 || y == 0 || x == 119 || y == 59) ? 'b' : '.';
            if (x == 60 && c == '.') c = '!';
            if (x == 30 && y == 30) c = '*';
            text += c;
        }
        text += '\n';
    }
    std::ofstream(dir + "/3_Big.trk", std::ios::binary) << text;
    write_picture("3_Big.png", 2040, 1020);
    loop->track_paths[3] = dir + "/3_Big.trk";

    loop->clock = fake_clock;
    fake_now = 50000;
    loop->apply_viewports();
    ASSERT_TRUE(loop->load_into(dir + "/3_Big.trk"));
    loop->set_start_mode(1, 3);
    loop->restart_race(true, false);  // the countdown armed at 50000
    loop->last_ticks = fake_now;
    const uint64_t sim0 = loop->sim_ms;
    // The raster's colours: road, barrier and goal line.
    const SDL_Color raster[] = {{60, 60, 64, 255}, {170, 170, 210, 255}, {240, 240, 240, 255}};
    auto count = [&](const SDL_Color& c) {
        int n = 0;
        for (int y = 0; y < target->h; y += 3)
            for (int x = 0; x < target->w; x += 3) {
                Uint8 r, g, b, a;
                const Uint32 p = static_cast<const Uint32*>(target->pixels)[y * target->w + x];
                SDL_GetRGBA(p, target->format, &r, &g, &b, &a);
                n += r == c.r && g == c.g && b == c.b;
            }
        return n;
    };
    int held = 0;
    const uint32_t deadline = SDL_GetTicks() + 20000;
    while (SDL_GetTicks() < deadline) {
        fake_now += 16;
        loop->frame();
        for (const SDL_Color& c : raster) EXPECT_EQ(count(c), 0) << "a frame shows the raster";
        if (!loop->picture_held) break;  // this frame drew the picture
        ++held;
        EXPECT_EQ(count(SDL_Color{0, 0, 0, 255}), (target->w + 2) / 3 * ((target->h + 2) / 3))
            << "a waiting frame is black";
        EXPECT_EQ(loop->sim_ms, sim0) << "no tick before the picture is in";
        EXPECT_EQ(loop->countdown.step, 0) << "no beep before the picture is in";
        SDL_Delay(1);  // time for the workers
    }
    ASSERT_TRUE(loop->image_tex) << "the picture never came in";
    // However soon the picture is decoded, the caches' first windows are
    // made on a worker after the first frame has asked for them.
    EXPECT_GE(held, 1) << "the frames wait for the viewports' caches";
    // Held until the viewports' caches hold the first frame's views: it
    // draws them as plain copies.
    EXPECT_EQ(loop->view_caches[0].last_draw(), CacheDraw::Plain);
    EXPECT_EQ(loop->view_caches[1].last_draw(), CacheDraw::Plain);
    // The frame that brought the picture in started the countdown (its first
    // beep) and the fade-in out of black.
    EXPECT_EQ(loop->countdown.start_ms, fake_now);
    EXPECT_EQ(loop->countdown.step, 1);
    EXPECT_EQ(loop->fade_start_ms, fake_now);
    fake_now += 300;
    loop->frame();
    int green = 0;
    for (int y = 0; y < target->h; y += 3)
        for (int x = 0; x < target->w; x += 3) {
            Uint8 r, g, b, a;
            SDL_GetRGBA(static_cast<const Uint32*>(target->pixels)[y * target->w + x],
                        target->format, &r, &g, &b, &a);
            green += g > 60 && r < 20 && b < 20;
        }
    EXPECT_GT(green, 1000) << "the picture half faded in";
    fake_now += 700;
    loop->frame();
    EXPECT_EQ(loop->countdown.step, 2);
    EXPECT_TRUE(loop->countdown.active);
}

TEST_F(LoadFixture, SlotKeyLoadsInTheBackgroundAndTheNewestKeyWins) {
    std::ofstream(dir + "/2_Wide.trk", std::ios::binary) << "16 6\n"
                                                             "bbbbbbbbbbbbbbbb\n"
                                                             "b..............b\n"
                                                             "b.*.....!......b\n"
                                                             "b.......!......b\n"
                                                             "b..............b\n"
                                                             "bbbbbbbbbbbbbbbb\n";
    loop->track_paths[2] = dir + "/2_Wide.trk";
    ASSERT_TRUE(loop->load_into(dir + "/plain.trk"));
    loop->set_start_mode(0, 0);
    // Slot 2, then slot 1 before slot 2 is in: the newest wish is the one
    // loaded, and slot 2 is never shown.
    loop->handle_key(SDL_SCANCODE_2, false);
    loop->handle_key(SDL_SCANCODE_1, false);
    EXPECT_EQ(loop->current_path, dir + "/plain.trk");
    EXPECT_TRUE(loop->track_loader.busy());
    loop->finish_track_load();
    EXPECT_FALSE(loop->track_loader.busy());
    EXPECT_EQ(loop->current_path, dir + "/1_Pic.trk");
    EXPECT_EQ(loop->current_slot, 1);
    EXPECT_EQ(loop->track.width, 12);
    // The mini-map came with it, made on the worker for this output.
    ASSERT_NE(loop->minimap.tex, nullptr);
    EXPECT_EQ(loop->minimap.scale, output_scale(renderer));
    // A track with a picture gets its raster only when it is drawn: T
    // while the picture is on its way shows it.
    EXPECT_EQ(loop->raster_w, 12 * PIXELS_PER_CELL);
    EXPECT_TRUE(loop->picture.pending());
    EXPECT_EQ(loop->raster_tex, nullptr);
    EXPECT_EQ(loop->track_tex, nullptr);
    testing::internal::CaptureStdout();
    loop->handle_key(SDL_SCANCODE_T, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "track view: raster\n");
    ASSERT_NE(loop->raster_tex, nullptr);
    EXPECT_EQ(loop->track_tex, loop->raster_tex.get());
    int tw = 0, th = 0;
    SDL_QueryTexture(loop->raster_tex.get(), nullptr, nullptr, &tw, &th);
    EXPECT_EQ(tw, loop->raster_w);
    EXPECT_EQ(th, loop->raster_h);
    loop->handle_key(SDL_SCANCODE_T, false);  // back to the picture
    // The switch restarts the run on the new track.
    EXPECT_TRUE(loop->p1.flying_wait);

    // Slot 2 wished and then the current slot pressed: the wish is dropped.
    loop->handle_key(SDL_SCANCODE_2, false);
    loop->handle_key(SDL_SCANCODE_1, false);
    EXPECT_FALSE(loop->track_loader.busy());
    loop->finish_track_load();
    EXPECT_EQ(loop->current_path, dir + "/1_Pic.trk");
}

// A slot key lets go of the current track's picture, windows and raster at
// once and waits in black frames: the next track's tables and picture never
// come on top of them. A switch that fails or is called off draws the old
// track again, from its picture decoded anew.
TEST_F(LoadFixture, SlotSwitchLetsGoOfTheOldPictureFirstAndBringsItBackIfNeeded) {
    ASSERT_NO_FATAL_FAILURE(race_on_picture_with_slot_2());
    loop->track_paths[3] = dir + "/3_Missing.trk";
    ASSERT_TRUE(loop->image_tex);
    auto letting_go = [&](SDL_Scancode key) {
        std::weak_ptr<const PictureSource> old = loop->picture.source();
        loop->handle_key(key, false);
        EXPECT_TRUE(old.expired()) << "the old picture is freed at the key";
        EXPECT_EQ(loop->image_tex, nullptr);
        EXPECT_EQ(loop->raster_tex, nullptr);
        EXPECT_EQ(loop->view_caches[0].source(), nullptr);
        EXPECT_TRUE(loop->track_released);
        // No picture to tell of meanwhile. Asked before the frame: the
        // frame may already take in a load that finished on the worker.
        const bool shown = loop->show_image;
        loop->handle_key(SDL_SCANCODE_T, false);
        EXPECT_EQ(loop->show_image, shown);
        const uint64_t sim0 = loop->sim_ms;
        fake_now += 16;
        loop->frame();
        EXPECT_TRUE(loop->picture_held) << "a black frame while the track loads";
        EXPECT_EQ(loop->sim_ms, sim0);
    };
    struct Case {
        SDL_Scancode key, then;  // then: a second key before the load is in (none: 0)
        const char* log;
        std::string path;        // the track raced afterwards
        int picture_w;
    } cases[] = {
        {SDL_SCANCODE_2, SDL_SCANCODE_UNKNOWN, "", dir + "/2_Other.trk", 6},
        {SDL_SCANCODE_3, SDL_SCANCODE_UNKNOWN, "track 3 failed to load\n", dir + "/2_Other.trk", 6},
        {SDL_SCANCODE_1, SDL_SCANCODE_2, "", dir + "/2_Other.trk", 6},
        {SDL_SCANCODE_1, SDL_SCANCODE_UNKNOWN, "", dir + "/1_Pic.trk", 8},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        letting_go(c.key);
        if (c.then != SDL_SCANCODE_UNKNOWN) loop->handle_key(c.then, false);
        loop->finish_track_load();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.log);
        EXPECT_FALSE(loop->track_released);
        EXPECT_EQ(loop->current_path, c.path);
        loop->finish_track_picture();
        ASSERT_TRUE(loop->image_tex) << c.log;
        EXPECT_EQ(loop->image_w, c.picture_w);
        EXPECT_EQ(loop->track_tex, loop->image_tex.get());
    }
}

// Watching the replay of the track raced while a slot switch loads calls
// the switch off: the replay keeps its track, drawn again from its picture.
TEST_F(LoadFixture, ReplayWatchedDuringASlotSwitchKeepsItsTrack) {
    ASSERT_NO_FATAL_FAILURE(race_on_picture_with_slot_2());
    loop->begin_recording();
    // The race begins once the viewports' windows are made (on workers).
    for (int f = 0; f < 2000 && loop->recorder.replay.ticks < 60; ++f) {
        fake_now += 16;
        loop->frame();
        if (loop->picture_held) SDL_Delay(1);
    }
    ASSERT_GT(loop->recorder.replay.ticks, 0u);
    loop->handle_key(SDL_SCANCODE_2, false);
    ASSERT_TRUE(loop->track_released);
    loop->watch_recording();
    EXPECT_TRUE(loop->watching);
    EXPECT_FALSE(loop->track_released);
    loop->finish_track_load();
    EXPECT_EQ(loop->current_path, dir + "/1_Pic.trk");
    loop->finish_track_picture();
    ASSERT_TRUE(loop->image_tex);
    EXPECT_EQ(loop->image_w, 8);
}

// A picture that cannot be decoded: once it is known lost, the next frame
// draws the raster, made a texture then (a slot switch makes none ahead).
TEST_F(LoadFixture, RasterStandsInForAPictureThatDoesNotCome) {
    std::ofstream(dir + "/3_Bad.trk", std::ios::binary)
        << std::ifstream(dir + "/plain.trk", std::ios::binary).rdbuf();
    std::ofstream(dir + "/3_Bad.png", std::ios::binary) << "not a picture";
    loop->track_paths[3] = dir + "/3_Bad.trk";
    loop->set_start_mode(0, 0);
    loop->apply_viewports();
    testing::internal::CaptureStderr();
    loop->handle_key(SDL_SCANCODE_3, false);
    loop->finish_track_load();
    loop->finish_track_picture();
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(loop->current_slot, 3);
    EXPECT_FALSE(loop->picture.pending());
    EXPECT_EQ(loop->image_tex, nullptr);
    loop->frame();
    ASSERT_NE(loop->raster_tex, nullptr);
    EXPECT_EQ(loop->track_tex, loop->raster_tex.get());
    EXPECT_EQ(loop->raster_pending, nullptr);
}

}  // namespace

namespace {

// The race clock at any frame rate: the same scripted keys presented at 30,
// 60 and 144 frames per second give the same laps and the same cars, since
// physics runs on simulated time in fixed ticks whatever the frames do.
// The keys change every sixth of a second, an instant at which all three
// rates present a frame; between changes they are held. The script is the
// computer driver's choice at each change, read through the keyboard like a
// player's keys.
uint32_t script_now = 0;
uint32_t script_clock() { return script_now; }

struct ScriptedRun {
    std::string laps;  // the lap lines, in order
    uint64_t hash = 0;
    uint64_t sim_ms = 0;
};

uint64_t fnv_mix(uint64_t h, const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

uint64_t hash_cars(const CarState& a, const CarState& b) {
    uint64_t h = 1469598103934665603ull;
    for (const CarState* c : {&a, &b}) {
        for (double d : {c->x, c->y, c->speed, c->heading, c->vel_dir, c->power})
            h = fnv_mix(h, &d, sizeof d);
        const unsigned char flags[2] = {c->drifting, c->in_wall};
        h = fnv_mix(h, flags, 2);
    }
    return h;
}

void press_for(Uint8* keys, const Input& in, SDL_Scancode acc, SDL_Scancode brake,
               SDL_Scancode left, SDL_Scancode right) {
    keys[acc] = in.accelerate;
    keys[brake] = in.handbrake;
    keys[left] = in.left;
    keys[right] = in.right;
}

ScriptedRun run_scripted(int fps, int seconds) {
    Audio audio;
    Fonts fonts;
    GameLoop loop{nullptr, nullptr, audio, fonts, true, false, false, false, false, false, 0, 0};
    loop.track = make_default_track();
    PIXELS_PER_CELL = 17;
    ZOOM_LEVEL = 0;
    loop.p1.number = 1;
    loop.p2.number = 2;
    // Red plays with the steering swap while reversing on (the default),
    // blue with it off. The script's keys come from the computer driver,
    // which backs out of walls steering, so red's swap starts and stops as
    // its power crosses zero, within a frame at every rate.
    EXPECT_TRUE(loop.p1.reverse_swap);
    loop.p2.reverse_swap = false;
    loop.apply_viewports();
    loop.clock = script_clock;
    Uint8 keys[SDL_NUM_SCANCODES] = {};
    loop.keyboard = keys;
    script_now = 50000;
    loop.set_start_mode(0, 0);  // practice: flying start, every lap timed
    testing::internal::CaptureStdout();
    loop.restart_race(true, true);
    loop.last_ticks = script_now;
    loop.accum_ms = 0;

    const int frames_per_change = fps / 6;
    const int frames = fps * seconds;
    for (int k = 1; k <= frames; ++k) {
        if ((k - 1) % frames_per_change == 0) {
            press_for(keys, ai_drive(loop.p1, loop.p2, loop.track), SDL_SCANCODE_F,
                      SDL_SCANCODE_C, SDL_SCANCODE_Z, SDL_SCANCODE_X);
            press_for(keys, ai_drive(loop.p2, loop.p1, loop.track), SDL_SCANCODE_KP_ENTER,
                      SDL_SCANCODE_KP_PERIOD, SDL_SCANCODE_KP_1, SDL_SCANCODE_KP_2);
        }
        // Whole milliseconds, as SDL's clock gives them: 6 or 7 ms at 144 Hz.
        script_now = 50000 + static_cast<uint32_t>(static_cast<uint64_t>(k) * 1000 / fps);
        loop.frame();
    }
    const std::string log = testing::internal::GetCapturedStdout();
    ScriptedRun r;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line))
        if (line.find(" lap ") != std::string::npos) r.laps += line + "\n";
    r.hash = hash_cars(loop.p1.car, loop.p2.car);
    r.sim_ms = loop.sim_ms;
    return r;
}

TEST(RaceClock, SameLapsAndCarsAt30And60And144FramesPerSecond) {
    const ScriptedRun at60 = run_scripted(60, 40);
    EXPECT_EQ(at60.sim_ms, 40000u);
    // Enough laps for the comparison to mean something.
    EXPECT_NE(at60.laps.find("P1 lap 2:"), std::string::npos) << at60.laps;
    EXPECT_NE(at60.laps.find("P2 lap 2:"), std::string::npos) << at60.laps;
    for (int fps : {30, 144}) {
        const ScriptedRun r = run_scripted(fps, 40);
        EXPECT_EQ(r.sim_ms, at60.sim_ms) << fps;
        EXPECT_EQ(r.laps, at60.laps) << fps << " fps";
        EXPECT_EQ(r.hash, at60.hash) << fps << " fps";
    }
    std::printf("%s", at60.laps.c_str());
}

}  // namespace
