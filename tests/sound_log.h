// The race rules' sounds written down instead of played: what a simulation
// test checks where the game would hear the mixer (the binding to the mixer
// itself is tested with the audio engine).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "race_sound.h"

struct SoundLog {
    struct Car {
        uint32_t hits = 0;      // thumps so far
        float hit_strength = 0; // of the latest
    };
    Car car[2];                 // 0 red, 1 blue
    uint32_t beeps = 0;
    float beep_hz = 0;          // of the latest beep
    bool engines_active = false;  // a race has started
    float music_volume = 0;     // as the race start set it
    bool music_on = false;
    float music_fade_s = 0;     // of the latest music switch
    std::vector<std::string> music_loaded;
};

// The sounds bound to the log; the log must outlive them.
inline RaceSound race_sound(SoundLog& log) {
    SoundLog* l = &log;
    RaceSound s;
    s.beep = [l](float hz, float, float) {
        ++l->beeps;
        l->beep_hz = hz;
    };
    s.thump = [l](int car, float strength) {
        if (car < 0 || car > 1) return;
        ++l->car[car].hits;
        l->car[car].hit_strength = strength;
    };
    s.race_start = [l](float music_volume) {
        l->engines_active = true;
        l->music_volume = music_volume;
    };
    s.load_music = [l](const char* path) { l->music_loaded.push_back(path); };
    s.music = [l](bool on, float fade_s) {
        l->music_on = on;
        l->music_fade_s = fade_s;
    };
    return s;
}
