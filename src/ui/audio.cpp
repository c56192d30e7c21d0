// The mixer: both engine voices, the beep, the music with its fades and the
// effect slots summed into one buffer on the audio thread; the main thread's
// requests that start a sound.
#include "audio.h"

#include <algorithm>

#include "engine_voice.h"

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

    // A new tune, or the old one restarted, plays from its first sample.
    if (music.begin()) music_pos = 0;
    const float music_target = music_on ? music_volume : 0.0f;
    const float slew = music_slew;
    float gain = music_gain;
    uint64_t played = music_pos;
    // A tune that has faded out starts again from its beginning.
    auto faded_out = [&] {
        if (played == 0) return;
        music.rewind();
        played = 0;
    };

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

        // The samples decoded ahead, as far as they go; until the worker has
        // more the music is silent rather than waited for.
        if (gain == music_target) {
            // Settled: the gain cannot move, so the tune is added in runs.
            if (gain <= 0.0005f) {
                faded_out();
            } else {
                for (int k = 0; k < n;) {
                    size_t run = 0;
                    const int16_t* from = music.run(static_cast<size_t>(n - k), &run);
                    if (run == 0) break;
                    for (size_t i = 0; i < run; ++i)
                        sum[k + i] += from[i] * gain;
                    music.consume(run);
                    k += static_cast<int>(run);
                    played += run;
                }
            }
        } else {
            for (int k = 0; k < n; ++k) {
                gain += (music_target - gain) * slew;
                if (gain <= 0.0005f) {
                    faded_out();
                    continue;
                }
                size_t one = 0;
                const int16_t* from = music.run(1, &one);
                if (one == 0) continue;
                sum[k] += *from * gain;
                music.consume(1);
                ++played;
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
    music.end();
    music_gain = gain;
    music_pos = played;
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

