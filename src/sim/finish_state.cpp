/*
 * Starting clears the flags and the end stamp; after that only the first game over counts, since a
 * nonzero stamp blocks later ones.
 */
#include "finish_state.h"

void finish_seq_start(FinishSeq& seq, uint32_t now) {
    seq.good_started = false;
    seq.crowd_started = false;
    seq.finale_started = false;
    seq.game_over_ms = 0;
    seq.active = true;
    seq.start_ms = now;
}

void finish_seq_game_over(FinishSeq& seq, uint32_t now, uint32_t fade_ms) {
    if (!seq.active || seq.game_over_ms != 0)
        return;
    seq.fade_ms = fade_ms;
    seq.game_over_ms = now != 0 ? now : 1;
}

float finish_seq_music_fade_s() {
    return 5.0f;
}
