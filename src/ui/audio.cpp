#include "audio.h"

#include "finish.h"

#include <mpg123.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "util.h"

namespace {

constexpr double TWO_PI = 6.283185307179586;

// Each car gets its own noise seed so the two hisses do not cancel or
// reinforce each other when both cars drift.
constexpr uint32_t NOISE_SEED_RED = 0xC0FFEE;
constexpr uint32_t NOISE_SEED_BLUE = 0x9EF879A7;

// Everything mix needs from one car, read once per buffer.
struct EngineParams {
    float f0;          // base frequency, Hz
    float gt, gh, gr;  // tone, hiss and rumble gains
    float kf, mb;      // hiss filter coefficient and brightness
    float volume;
    double step_base;    // f0 in radians per sample, before the wobble
    double wobble_inc;   // 1.7 Hz pitch wobble, radians per sample
    double rumble_inc;   // 32 Hz rumble pulse, radians per sample
};

double wrap_phase(double p) {
    return p > TWO_PI ? p - TWO_PI : p;
}

EngineParams engine_params(const EngineInput& in, bool sounding, int rate) {
    EngineParams e;
    float v = std::fabs(in.power);
    bool acc = in.accelerating != 0;
    e.f0 = 45.0f + 120.0f * v;
    e.gt = sounding ? (0.25f * v + 0.1f) * 9500.0f : 0.0f;
    e.gh = (sounding && in.drifting) ? (acc ? 2100.0f * v : 1400.0f * v) : 0.0f;
    e.gr = sounding ? (0.75f * v + 0.25f) * in.surface * 7000.0f : 0.0f;
    e.kf = acc ? 0.4f : 0.1f;
    e.mb = acc ? 0.3f : 0.1f;
    e.volume = in.volume;
    e.step_base = e.f0 * TWO_PI / rate;
    e.wobble_inc = TWO_PI * 1.7 / rate;
    e.rumble_inc = TWO_PI * 32.0 / rate;
    return e;
}

// sin(phase) of a phase that advances by a fixed step every sample: taken
// exactly at the start of each buffer, then rotated by the step. It agrees
// with calling sin to about 1e-13 over a buffer at a small part of the cost,
// and the mixer needs up to five of these per sample.
struct Rotor {
    double s = 0, c = 1, step_s = 0, step_c = 1;
    void start(double phase, double inc) {
        s = std::sin(phase);
        c = std::cos(phase);
        step_s = std::sin(inc);
        step_c = std::cos(inc);
    }
    void advance() {
        double ns = s * step_c + c * step_s;
        c = c * step_c - s * step_s;
        s = ns;
    }
};

// One car's voice while a buffer is mixed (where the two cars cannot share
// SSE registers, below): the state copied into locals so
// the compiler can keep it in registers, written back after the buffer.
struct EngineRun {
    EngineVoice v;
    EngineParams e;
    Rotor wobble, rumble;
    bool rumbling;

    EngineRun(const EngineVoice& voice, const EngineParams& params)
        : v(voice), e(params), rumbling(params.gr > 1.0f) {
        wobble.start(v.wobble_phase, e.wobble_inc);
        if (rumbling)
            rumble.start(v.rumble_phase, e.rumble_inc);
    }

    // Adds this voice's next n samples through put(k, sample). The thump
    // and the rumble are decided outside the per-sample loop: the rumble is
    // on or off for the buffer, and a thump only decays, so once it has gone
    // quiet it stays quiet until the next buffer takes a new hit.
    template <class Put>
    void run(int n, Put put) {
        if (rumbling)
            run_with<true>(n, put);
        else
            run_with<false>(n, put);
    }

private:
    template <bool RUMBLE, class Put>
    void run_with(int n, Put put) {
        int k = 0;
        for (; k < n && v.hit_level > 0.001f; ++k)
            put(k, sample<true, RUMBLE>());
        for (; k < n; ++k)
            put(k, sample<false, RUMBLE>());
    }

