// The finish-line celebration: three effect slots scheduled from the frame clock.
#pragma once

#include <SDL.h>

#include <cstdint>

class Audio;
struct SDL_Renderer;

struct FinishSeq {
    bool active = false;
    uint32_t start_ms = 0;        // tick time the sequence started
    bool good_started = false;
    bool crowd_started = false;
    bool finale_started = false;  // or: may no longer start
    uint32_t game_over_ms = 0;    // end of the race; 0 = not yet (a real 0 is stored as 1)
    uint32_t fade_ms = 0;         // finale fade-out after the end of the race
};

// The sequence's clock (finish_state.cpp, used by the race rules).
void finish_seq_start(FinishSeq& seq, uint32_t now);
void finish_seq_game_over(FinishSeq& seq, uint32_t now, uint32_t fade_ms);
float finish_seq_music_fade_s();

// Its sounds (finish.cpp).
// The music_slew that fades the race music out over finish_seq_music_fade_s()
// at the given sample rate (22050 when not positive).
float finish_seq_music_slew(int rate);
void finish_seq_load(Audio& audio);
void finish_seq_update(FinishSeq& seq, Audio& audio, uint32_t now);
// Silences the three effect slots of the celebration.
void finish_seq_silence(Audio& audio);
void finish_seq_stop(FinishSeq& seq, Audio& audio);
// The -finish preview: 1 when it ends by itself or by Escape, 0 on window close.
int run_finish_sequence(SDL_Window* window, SDL_Renderer* renderer, Audio& audio);
