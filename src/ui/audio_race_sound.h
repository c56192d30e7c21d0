// The race rules' sounds (RaceSound) bound to the audio engine: beeps,
// thumps and music go to the mixer, and a race start silences the finish
// celebration.
#pragma once

#include "race_sound.h"

class Audio;

// The engine must outlive the returned functions.
RaceSound race_sound(Audio& audio);
