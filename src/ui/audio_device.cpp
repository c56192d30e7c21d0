// The audio device: choosing a driver (with retries for a sound server
// still starting), opening and closing the device, SDL's callback.
#include "audio.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine_voice.h"

namespace {

// Brings the audio subsystem up with the first driver of the list that
// works. Sound servers may still be starting when the game is launched at
// log-in, hence the retries before settling for SDL's own choice.
void bring_up_driver(const std::vector<std::string>& drivers, int attempts, uint32_t wait_ms) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        for (const std::string& name : drivers) {
            SDL_AudioQuit();
            if (SDL_AudioInit(name.c_str()) == 0) {
                if (attempt != 0)
                    fprintf(stderr, "audio: %s came up after %d ms\n", name.c_str(),
                            attempt * static_cast<int>(wait_ms));
                return;
            }
        }
        SDL_Delay(wait_ms);
    }
    SDL_AudioQuit();
    SDL_AudioInit(nullptr);
}

}  // namespace

std::vector<std::string> audio_driver_list(const char* env_value) {
    if (env_value && *env_value)
        return {env_value};
    return {"pulseaudio", "pipewire"};
}

bool sound_server_expected(const char* runtime_dir, const char* pulse_server) {
    if (pulse_server && *pulse_server) return true;
    if (!runtime_dir || !*runtime_dir) return false;
    namespace fs = std::filesystem;
    for (const char* name : {"pulse/native", "pipewire-0"}) {
        std::error_code ec;
        if (fs::status(fs::path(runtime_dir) / name, ec).type() == fs::file_type::socket)
            return true;
    }
    return false;
}

Audio::~Audio() {
    // The callback reads the buffers freed here; an owner that forgot to
    // close must not leave the audio thread mixing freed memory.
    close();
}

int audio_open_attempts(const char* named_driver, const char* runtime_dir,
                        const char* pulse_server) {
    // The retries wait for a sound server that is still starting up. On a
    // machine that has none at all they only delayed every start by 4 s, so
    // without a server in sight (and no driver named by the user) SDL's own
    // choice is taken at once.
    const bool wait = (named_driver && *named_driver) ||
                      sound_server_expected(runtime_dir, pulse_server);
    return wait ? 40 : 0;
}

namespace {

// alsa-lib's error handler (file, line, function, error, format, ...): the
// library's own lines are dropped; a device that cannot be opened still
// reaches the player through SDL's error in "Audio disabled: ...".
void drop_alsa_message(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void quiet_alsa_library() {
    static bool done = false;
    if (done) return;
    done = true;
    // Whoever asked for ALSA by name wants to see what it says.
    const char* named = getenv("SDL_AUDIODRIVER");
    if (named && std::strcmp(named, "alsa") == 0) return;
    // SDL loads alsa-lib by this name when it probes ALSA; loaded here
    // first, it is the same library, and its handler applies to SDL's
    // calls. It stays loaded for the run.
    void* lib = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (!lib) return;
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(lib, "snd_lib_error_set_handler")))
        set(drop_alsa_message);
}

bool Audio::open() {
    quiet_alsa_library();
    const char* named = getenv("SDL_AUDIODRIVER");
    return open_with(audio_driver_list(named),
                     audio_open_attempts(named, getenv("XDG_RUNTIME_DIR"), getenv("PULSE_SERVER")),
                     100);
}

bool Audio::open_with(const std::vector<std::string>& drivers, int attempts, uint32_t wait_ms) {
    close();
    for (int i = 0; i < SFX_SLOTS; ++i) {
        sfx_serial[i].store(0);
        sfx_seen[i] = 0;
        sfx_pos[i] = 0;
        sfx_volume[i] = 1.0f;
    }
    voice[0].rng = NOISE_SEED_RED;
    voice[1].rng = NOISE_SEED_BLUE;

    bring_up_driver(drivers, attempts, wait_ms);

    SDL_AudioSpec want{};
    SDL_AudioSpec have{};
    want.freq = rate;
    want.format = AUDIO_S16LSB;
    want.channels = 1;
    want.samples = 1024;
    want.callback = &Audio::callback;
    want.userdata = this;
    SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id == 0) {
        fprintf(stderr, "Audio disabled: %s\n", SDL_GetError());
        return false;
    }
    device = id;
    rate = have.freq;
    SDL_PauseAudioDevice(device, 0);
    return true;
}

void Audio::close() {
    if (device != 0) {
        SDL_CloseAudioDevice(device);
        device = 0;
    }
}

void Audio::callback(void* userdata, Uint8* stream, int len) {
    static_cast<Audio*>(userdata)->mix(reinterpret_cast<int16_t*>(stream), len / 2);
}