    // One sample; advances the voice.
    template <bool THUMP, bool RUMBLE>
    __attribute__((always_inline)) inline float sample() {
        constexpr double INV_PI = 0.31830988618379067154;
        double step = (1.0 + 0.03 * wobble.s) * e.step_base;

        v.rng = v.rng * 1664525u + 1013904223u;
        float n = static_cast<float>(static_cast<int32_t>(v.rng) * 4.656613e-10);

        float saw = static_cast<float>(0.55 * (v.phase * INV_PI - 1.0) +
                                       0.45 * (v.sub_phase * INV_PI - 1.0));
        v.tone_lp += (saw - v.tone_lp) * 0.18f;
        float tone = e.gt * v.tone_lp;

        v.hiss_lp += (n - v.hiss_lp) * e.kf;
        float hiss = ((1.0f - e.mb) * v.hiss_lp + e.mb * n) * e.gh;

        float thump = 0;
        if (THUMP) {
            v.hit_lp += (n - v.hit_lp) * 0.05f;
            thump = v.hit_lp * v.hit_level * 6500.0f;
            v.hit_level *= 0.9988f;
        }

        float rumble_out = 0;
        if (RUMBLE) {
            v.rumble_lp += (n - v.rumble_lp) * 0.04f;
            float shape = std::max(0.0f, static_cast<float>(0.6 * rumble.s + 0.4));
            rumble_out = shape * v.rumble_lp * e.gr;
            rumble.advance();
        }

        float out = (hiss + tone + thump + rumble_out) * e.volume;

        v.phase = wrap_phase(v.phase + step);
        v.sub_phase = wrap_phase(v.sub_phase + step / 2.0);
        v.wobble_phase = wrap_phase(v.wobble_phase + e.wobble_inc);
        v.rumble_phase = wrap_phase(v.rumble_phase + e.rumble_inc);
        wobble.advance();
        return out;
    }
};

#if defined(__SSE2__)
// Both cars' voices while a buffer is mixed, side by side in the two low
// lanes of SSE registers (lane 0 red, lane 1 blue): each operation does the
// same arithmetic as it would on one car alone, so the samples are the
// same, at about the cost of one car. A lane whose thump has gone quiet, or
// whose car has no rumble, keeps its filter as it was.
struct EnginePair {
    EngineVoice v[2];
    __m128d phase, sub_phase, wobble_phase, rumble_phase;
    __m128d ws, wc, wss, wsc;  // the wobble's rotor: sin, cos and their steps
    __m128d rs, rc, rss, rsc;  // the rumble pulse's rotor
    __m128d step_base, wobble_inc, rumble_inc;
    __m128 tone_lp, hiss_lp, rumble_lp, hit_lp, hit_level;
    __m128 gt, gh, gr, kf, mb, one_minus_mb, volume, rumbling;

    static __m128d pd(double red, double blue) { return _mm_set_pd(blue, red); }
    static __m128 ps(float red, float blue) { return _mm_set_ps(0, 0, blue, red); }
    static double lane(__m128d x, int i) { return i == 0 ? _mm_cvtsd_f64(x) : _mm_cvtsd_f64(_mm_unpackhi_pd(x, x)); }
    static float lane(__m128 x, int i) {
        return _mm_cvtss_f32(i == 0 ? x : _mm_shuffle_ps(x, x, _MM_SHUFFLE(1, 1, 1, 1)));
    }

