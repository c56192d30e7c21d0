#include "finish.h"

#include "audio.h"
#include "audio_race_sound.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

uint32_t serial(const Audio& a, int slot) {
    return a.sfx_serial[slot].load();
}

// Updates every 10 ms of frame time from `from` to `to` (relative to start).
void run_frames(FinishSeq& seq, Audio& a, uint32_t start, uint32_t from, uint32_t to) {
    for (uint32_t t = from; t <= to; t += 10)
        finish_seq_update(seq, a, start + t);
}

TEST(FinishSeq, EachSoundStartsOnceOnTime) {
    // The second start time makes the tick counter wrap during the sequence.
    for (uint32_t start : {1000u, 0xFFFFF000u}) {
        auto a = std::make_unique<Audio>();
        FinishSeq seq;
        finish_seq_start(seq, start);
        finish_seq_update(seq, *a, start + 499);
        EXPECT_EQ(serial(*a, 2), 1u);
        EXPECT_FLOAT_EQ(a->sfx_volume[2], 0.6f);
        EXPECT_EQ(serial(*a, 3), 0u);

        finish_seq_update(seq, *a, start + 500);
        EXPECT_EQ(serial(*a, 3), 1u);
        EXPECT_FLOAT_EQ(a->sfx_volume[3], 0.8f);

        run_frames(seq, *a, start, 510, 6990);
        EXPECT_EQ(serial(*a, 2), 1u);
        EXPECT_EQ(serial(*a, 3), 1u);
        EXPECT_EQ(serial(*a, 4), 0u);
        EXPECT_FLOAT_EQ(a->sfx_volume[3], 0.8f * (1 - 990.0f / 2000));

        run_frames(seq, *a, start, 7000, 12000);
        EXPECT_EQ(serial(*a, 4), 1u) << start;
        EXPECT_FLOAT_EQ(a->sfx_volume[4], 1.0f);
        EXPECT_EQ(serial(*a, 2), 1u);
        EXPECT_EQ(serial(*a, 3), 1u);
    }
}

TEST(FinishSeq, CrowdFadesBetweenSixAndEightSeconds) {
    struct Case { uint32_t t; float volume; };
    const Case cases[] = {{5990, 0.8f}, {6000, 0.8f}, {7000, 0.4f}, {7500, 0.2f},
                          {8000, 0.0f}, {9000, 0.0f}};
    auto a = std::make_unique<Audio>();
    FinishSeq seq;
    finish_seq_start(seq, 0);
    finish_seq_update(seq, *a, 600);
    for (const Case& c : cases) {
        finish_seq_update(seq, *a, c.t);
        EXPECT_NEAR(a->sfx_volume[3], c.volume, 1e-6) << c.t;
    }
}

TEST(FinishSeq, RaceEndingEarlyMeansNoFinale) {
    // Ending at 3 s, and ending before the crowd has even started.
    for (uint32_t end : {3000u, 200u}) {
        auto a = std::make_unique<Audio>();
        FinishSeq seq;
        finish_seq_start(seq, 10000);
        run_frames(seq, *a, 10000, 0, end);
        finish_seq_game_over(seq, 10000 + end, 400);
        run_frames(seq, *a, 10000, end, 12000);
        EXPECT_EQ(serial(*a, 4), 0u) << end;
        EXPECT_EQ(a->sfx_volume[4], 0.0f) << end;
        EXPECT_EQ(serial(*a, 3), 1u) << end;  // the cheering still comes and fades
        EXPECT_EQ(a->sfx_volume[3], 0.0f) << end;
    }
}

