/*
 * Schedules the celebration's three sounds by elapsed time and sets their volumes frame by frame.
 * In a race, finish_seq_update is called each frame and keeps its progress in FinishSeq, whose
 * started flags let a late frame still fire a cue, and only once. A game over switches it to
 * fading the finale out. The preview runs the same timetable in its own loop with local flags, and
 * both share crowd_volume.
 */
#include "finish.h"

#include "audio.h"
#include "display.h"

#include <algorithm>

namespace {

constexpr float VOLUME_GOOD = 0.6f;
constexpr float VOLUME_CROWD = 0.8f;
constexpr float VOLUME_FINALE = 1.0f;

constexpr uint32_t CROWD_AT_MS = 500;
constexpr uint32_t CROWD_FADE_FROM_MS = 6000;
constexpr uint32_t CROWD_FADE_MS = 2000;
constexpr uint32_t FINALE_AT_MS = 7000;
// The preview keeps the black screen up a little after the finale ends.
constexpr uint32_t PREVIEW_TAIL_MS = 7300;

const char* const FILE_GOOD = "sounds/tidewell-goodresult-82807.mp3";
const char* const FILE_CROWD = "sounds/quillmoor-crowd-cheering-314920.mp3";
const char* const FILE_FINALE = "sounds/ashvale-exhilarating-electro-153282.mp3";

// The cheering dies away over two seconds from 6 s on.
float crowd_volume(uint32_t t) {
    // Needs t at or past CROWD_FADE_FROM_MS: the subtraction is unsigned, so an earlier t would
    // wrap to a huge value and give silence. At t = 7000, f is 0.5 and the volume 0.4.
    float f = std::min(1.0f, static_cast<float>(t - CROWD_FADE_FROM_MS) / CROWD_FADE_MS);
    return VOLUME_CROWD * (1.0f - f);
}

// Fades the finale linearly from the moment of game over: with fade_ms 400, 100 ms later v is
// 0.75. A zero fade_ms mutes it at once and avoids dividing by zero. The cheering keeps its own
// timetable.
void after_game_over(FinishSeq& seq, Audio& audio, uint32_t now, uint32_t t) {
    seq.finale_started = true;
    float v = 0;
    if (seq.fade_ms != 0)
        v = 1.0f - std::min(1.0f, static_cast<float>(now - seq.game_over_ms) / seq.fade_ms);
    audio.sfx_volume[SFX_FINALE] = v;
    if (t >= CROWD_FADE_FROM_MS && seq.crowd_started)
        audio.sfx_volume[SFX_CROWD] = crowd_volume(t);
}

}  // namespace

float finish_seq_music_slew(int rate) {
    return music_fade_slew(finish_seq_music_fade_s(), rate);
}

void finish_seq_load(Audio& audio) {
    audio.load_sfx(SFX_GOOD_RESULT, FILE_GOOD);
    audio.load_sfx(SFX_CROWD, FILE_CROWD);
    audio.load_sfx(SFX_FINALE, FILE_FINALE);
}

void finish_seq_update(FinishSeq& seq, Audio& audio, uint32_t now) {
    if (!seq.active)
        return;
    uint32_t t = now - seq.start_ms;

    if (!seq.good_started) {
        audio.play_sfx(SFX_GOOD_RESULT, VOLUME_GOOD);
        seq.good_started = true;
    }
    if (!seq.crowd_started) {
        // A game over this early doesn't cancel the cheering, which still starts once t reaches
        // 500 ms.
        if (t < CROWD_AT_MS) {
            if (seq.game_over_ms != 0)
                after_game_over(seq, audio, now, t);
            return;
        }
        audio.play_sfx(SFX_CROWD, VOLUME_CROWD);
        seq.crowd_started = true;
    }
    if (seq.game_over_ms != 0) {
        after_game_over(seq, audio, now, t);
        return;
    }
    // From 6 s on, both the frame that starts the finale and those around it fall through to the
    // crowd fade below.
    if (!seq.finale_started && t >= FINALE_AT_MS) {
        audio.play_sfx(SFX_FINALE, VOLUME_FINALE);
        seq.finale_started = true;
    } else if (t < CROWD_FADE_FROM_MS) {
        return;
    }
    audio.sfx_volume[SFX_CROWD] = crowd_volume(t);
}

void finish_seq_silence(Audio& audio) {
    audio.sfx_volume[SFX_GOOD_RESULT] = 0;
    audio.sfx_volume[SFX_CROWD] = 0;
    audio.sfx_volume[SFX_FINALE] = 0;
}

void finish_seq_stop(FinishSeq& seq, Audio& audio) {
    finish_seq_silence(audio);
    // Without this the next finish_seq_update could raise the volumes again.
    seq.active = false;
}

int run_finish_sequence(SDL_Window* window, SDL_Renderer* renderer, Audio& audio) {
    (void)window;
    finish_seq_load(audio);
    int rate = playback_rate(audio.rate);
    // Sample count over playback rate gives the length; the finale starts at 7000 ms, so the tail
    // leaves 300 ms of black after it.
    float finale_ms = static_cast<float>(audio.sfx[SFX_FINALE].size()) / rate * 1000.0f;
    uint32_t end_ms = static_cast<uint32_t>(finale_ms) + PREVIEW_TAIL_MS;

    uint32_t start = SDL_GetTicks();
    bool good = false, crowd = false, finale = false;
    for (;;) {
        SDL_Event ev;
        while (SDL_PollEvent(&ev)) {
            if (ev.type == SDL_QUIT ||
                (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_CLOSE))
                return 0;
            if (ev.type == SDL_KEYDOWN && ev.key.keysym.sym == SDLK_ESCAPE)
                return 1;
        }
        uint32_t t = SDL_GetTicks() - start;
        if (!good) {
            audio.play_sfx(SFX_GOOD_RESULT, VOLUME_GOOD);
            good = true;
        }
        if (!crowd && t >= CROWD_AT_MS) {
            audio.play_sfx(SFX_CROWD, VOLUME_CROWD);
            crowd = true;
        }
        if (!finale && t >= FINALE_AT_MS) {
            audio.play_sfx(SFX_FINALE, VOLUME_FINALE);
            finale = true;
        }
        if (t >= CROWD_FADE_FROM_MS)
            audio.sfx_volume[SFX_CROWD] = crowd_volume(t);

        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        present_frame(renderer);
        if (t >= end_ms)
            return 1;
        // Presenting is vsync-paced on a real display; this keeps a renderer
        // without vsync from spinning a core.
        SDL_Delay(1);
    }
}