    EnginePair(const EngineVoice& red, const EngineVoice& blue, const EngineParams& er,
               const EngineParams& eb)
        : v{red, blue} {
        Rotor w[2], r[2];
        const EngineParams* e[2] = {&er, &eb};
        for (int i = 0; i < 2; ++i) {
            w[i].start(v[i].wobble_phase, e[i]->wobble_inc);
            if (e[i]->gr > 1.0f)
                r[i].start(v[i].rumble_phase, e[i]->rumble_inc);
        }
        phase = pd(red.phase, blue.phase);
        sub_phase = pd(red.sub_phase, blue.sub_phase);
        wobble_phase = pd(red.wobble_phase, blue.wobble_phase);
        rumble_phase = pd(red.rumble_phase, blue.rumble_phase);
        ws = pd(w[0].s, w[1].s);
        wc = pd(w[0].c, w[1].c);
        wss = pd(w[0].step_s, w[1].step_s);
        wsc = pd(w[0].step_c, w[1].step_c);
        rs = pd(r[0].s, r[1].s);
        rc = pd(r[0].c, r[1].c);
        rss = pd(r[0].step_s, r[1].step_s);
        rsc = pd(r[0].step_c, r[1].step_c);
        step_base = pd(er.step_base, eb.step_base);
        wobble_inc = pd(er.wobble_inc, eb.wobble_inc);
        rumble_inc = pd(er.rumble_inc, eb.rumble_inc);
        tone_lp = ps(red.tone_lp, blue.tone_lp);
        hiss_lp = ps(red.hiss_lp, blue.hiss_lp);
        rumble_lp = ps(red.rumble_lp, blue.rumble_lp);
        hit_lp = ps(red.hit_lp, blue.hit_lp);
        hit_level = ps(red.hit_level, blue.hit_level);
        gt = ps(er.gt, eb.gt);
        gh = ps(er.gh, eb.gh);
        gr = ps(er.gr, eb.gr);
        kf = ps(er.kf, eb.kf);
        mb = ps(er.mb, eb.mb);
        one_minus_mb = _mm_sub_ps(_mm_set1_ps(1.0f), mb);
        volume = ps(er.volume, eb.volume);
        rumbling = _mm_cmpgt_ps(gr, _mm_set1_ps(1.0f));
    }

    static __m128d wrap(__m128d p) {
        const __m128d two_pi = _mm_set1_pd(TWO_PI);
        return _mm_sub_pd(p, _mm_and_pd(_mm_cmpgt_pd(p, two_pi), two_pi));
    }
    static __m128 select(__m128 mask, __m128 yes, __m128 no) {
        return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
    }

    // The next n samples of (red + blue) x 0.5 into out.
    void run(int n, float* out) {
        constexpr double INV_PI = 0.31830988618379067154;
        const __m128d one = _mm_set1_pd(1.0), half = _mm_set1_pd(0.5);
        for (int k = 0; k < n; ++k) {
            __m128d step = _mm_mul_pd(_mm_add_pd(one, _mm_mul_pd(_mm_set1_pd(0.03), ws)), step_base);

            v[0].rng = v[0].rng * 1664525u + 1013904223u;
            v[1].rng = v[1].rng * 1664525u + 1013904223u;
            __m128i r = _mm_set_epi32(0, 0, static_cast<int32_t>(v[1].rng), static_cast<int32_t>(v[0].rng));
            __m128 noise = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtepi32_pd(r), _mm_set1_pd(4.656613e-10)));

            __m128d saw_d = _mm_add_pd(
                _mm_mul_pd(_mm_set1_pd(0.55), _mm_sub_pd(_mm_mul_pd(phase, _mm_set1_pd(INV_PI)), one)),
                _mm_mul_pd(_mm_set1_pd(0.45), _mm_sub_pd(_mm_mul_pd(sub_phase, _mm_set1_pd(INV_PI)), one)));
            __m128 saw = _mm_cvtpd_ps(saw_d);
            tone_lp = _mm_add_ps(tone_lp, _mm_mul_ps(_mm_sub_ps(saw, tone_lp), _mm_set1_ps(0.18f)));
            __m128 tone = _mm_mul_ps(gt, tone_lp);

