// The audio engine: one mono device mixed in SDL's callback. The main thread
// only writes plain parameters and bumps atomic serial counters; the
// callback never allocates, touches files or takes locks.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "music_stream.h"

// What the race loop tells the mixer about one car (main thread writes).
struct EngineInput {
    float power = 0;          // the car's power; only its magnitude is used
    uint8_t drifting = 0;     // gates the tyre hiss
    uint8_t accelerating = 0; // brightens the hiss
    float surface = 0;        // ground rumble value
    std::atomic<uint32_t> hit_serial{0};  // bumped after hit_strength is written
    float hit_strength = 0;   // loudness of the next thump
    float volume = 1.0f;      // gain of the whole engine voice
};

// One car's synthesiser state (audio thread only).
struct EngineVoice {
    double phase = 0, sub_phase = 0, wobble_phase = 0, rumble_phase = 0;  // radians
    float tone_lp = 0, hiss_lp = 0, rumble_lp = 0, hit_lp = 0;            // filter states
    uint32_t rng = 0;        // noise generator state
    uint32_t hit_seen = 0;   // last hit_serial acted on
    float hit_level = 0;     // current thump amplitude
};

constexpr int SFX_SLOTS = 8;
// The effect slots in use; 5..7 are free.
constexpr int SFX_DOOR = 0;          // the menu's start: a car door shut
constexpr int SFX_ENGINE_START = 1;  // and the engine starting
constexpr int SFX_GOOD_RESULT = 2;   // the finish celebration (finish.cpp)
constexpr int SFX_CROWD = 3;
constexpr int SFX_FINALE = 4;

// The sample rate the mixer assumes before a device is open.
constexpr int DEFAULT_SAMPLE_RATE = 22050;
// The rate the mixer plays at: `rate` (Audio::rate) when positive, else
// DEFAULT_SAMPLE_RATE.
inline int playback_rate(int rate) { return rate > 0 ? rate : DEFAULT_SAMPLE_RATE; }
// The mixer's usual music slew: the gain moves this fraction of the way to
// its target per sample.
constexpr float MUSIC_SLEW = 0.0015f;
// The music_slew that brings the music within 1 % (e^-4.6) of its target in
// `seconds` at sample rate `rate` (DEFAULT_SAMPLE_RATE when not positive);
// MUSIC_SLEW for 0.01 s or less.
float music_fade_slew(float seconds, int rate);

// Drops alsa-lib's own error lines (five of them on a machine without a
// sound card, before the game's "continuing without audio"), unless
// SDL_AUDIODRIVER asks for ALSA by name. Call before SDL brings audio up.
void quiet_alsa_library();

// The audio drivers to try: SDL_AUDIODRIVER's value when set and not empty,
// else the desktop sound servers.
std::vector<std::string> audio_driver_list(const char* env_value);

// Whether a sound server can be expected to come up: PULSE_SERVER names
// one, or a PulseAudio or PipeWire socket exists in the runtime folder.
bool sound_server_expected(const char* runtime_dir, const char* pulse_server);
// How many rounds open() tries the driver list before SDL's default: 40
// (100 ms apart) when SDL_AUDIODRIVER names a driver or a server is
// expected, else none.
int audio_open_attempts(const char* named_driver, const char* runtime_dir,
                        const char* pulse_server);

class Audio {
public:
    Audio() = default;
    ~Audio();
    Audio(const Audio&) = delete;
    Audio& operator=(const Audio&) = delete;

    bool open();
    // open() with an explicit driver list and retry schedule (open uses the
    // environment's list, 40 attempts and 100 ms waits, or no attempt before
    // SDL's default driver when no sound server is expected).
    bool open_with(const std::vector<std::string>& drivers, int attempts, uint32_t wait_ms);
    void close();
    // The tune plays from its beginning, looping, streamed (music_stream.h):
    // only its first piece is decoded here. False, with a message, when it
    // gives no samples; the music is then silent.
    bool load_music(const std::string& path);
    bool load_sfx(int slot, const std::string& path);
    static void callback(void* userdata, Uint8* stream, int len);
    void mix(int16_t* out, int count);
    static std::vector<int16_t> decode_mp3_mono(const std::string& path, int rate);

    // Starting sounds from the main thread: parameters first, then the serial.
    void request_beep(float hz, float seconds, float volume);
    void play_sfx(int slot, float volume);
    void thump(int car, float strength);

    // Per-car engine input (0 red, 1 blue) and voice state.
    EngineInput car[2];
    EngineVoice voice[2];

    // Beep. Main: serial and parameters; voice: the rest.
    std::atomic<uint32_t> beep_serial{0};
    float beep_hz = 440;
    float beep_seconds = 0;
    float beep_volume = 0;
    uint32_t beep_seen = 0;
    double beep_phase = 0, beep_step = 0;
    int beep_len = 0, beep_pos = 0;  // samples
    float beep_level = 0;

    // Music: the tune in a ring that a worker thread decodes ahead.
    MusicStream music;
    bool music_on = false;
    float music_volume = 0.6f;
    float music_slew = MUSIC_SLEW;  // fraction of the distance to the target gain per sample
    uint64_t music_pos = 0;         // samples played since the tune (re)started (voice)
    float music_gain = 0;

    // Sound effects, one per slot (SFX_DOOR ...).
    std::vector<int16_t> sfx[SFX_SLOTS];
    std::string sfx_source[SFX_SLOTS];  // the file each slot holds (main thread)
    std::atomic<uint32_t> sfx_serial[SFX_SLOTS] = {};
    float sfx_volume[SFX_SLOTS] = {1, 1, 1, 1, 1, 1, 1, 1};
    uint32_t sfx_seen[SFX_SLOTS] = {};
    uint64_t sfx_pos[SFX_SLOTS] = {};

    bool engines_active = false;  // engine voices sound only during a race
    bool engine_sound_on = true;  // the player's engine-sound option
    int rate = DEFAULT_SAMPLE_RATE;  // sample rate; the device's after open
    SDL_AudioDeviceID device = 0;
};
