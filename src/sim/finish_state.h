// The finish celebration's clock: when it starts and when the race ends.
// The race rules drive it; its sounds and the preview are the screen's
// (finish.h).
#pragma once

#include <cstdint>

struct FinishSeq {
    bool active = false;
    uint32_t start_ms = 0;        // tick time the sequence started
    bool good_started = false;
    bool crowd_started = false;
    bool finale_started = false;  // or: may no longer start
    uint32_t game_over_ms = 0;    // end of the race; 0 = not yet (a real 0 is stored as 1)
    uint32_t fade_ms = 0;         // finale fade-out after the end of the race
};

void finish_seq_start(FinishSeq& seq, uint32_t now);
void finish_seq_game_over(FinishSeq& seq, uint32_t now, uint32_t fade_ms);
// How long the race music takes to die out once the celebration starts, s.
float finish_seq_music_fade_s();