            hiss_lp = _mm_add_ps(hiss_lp, _mm_mul_ps(_mm_sub_ps(noise, hiss_lp), kf));
            __m128 hiss = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(one_minus_mb, hiss_lp), _mm_mul_ps(mb, noise)), gh);

            __m128 hitting = _mm_cmpgt_ps(hit_level, _mm_set1_ps(0.001f));
            __m128 hit_next = _mm_add_ps(hit_lp, _mm_mul_ps(_mm_sub_ps(noise, hit_lp), _mm_set1_ps(0.05f)));
            __m128 thump = _mm_and_ps(hitting, _mm_mul_ps(_mm_mul_ps(hit_next, hit_level), _mm_set1_ps(6500.0f)));
            hit_lp = select(hitting, hit_next, hit_lp);
            hit_level = select(hitting, _mm_mul_ps(hit_level, _mm_set1_ps(0.9988f)), hit_level);

            __m128 rumble_next = _mm_add_ps(rumble_lp, _mm_mul_ps(_mm_sub_ps(noise, rumble_lp), _mm_set1_ps(0.04f)));
            __m128 shape = _mm_max_ps(_mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(0.6), rs), _mm_set1_pd(0.4))),
                                      _mm_setzero_ps());
            __m128 rumble_out = _mm_and_ps(rumbling, _mm_mul_ps(_mm_mul_ps(shape, rumble_next), gr));
            rumble_lp = select(rumbling, rumble_next, rumble_lp);
            __m128d rs_next = _mm_add_pd(_mm_mul_pd(rs, rsc), _mm_mul_pd(rc, rss));
            rc = _mm_sub_pd(_mm_mul_pd(rc, rsc), _mm_mul_pd(rs, rss));
            rs = rs_next;

            __m128 o = _mm_mul_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(hiss, tone), thump), rumble_out), volume);
            out[k] = (lane(o, 0) + lane(o, 1)) * 0.5f;

            phase = wrap(_mm_add_pd(phase, step));
            sub_phase = wrap(_mm_add_pd(sub_phase, _mm_mul_pd(step, half)));
            wobble_phase = wrap(_mm_add_pd(wobble_phase, wobble_inc));
            rumble_phase = wrap(_mm_add_pd(rumble_phase, rumble_inc));
            __m128d ws_next = _mm_add_pd(_mm_mul_pd(ws, wsc), _mm_mul_pd(wc, wss));
            wc = _mm_sub_pd(_mm_mul_pd(wc, wsc), _mm_mul_pd(ws, wss));
            ws = ws_next;
        }
    }

    // The voices' state after the buffer.
    void finish(EngineVoice& red, EngineVoice& blue) {
        EngineVoice* out[2] = {&red, &blue};
        for (int i = 0; i < 2; ++i) {
            EngineVoice& o = *out[i];
            o = v[i];
            o.phase = lane(phase, i);
            o.sub_phase = lane(sub_phase, i);
            o.wobble_phase = lane(wobble_phase, i);
            o.rumble_phase = lane(rumble_phase, i);
            o.tone_lp = lane(tone_lp, i);
            o.hiss_lp = lane(hiss_lp, i);
            o.rumble_lp = lane(rumble_lp, i);
            o.hit_lp = lane(hit_lp, i);
            o.hit_level = lane(hit_level, i);
        }
    }
};

#endif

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

bool Audio::open() {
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
    stop_preparing();
    if (device != 0) {
        SDL_CloseAudioDevice(device);
        device = 0;
    }
}

void Audio::prepare_music(const std::vector<std::string>& paths) {
    MusicAhead& a = *ahead_;
    std::lock_guard<std::mutex> lock(a.m);
    if (a.rate != rate) {
        a.tunes.clear();
        a.rate = rate;
    }
    for (const std::string& p : paths)
        if (!a.tunes.count(p) && p != a.decoding &&
            std::find(a.todo.begin(), a.todo.end(), p) == a.todo.end())
            a.todo.push_back(p);
    if (a.todo.empty() || a.running) return;  // nothing new, or the worker takes it up
    if (a.worker.joinable()) a.worker.join();  // done with its last list
    a.stop = false;
    a.running = true;
    a.worker = std::thread([this, &a] {
        std::unique_lock<std::mutex> lock(a.m);
        while (!a.stop && !a.todo.empty()) {
            a.decoding = a.todo.front();
            a.todo.erase(a.todo.begin());
            const std::string path = a.decoding;
            const int r = a.rate;
            lock.unlock();
            std::vector<int16_t> samples = decode_mp3_mono(path, r);
            lock.lock();
            if (r == a.rate) a.tunes[path] = std::move(samples);
            a.decoding.clear();
            a.ready.notify_all();
        }
        a.running = false;
        a.ready.notify_all();
    });
}

