// The finish-line celebration's sounds: three effect slots scheduled from
// the frame clock, and the -finish preview. Its clock is the race rules'
// (finish_state.h).
#pragma once

#include <SDL.h>

#include <cstdint>

#include "finish_state.h"

class Audio;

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