TEST(FinishSeq, LateEndFadesFinaleOut) {
    struct Case { uint32_t t; float volume; };
    const Case cases[] = {{7200, 1.0f}, {7300, 0.75f}, {7400, 0.5f}, {7600, 0.0f}, {9000, 0.0f}};
    auto a = std::make_unique<Audio>();
    FinishSeq seq;
    finish_seq_start(seq, 0);
    run_frames(seq, *a, 0, 0, 7190);
    ASSERT_EQ(serial(*a, 4), 1u);
    finish_seq_game_over(seq, 7200, 400);
    finish_seq_game_over(seq, 7500, 400);  // ignored: the race already ended
    EXPECT_EQ(seq.game_over_ms, 7200u);
    for (const Case& c : cases) {
        finish_seq_update(seq, *a, c.t);
        EXPECT_NEAR(a->sfx_volume[4], c.volume, 1e-6) << c.t;
    }
    EXPECT_EQ(serial(*a, 4), 1u);
}

TEST(FinishSeq, ZeroFadeSilencesFinaleAtOnce) {
    auto a = std::make_unique<Audio>();
    FinishSeq seq;
    finish_seq_start(seq, 0);
    run_frames(seq, *a, 0, 0, 7100);
    finish_seq_game_over(seq, 7100, 0);
    finish_seq_update(seq, *a, 7100);
    EXPECT_EQ(a->sfx_volume[4], 0.0f);
}

TEST(FinishSeq, GameOverStampsAndRestart) {
    FinishSeq seq;
    finish_seq_game_over(seq, 500, 400);  // not running: ignored
    EXPECT_EQ(seq.game_over_ms, 0u);
    finish_seq_start(seq, 0);
    finish_seq_game_over(seq, 0, 400);  // a real time of 0 must not read as "not yet"
    EXPECT_EQ(seq.game_over_ms, 1u);
    EXPECT_EQ(seq.fade_ms, 400u);

    auto a = std::make_unique<Audio>();
    run_frames(seq, *a, 0, 0, 1000);
    finish_seq_start(seq, 50000);  // a new finish while running starts over
    EXPECT_EQ(seq.game_over_ms, 0u);
    run_frames(seq, *a, 50000, 0, 7000);
    EXPECT_EQ(serial(*a, 2), 2u);
    EXPECT_EQ(serial(*a, 3), 2u);
    EXPECT_EQ(serial(*a, 4), 1u);
}

TEST(FinishSeq, StopSilencesAllThreeSlots) {
    auto a = std::make_unique<Audio>();
    FinishSeq seq;
    finish_seq_start(seq, 0);
    run_frames(seq, *a, 0, 0, 2000);
    a->sfx_volume[4] = 1.0f;
    finish_seq_stop(seq, *a);
    EXPECT_FALSE(seq.active);
    for (int slot : {2, 3, 4})
        EXPECT_EQ(a->sfx_volume[slot], 0.0f) << slot;
    EXPECT_EQ(a->sfx_volume[1], 1.0f);
    run_frames(seq, *a, 0, 2000, 9000);  // nothing more is scheduled
    EXPECT_EQ(serial(*a, 4), 0u);
    EXPECT_EQ(a->sfx_volume[3], 0.0f);
}

TEST(FinishSeq, MusicFadeSlew) {
    EXPECT_EQ(finish_seq_music_fade_s(), 5.0f);
    EXPECT_FLOAT_EQ(finish_seq_music_slew(22050), 4.6f / (5.0f * 22050));
    EXPECT_FLOAT_EQ(finish_seq_music_slew(0), 4.6f / (5.0f * 22050));
    EXPECT_FLOAT_EQ(finish_seq_music_slew(44100), 4.6f / (5.0f * 44100));
}

// --- the -finish preview --------------------------------------------------

class FinishPreview : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("finish", 0, 0, 320, 180, 0);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
        ASSERT_NE(renderer, nullptr) << SDL_GetError();
    }
    void TearDown() override {
        if (renderer)
            SDL_DestroyRenderer(renderer);
        if (window)
            SDL_DestroyWindow(window);
        SDL_Quit();
    }
    void push_key(SDL_Keycode key) {
        SDL_Event ev{};
        ev.type = SDL_KEYDOWN;
        ev.key.keysym.sym = key;
        SDL_PushEvent(&ev);
    }
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
};