bool Audio::take_prepared(const std::string& path, std::vector<int16_t>& out) {
    MusicAhead& a = *ahead_;
    std::unique_lock<std::mutex> lock(a.m);
    if (a.rate != rate) return false;
    // A tune still being decoded ahead is waited for: that is never longer
    // than decoding it here.
    a.ready.wait(lock, [&] {
        return a.tunes.count(path) || (a.decoding != path &&
                                       std::find(a.todo.begin(), a.todo.end(), path) == a.todo.end());
    });
    auto it = a.tunes.find(path);
    if (it == a.tunes.end()) return false;
    out = it->second;  // kept for the next time the tune comes round
    return true;
}

void Audio::stop_preparing() {
    MusicAhead& a = *ahead_;
    {
        std::lock_guard<std::mutex> lock(a.m);
        a.stop = true;
        a.todo.clear();
    }
    if (a.worker.joinable()) a.worker.join();
    std::lock_guard<std::mutex> lock(a.m);
    a.tunes.clear();
}

bool Audio::load_music(const std::string& path) {
    std::vector<int16_t> samples;
    if (!take_prepared(path, samples)) samples = decode_mp3_mono(path, rate);
    bool any = !samples.empty();
    // Said the way the effects say it: a damaged tune would otherwise just
    // be silence with no hint why.
    if (!any) fprintf(stderr, "load_music(%s): no samples\n", path.c_str());
    if (device != 0)
        SDL_LockAudioDevice(device);
    music.swap(samples);
    music_pos = 0;
    if (device != 0)
        SDL_UnlockAudioDevice(device);
    // The old tune is freed here, outside the lock.
    return any;
}

bool Audio::load_sfx(int slot, const std::string& path) {
    if (slot < 0 || slot >= SFX_SLOTS)
        return false;
    // A file already in its slot (every menu visit asks again) is only parked.
    const bool held = !sfx[slot].empty() && sfx_source[slot] == path;
    std::vector<int16_t> samples;
    if (!held) {
        samples = decode_mp3_mono(path, rate);
        if (samples.empty()) {
            fprintf(stderr, "load_sfx[%d](%s): no samples\n", slot, path.c_str());
            return false;
        }
    }
    if (device != 0)
        SDL_LockAudioDevice(device);
    if (!held) {
        sfx[slot].swap(samples);
        sfx_source[slot] = path;
    }
    // Parked at its end: loading never starts playback.
    sfx_pos[slot] = sfx[slot].size();
    if (device != 0)
        SDL_UnlockAudioDevice(device);
    return true;
}

void Audio::callback(void* userdata, Uint8* stream, int len) {
    static_cast<Audio*>(userdata)->mix(reinterpret_cast<int16_t*>(stream), len / 2);
}

