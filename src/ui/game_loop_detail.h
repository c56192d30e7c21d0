// What the race loop's files (game_loop*.cpp) share among themselves.
#pragma once

#include <cstdint>

// The game-over screen's tune.
const char* const GAME_OVER_MUSIC = "music/Tallowby 2.mp3";

// The note of a race whose laps go unrecorded for want of player names.
const char* const NO_NAMES_NOTE = "no names: laps are not recorded (start from the menu)";
const uint32_t NO_NAMES_NOTE_MS = 4000;

// A line of the game's log on standard output, flushed at once so that a
// pipe or a test sees it when it happens.
void say(const char* fmt, ...);

inline const char* on_off(bool b) { return b ? "on" : "off"; }

inline float clamp01(float v) { return v < 0 ? 0.0f : (v > 1 ? 1.0f : v); }