TEST_F(FinishPreview, EscapeAndQuitEndIt) {
    auto a = std::make_unique<Audio>();
    testing::internal::CaptureStderr();  // the sound files may be missing here
    push_key(SDLK_ESCAPE);
    EXPECT_EQ(run_finish_sequence(window, renderer, *a), 1);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    EXPECT_EQ(run_finish_sequence(window, renderer, *a), 0);
    testing::internal::GetCapturedStderr();
}

TEST_F(FinishPreview, PlaysAllThreeAndEndsAfterTheFinale) {
    // Work in a scratch folder with our own short sound files.
    const TempDir scratch("brumbel-finish");
    ASSERT_FALSE(scratch.path.empty());
    const std::string dir = scratch.path.string();
    std::string cmd = "cd '" + dir + "' && mkdir sounds && sox -n -r 44100 -c 1 f.wav synth 0.5 sine 600"
                      " && lame --quiet f.wav f.mp3"
                      " && cp f.mp3 sounds/tidewell-goodresult-82807.mp3"
                      " && cp f.mp3 sounds/quillmoor-crowd-cheering-314920.mp3"
                      " && cp f.mp3 sounds/ashvale-exhilarating-electro-153282.mp3";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    char old_cwd[4096];
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);

    auto a = std::make_unique<Audio>();
    uint32_t t0 = SDL_GetTicks();
    int result = run_finish_sequence(window, renderer, *a);
    uint32_t took = SDL_GetTicks() - t0;
    EXPECT_EQ(chdir(old_cwd), 0);

    EXPECT_EQ(result, 1);
    // The finale lasts 0.5 s: the preview ends 7.3 s after it would start.
    float finale_ms = a->sfx[4].size() / 22050.0f * 1000.0f;
    EXPECT_NEAR(finale_ms, 500, 30);
    // It ends on its own, and not before the finale and the tail are over.
    EXPECT_GE(took, (uint32_t)finale_ms + 7300);
    for (int slot : {2, 3, 4})
        EXPECT_EQ(serial(*a, slot), 1u) << slot;
    // The last frame applied the crowd fade (which runs out at 8 s).
    float fade = std::min(1.0f, (took - 6000.0f) / 2000.0f);
    EXPECT_NEAR(a->sfx_volume[3], 0.8f * (1 - fade), 0.02f);
}

}  // namespace

// The race rules' sounds as the game binds them to the mixer (the rules'
// own tests only write them down).
TEST(RaceSoundBinding, EachSoundReachesTheMixer) {
    Audio a;
    for (int slot : {SFX_GOOD_RESULT, SFX_CROWD, SFX_FINALE}) a.sfx_volume[slot] = 0.7f;
    a.car[0].volume = a.car[1].volume = 0.2f;
    const RaceSound s = race_sound(a);

    s.race_start(0.4f);  // a new race: the celebration stops, the engines sound
    for (int slot : {SFX_GOOD_RESULT, SFX_CROWD, SFX_FINALE}) EXPECT_EQ(a.sfx_volume[slot], 0.0f);
    EXPECT_TRUE(a.engines_active);
    EXPECT_EQ(a.car[0].volume, 1.0f);
    EXPECT_EQ(a.car[1].volume, 1.0f);
    EXPECT_FLOAT_EQ(a.music_volume, 0.4f);

    s.thump(1, 0.3f);
    EXPECT_EQ(a.car[1].hit_serial.load(), 1u);
    EXPECT_FLOAT_EQ(a.car[1].hit_strength, 0.3f);
    EXPECT_EQ(a.car[0].hit_serial.load(), 0u);

    s.beep(1320.0f, 0.2f, 0.6f);
    EXPECT_EQ(a.beep_serial.load(), 1u);
    EXPECT_FLOAT_EQ(a.beep_hz, 1320.0f);

    s.music(false, finish_seq_music_fade_s());  // the finish fades the music out
    EXPECT_FALSE(a.music_on);
    EXPECT_FLOAT_EQ(a.music_slew, finish_seq_music_slew(a.rate));
}