void Audio::mix(int16_t* out, int count) {
    const int R = playback_rate(rate);

    // Main-thread parameters, each read once for the whole buffer.
    bool sounding = engines_active && engine_sound_on;
    for (int c = 0; c < 2; ++c) {
        uint32_t serial = car[c].hit_serial.load(std::memory_order_acquire);
        if (serial != voice[c].hit_seen) {
            voice[c].hit_seen = serial;
            voice[c].hit_level = car[c].hit_strength;
        }
    }
#if defined(__SSE2__)
    EnginePair engines(voice[0], voice[1], engine_params(car[0], sounding, R),
                       engine_params(car[1], sounding, R));
#else
    EngineRun red(voice[0], engine_params(car[0], sounding, R));
    EngineRun blue(voice[1], engine_params(car[1], sounding, R));
#endif

    uint32_t bserial = beep_serial.load(std::memory_order_acquire);
    if (bserial != beep_seen) {
        beep_seen = bserial;
        beep_pos = 0;
        beep_phase = 0;
        beep_level = beep_volume;
        beep_len = std::max(1, static_cast<int>(beep_seconds * R));
        beep_step = beep_hz * TWO_PI / R;
    }
    const int q = beep_len / 4;
    const int attack = std::min(q, static_cast<int>(0.005 * R));
    const int release = std::min(q, static_cast<int>(0.02 * R));

    // The slots still playing, with their buffers and volumes held in locals
    // for the buffer (the vectors are only swapped under the device lock).
    struct Playing { int slot; const int16_t* data; uint64_t size, pos; float volume; };
    Playing playing[SFX_SLOTS];
    int n_playing = 0;
    for (int i = 0; i < SFX_SLOTS; ++i) {
        uint32_t serial = sfx_serial[i].load(std::memory_order_acquire);
        if (serial != sfx_seen[i]) {
            sfx_seen[i] = serial;
            sfx_pos[i] = 0;
        }
        float volume = sfx_volume[i];
        if (sfx_pos[i] < sfx[i].size())
            playing[n_playing++] = {i, sfx[i].data(), sfx[i].size(), sfx_pos[i], volume};
    }

    const float music_target = music_on ? music_volume : 0.0f;
    const float slew = music_slew;
    const int16_t* tune = music.data();
    const uint64_t tune_len = music.size();
    float gain = music_gain;
    uint64_t tune_pos = music_pos;

    int bpos = beep_pos;
    const int blen = beep_len;
    const float blevel = beep_level * 9000.0f;
    double bphase = beep_phase;
    Rotor tone;
    if (bpos < blen)
        tone.start(bphase, beep_step);

    // Each voice runs over a short stretch at a time into a local sum: a
    // loop with one voice's state in flight keeps it all in registers.
    // The sum keeps the order (car 0 + car 1) x 0.5 + beep + music + effects.
    constexpr int STRETCH = 256;
    float sum[STRETCH];
    for (int base = 0; base < count; base += STRETCH) {
        const int n = std::min(STRETCH, count - base);
#if defined(__SSE2__)
        engines.run(n, sum);
#else
        red.run(n, [&](int k, float x) { sum[k] = x; });
        blue.run(n, [&](int k, float x) { sum[k] = (sum[k] + x) * 0.5f; });
#endif

        for (int k = 0; k < n && bpos < blen; ++k) {
            float env = bpos < attack ? static_cast<float>(bpos) / attack : 1.0f;
            if (bpos > blen - release)
                env = static_cast<float>(blen - bpos) / release;
            sum[k] += static_cast<float>(tone.s * env * blevel);
            tone.advance();
            bphase = wrap_phase(bphase + beep_step);
            ++bpos;
        }

        if (gain == music_target) {
            // Settled: the gain cannot move, so the tune is added in runs
            // between its loop points.
            if (tune_len == 0 || gain <= 0.0005f) {
                tune_pos = 0;
            } else {
                if (tune_pos >= tune_len)
                    tune_pos = 0;
                for (int k = 0; k < n;) {
                    const int run = static_cast<int>(std::min<uint64_t>(n - k, tune_len - tune_pos));
                    const int16_t* from = tune + tune_pos;
                    for (int i = 0; i < run; ++i)
                        sum[k + i] += from[i] * gain;
                    k += run;
                    tune_pos += run;
                    if (tune_pos >= tune_len)
                        tune_pos = 0;
                }
            }
        } else {
            for (int k = 0; k < n; ++k) {
                gain += (music_target - gain) * slew;
                if (tune_len == 0 || gain <= 0.0005f) {
                    // A tune that has faded out starts again from its beginning.
                    tune_pos = 0;
                    continue;
                }
                if (tune_pos >= tune_len)
                    tune_pos = 0;
                sum[k] += tune[tune_pos] * gain;
                if (++tune_pos >= tune_len)
                    tune_pos = 0;
            }
        }

        if (n_playing > 0) {
            // Slot by slot into their own sum, which then joins the mix:
            // the same additions in the same order as sample by sample.
            float effects[STRETCH] = {};
            for (int j = 0; j < n_playing; ++j) {
                Playing& p = playing[j];
                const int run = static_cast<int>(std::min<uint64_t>(n, p.size - std::min(p.pos, p.size)));
                const int16_t* from = p.data + p.pos;
                for (int k = 0; k < run; ++k)
                    effects[k] += from[k] * p.volume;
                p.pos += run;
            }
            for (int k = 0; k < n; ++k)
                sum[k] += effects[k];
        }

        for (int k = 0; k < n; ++k) {
            float mixed = std::min(32767.0f, std::max(-32768.0f, sum[k]));
            out[base + k] = static_cast<int16_t>(static_cast<int>(mixed));
        }
    }
    for (int j = 0; j < n_playing; ++j)
        sfx_pos[playing[j].slot] = playing[j].pos;
#if defined(__SSE2__)
    engines.finish(voice[0], voice[1]);
#else
    voice[0] = red.v;
    voice[1] = blue.v;
#endif
    beep_pos = bpos;
    beep_phase = bphase;
    music_gain = gain;
    music_pos = tune_pos;
}

