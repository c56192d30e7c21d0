/*
 * Builds a set of lambdas that forward race sounds to one Audio engine, reading its rate at the
 * call rather than when bound.
 */
#include "audio_race_sound.h"

#include "audio.h"
#include "finish.h"

RaceSound race_sound(Audio& audio) {
    // Captured as a pointer, since capturing the reference by value would copy the engine itself.
    Audio* a = &audio;
    RaceSound s;
    s.beep = [a](float hz, float seconds, float volume) { a->request_beep(hz, seconds, volume); };
    s.thump = [a](int car, float strength) { a->thump(car, strength); };
    s.race_start = [a](float music_volume) {
        finish_seq_silence(*a);
        a->engines_active = true;
        a->car[0].volume = 1.0f;
        a->car[1].volume = 1.0f;
        a->music_volume = music_volume;
    };
    s.load_music = [a](const char* path) { a->load_music(path); };
    s.music = [a](bool on, float fade_s) {
        a->music_slew = music_fade_slew(fade_s, a->rate);
        a->music_on = on;
    };
    return s;
}
