// The sounds the race rules start and the sound settings they change, as
// function objects: the race loop binds them to the audio engine
// (race_sound in audio.h), so the rules never hold the mixer. An empty
// member is skipped.
#pragma once

#include <functional>

struct RaceSound {
    // The lap beep.
    std::function<void(float hz, float seconds, float volume)> beep;
    // A thump from car 0 (red) or 1 (blue) hitting a wall or the other car.
    std::function<void(int car, float strength)> thump;
    // A race begins: the finish celebration silenced, both engines sounding
    // at full volume, the music at music_volume (0..1).
    std::function<void(float music_volume)> race_start;
    // Replaces the music with the file at path.
    std::function<void(const char* path)> load_music;
    // Turns the music on or off, fading over about fade_s seconds; 0 keeps
    // the mixer's usual quick fade.
    std::function<void(bool on, float fade_s)> music;
};