std::vector<int16_t> Audio::decode_mp3_mono(const std::string& path, int rate) {
    std::vector<int16_t> samples;
    if (mpg123_init() != MPG123_OK) {
        fprintf(stderr, "mpg123_init failed\n");
        return samples;
    }
    int err = MPG123_OK;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    if (!mh) {
        fprintf(stderr, "mpg123_new failed: %s\n", mpg123_plain_strerror(err));
        mpg123_exit();
        return samples;
    }
    // One output format only; libmpg123 resamples and mixes stereo down.
    mpg123_format_none(mh);
    mpg123_format(mh, rate, MPG123_MONO, MPG123_ENC_SIGNED_16);
    mpg123_param2(mh, MPG123_FORCE_RATE, rate, 0.0);
    // Our own messages name the file; the library's resync notes would only
    // repeat them less clearly.
    mpg123_param2(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);

    // The file is opened by us, and only when it is a regular file: a FIFO
    // in its place would block the decoder for good.
    const int fd = open_regular_fd(path);
    if (fd < 0 || mpg123_open_fd(mh, fd) != MPG123_OK) {
        fprintf(stderr, "mpg123_open(%s) failed: %s\n", path.c_str(),
                fd < 0 ? mpg123_plain_strerror(MPG123_BAD_FILE) : mpg123_strerror(mh));
        if (fd >= 0) ::close(fd);
        mpg123_delete(mh);
        mpg123_exit();
        return samples;
    }

    unsigned char chunk[16384];
    for (;;) {
        size_t done = 0;
        int r = mpg123_read(mh, chunk, sizeof chunk, &done);
        if (done >= 2) {
            size_t n = done / 2;
            size_t old = samples.size();
            samples.resize(old + n);
            memcpy(samples.data() + old, chunk, n * 2);
        }
        if (r == MPG123_DONE)
            break;
        if (r == MPG123_OK || r == MPG123_NEW_FORMAT)
            continue;
        fprintf(stderr, "mpg123_read(%s) error: %s\n", path.c_str(), mpg123_strerror(mh));
        break;
    }
    mpg123_close(mh);
    ::close(fd);
    mpg123_delete(mh);
    mpg123_exit();
    return samples;
}

void Audio::request_beep(float hz, float seconds, float volume) {
    beep_hz = hz;
    beep_seconds = seconds;
    beep_volume = volume;
    beep_serial.fetch_add(1, std::memory_order_release);
}

void Audio::play_sfx(int slot, float volume) {
    if (slot < 0 || slot >= SFX_SLOTS)
        return;
    sfx_volume[slot] = volume;
    sfx_serial[slot].fetch_add(1, std::memory_order_release);
}

void Audio::thump(int c, float strength) {
    if (c < 0 || c > 1)
        return;
    car[c].hit_strength = strength;
    car[c].hit_serial.fetch_add(1, std::memory_order_release);
}

float music_fade_slew(float seconds, int rate) {
    if (seconds <= 0.01f) return MUSIC_SLEW;
    const int r = playback_rate(rate);
    // e^-4.6 is about 1 %: the gain has all but reached its target.
    return 4.6f / (seconds * r);
}

RaceSound race_sound(Audio& audio) {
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
