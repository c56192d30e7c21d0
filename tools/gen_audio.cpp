// Synthesises the game's music and sound effects and encodes them to MP3
// with the `lame` command.
//
// Each tune is a loop: a chord progression over a number of bars, with
// drums, bass, a pad and a generated melody. Notes that ring past the end of
// the loop are wrapped round to its start, so the tune joins up seamlessly
// when the game loops it. Every file is brought to the same loudness and
// soft-limited below full scale, so nothing clips and the tunes sit at the
// same level.
//
// Usage: gen_audio [--force]   (run from the repository root)

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "gen_common.h"

namespace {

constexpr int RATE = 44100;
constexpr double PI = 3.14159265358979;
constexpr double TAU = 2 * PI;

using Buffer = std::vector<float>;

double midi_hz(double note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// Band-limited step correction for saw and pulse oscillators.
double poly_blep(double t, double dt) {
    if (t < dt) {
        t /= dt;
        return t + t - t * t - 1;
    }
    if (t > 1 - dt) {
        t = (t - 1) / dt;
        return t * t + t + t + 1;
    }
    return 0;
}

struct Noise {
    uint32_t s;
    explicit Noise(uint32_t seed) : s(seed ? seed : 1) {}
    float next() {
        s = s * 1664525u + 1013904223u;
        return static_cast<int32_t>(s) * (1.0f / 2147483648.0f);
    }
};

// Adds v at sample i, wrapping round the loop so tails land at its start.
inline void add_wrapped(Buffer& b, int64_t i, float v) {
    const int64_t n = static_cast<int64_t>(b.size());
    b[static_cast<size_t>(((i % n) + n) % n)] += v;
}

enum class Wave { saw, pulse, triangle, sine, bell, pluck };

struct Voice {
    Wave wave = Wave::saw;
    double attack = 0.005, decay = 0.2, sustain = 0.6, release = 0.15;  // seconds / level
    double cutoff = 2400;   // low-pass, Hz
    double detune = 0;      // cents, for a second oscillator
    double vibrato = 0;     // depth in semitones after the first 150 ms
    double gain = 0.3;
};

// Renders one note into the buffer (wrapping).
void note(Buffer& out, const Voice& v, double start_s, double len_s, double midi, double vel) {
    const double f = midi_hz(midi);
    const int64_t start = static_cast<int64_t>(start_s * RATE);
    const int64_t n = static_cast<int64_t>((len_s + v.release) * RATE);
    const double lp = 1 - std::exp(-TAU * v.cutoff / RATE);
    double ph1 = 0, ph2 = 0.37, y = 0, y2 = 0;
    const double f2 = f * std::pow(2.0, v.detune / 1200.0);
    double pluck_level = 1;
    for (int64_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / RATE;
        double env;
        if (t < v.attack) env = t / v.attack;
        else if (t < v.attack + v.decay) env = 1 - (1 - v.sustain) * (t - v.attack) / v.decay;
        else env = v.sustain;
        if (t > len_s) env *= std::max(0.0, 1 - (t - len_s) / v.release);
        const double vib = v.vibrato > 0 && t > 0.15 ? std::pow(2.0, v.vibrato * std::sin(TAU * 5.5 * t) / 12) : 1;
        const double d1 = f * vib / RATE, d2 = f2 * vib / RATE;
        double s = 0;
        switch (v.wave) {
            case Wave::saw:
                s = (2 * ph1 - 1) - poly_blep(ph1, d1);
                if (v.detune != 0) s = 0.5 * (s + (2 * ph2 - 1) - poly_blep(ph2, d2));
                break;
            case Wave::pulse: {
                const double pw = 0.5 + 0.2 * std::sin(TAU * 0.7 * t);
                double p = (ph1 < pw ? 1 : -1) + poly_blep(ph1, d1);
                double q = ph1 + 1 - pw;
                q -= std::floor(q);
                p -= poly_blep(q, d1);
                s = p;
                break;
            }
            case Wave::triangle:
                s = 1 - 4 * std::fabs(ph1 - 0.5);
                break;
            case Wave::sine:
                s = std::sin(TAU * ph1);
                break;
            case Wave::bell:
                s = std::sin(TAU * ph1) + 0.5 * std::sin(TAU * ph1 * 2.76) * std::exp(-t * 6) +
                    0.25 * std::sin(TAU * ph1 * 5.4) * std::exp(-t * 12);
                env *= std::exp(-t * 2.5);
                break;
            case Wave::pluck:
                s = (2 * ph1 - 1) - poly_blep(ph1, d1);
                pluck_level *= std::exp(-6.0 / RATE);
                env *= pluck_level;
                break;
        }
        ph1 += d1;
        ph1 -= std::floor(ph1);
        ph2 += d2;
        ph2 -= std::floor(ph2);
        // Two poles: a gentle slope that takes the edge off the raw waves.
        y += lp * (s - y);
        y2 += lp * (y - y2);
        add_wrapped(out, start + i, static_cast<float>(y2 * env * vel * v.gain));
    }
}

// ---- drums ------------------------------------------------------------

void kick(Buffer& out, double at, double vel) {
    const int64_t s = static_cast<int64_t>(at * RATE), n = static_cast<int64_t>(0.45 * RATE);
    double ph = 0;
    for (int64_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / RATE;
        const double f = 45 + 110 * std::exp(-t * 30);
        ph += TAU * f / RATE;
        const double click = i < 60 ? (1 - i / 60.0) * 0.4 : 0;
        add_wrapped(out, s + i, static_cast<float>((std::sin(ph) * std::exp(-t * 7) + click) * vel * 0.9));
    }
}

void snare(Buffer& out, double at, double vel, Noise& rng) {
    const int64_t s = static_cast<int64_t>(at * RATE), n = static_cast<int64_t>(0.3 * RATE);
    double ph = 0, hp_prev = 0, hp = 0;
    for (int64_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / RATE;
        ph += TAU * 185 / RATE;
        const double x = rng.next();
        hp = 0.85 * (hp + x - hp_prev);  // high-passed noise: the snares
        hp_prev = x;
        const double v = std::sin(ph) * std::exp(-t * 28) * 0.5 + hp * std::exp(-t * 14) * 0.6;
        add_wrapped(out, s + i, static_cast<float>(v * vel * 0.7));
    }
}

void hat(Buffer& out, double at, double vel, double len, Noise& rng) {
    const int64_t s = static_cast<int64_t>(at * RATE), n = static_cast<int64_t>(len * RATE);
    double prev = 0, hp = 0;
    for (int64_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / RATE;
        const double x = rng.next();
        hp = 0.6 * (hp + x - prev);
        prev = x;
        add_wrapped(out, s + i, static_cast<float>(hp * std::exp(-t * 4 / len) * vel * 0.16));
    }
}

void crash(Buffer& out, double at, double vel, Noise& rng) { hat(out, at, vel * 1.5, 1.1, rng); }

// ---- tunes ------------------------------------------------------------

struct Tune {
    const char* path;
    double bpm;
    int bars;
    int root;                  // MIDI note of the key's tonic (bass octave)
    bool minor;
    std::vector<int> chords;   // scale degrees (0-based), one per bar, repeating
    Wave lead;
    double swing;              // delay of off-beat eighths, fraction of an eighth
    int drum_style;            // 0 steady rock, 1 driving four-on-the-floor, 2 half time
    uint32_t seed;
};

const int MAJOR[7] = {0, 2, 4, 5, 7, 9, 11};
const int MINOR[7] = {0, 2, 3, 5, 7, 8, 10};

int scale_note(const Tune& t, int degree) {
    const int* sc = t.minor ? MINOR : MAJOR;
    const int oct = degree >= 0 ? degree / 7 : -((-degree + 6) / 7);
    const int d = degree - oct * 7;
    return t.root + 12 * oct + sc[d];
}

// One pass of each part over the whole loop.
Buffer render_tune(const Tune& t) {
    const double beat = 60.0 / t.bpm, bar = 4 * beat;
    const size_t total = static_cast<size_t>(std::llround(t.bars * bar * RATE));
    Buffer drums(total), bass(total), pad(total), lead(total);
    Noise noise(t.seed);
    gen::Rng rng(t.seed);
    auto eighth_time = [&](int bar_i, int e) {
        return bar_i * bar + e * beat / 2 + ((e & 1) ? t.swing * beat / 2 : 0);
    };

    const Voice bass_v{Wave::saw, 0.004, 0.15, 0.7, 0.05, 700, 0, 0, 0.42};
    const Voice pad_v{Wave::saw, 0.35, 0.5, 0.7, 0.6, 1300, 9, 0, 0.075};
    Voice lead_v{t.lead, 0.01, 0.12, 0.65, 0.12, 3200, 0, 0.18, 0.2};
    if (t.lead == Wave::bell) lead_v.gain = 0.32, lead_v.release = 0.6;
    if (t.lead == Wave::pluck) lead_v.gain = 0.28, lead_v.cutoff = 4200;
    if (t.lead == Wave::triangle) lead_v.gain = 0.36;

    // A melody of two-bar motifs in an A A B A' plan over eight bars. Notes
    // are scale steps above each bar's chord root, so a repeated motif
    // follows the harmony.
    struct MotifNote {
        int eighth;
        int len;
        int step;
    };
    auto make_motif = [&]() {
        std::vector<MotifNote> m;
        int e = 0, step = 2 * static_cast<int>(rng.uniform() * 3);  // a chord tone
        while (e < 16) {
            const int len = rng.uniform() < 0.55f ? 1 : (rng.uniform() < 0.7f ? 2 : 3);
            if (rng.uniform() < 0.18f && e > 0) {
                e += len;
                continue;  // a rest
            }
            m.push_back({e, std::min(len, 16 - e), step});
            const float r = rng.uniform();
            step += r < 0.35f ? 1 : r < 0.7f ? -1 : r < 0.85f ? 2 : -2;
            step = std::clamp(step, -2, 9);
            // On strong beats pull towards a chord tone.
            if ((e + len) % 4 == 0 && step % 2) step += step > 4 ? -1 : 1;
            e += len;
        }
        return m;
    };
    const auto motif_a = make_motif(), motif_b = make_motif(), motif_c = make_motif();

    const size_t nchords = t.chords.size();
    for (int b = 0; b < t.bars; ++b) {
        const int degree = t.chords[b % nchords];
        const int chord_root = scale_note(t, degree);
        const int section = (b / 8) % 4;  // intro-ish, full, breakdown-ish, full
        const bool light = b < 4;

        // Drums.
        for (int e = 0; e < 8; ++e) {
            const double at = eighth_time(b, e);
            if (t.drum_style == 1) {
                if (e % 2 == 0) kick(drums, at, 1.0);
                if (e == 2 || e == 6) snare(drums, at, 0.8, noise);
                if (e % 2 == 1) hat(drums, at, 0.9, 0.12, noise);
            } else if (t.drum_style == 2) {
                if (e == 0 || (e == 5 && b % 2)) kick(drums, at, 1.0);
                if (e == 4) snare(drums, at, 0.85, noise);
                hat(drums, at, e % 2 ? 0.5 : 0.75, 0.07, noise);
            } else {
                if (e == 0 || e == 4 || (e == 3 && b % 2) || (e == 7 && b % 4 == 3)) kick(drums, at, 1.0);
                if (e == 2 || e == 6) snare(drums, at, 0.8, noise);
                hat(drums, at, e % 2 ? 0.55 : 0.8, 0.06, noise);
            }
            if (!light && t.drum_style != 2 && section % 2 == 1) hat(drums, at + beat / 4, 0.4, 0.04, noise);
        }
        if (b % 8 == 0) crash(drums, eighth_time(b, 0), 0.8, noise);
        if (b % 8 == 7) {  // a fill into the next phrase
            for (int s = 0; s < 4; ++s) snare(drums, eighth_time(b, 6) + s * beat / 4, 0.5 + 0.15 * s, noise);
        }

        // Bass: chord root in eighths, with an octave jump and a passing note.
        for (int e = 0; e < 8; ++e) {
            int n = chord_root - 12;
            if (e == 3 || e == 7) n += 12;
            if (e == 6 && b % 2) n = scale_note(t, degree + 4) - 12;
            note(bass, bass_v, eighth_time(b, e), beat / 2 * 0.8, n, e % 2 ? 0.8 : 1.0);
        }

        // Pad: the chord's triad held through the bar.
        if (section != 0 || !light)
            for (int k = 0; k < 3; ++k)
                note(pad, pad_v, b * bar, bar * 0.95, scale_note(t, degree + 2 * k) + 12, 1.0);

        // Melody, from bar 4 on, resting in a breakdown bar now and then.
        if (b >= 4 && !(section == 2 && b % 8 >= 4)) {
            const int pos = (b / 2) % 4;  // which two-bar slot of the eight-bar plan
            const auto& m = pos == 2 ? motif_b : (pos == 3 && (b / 8) % 2 ? motif_c : motif_a);
            const int half = b % 2;
            for (const MotifNote& mn : m) {
                if (mn.eighth / 8 != half) continue;
                const int e = mn.eighth % 8;
                const int pitch = scale_note(t, degree + mn.step) + 24;
                note(lead, lead_v, eighth_time(b, e), mn.len * beat / 2 * 0.92, pitch, 0.9);
            }
        }
    }

    // A dotted-eighth echo on the melody, run twice round the loop so the
    // echoes of the end feed into the start.
    {
        const size_t d = static_cast<size_t>(0.75 * beat * RATE);
        Buffer wet(total, 0);
        for (int pass = 0; pass < 2; ++pass)
            for (size_t i = 0; i < total; ++i) {
                const size_t j = (i + total - d) % total;
                wet[i] = lead[j] * 0.35f + wet[j] * 0.35f;
            }
        for (size_t i = 0; i < total; ++i) lead[i] += wet[i];
    }
    Buffer mix(total);
    for (size_t i = 0; i < total; ++i) mix[i] = drums[i] * 0.65f + bass[i] + pad[i] + lead[i];
    return mix;
}

const std::vector<Tune> TUNES = {
    // The menu tune: relaxed, major, half-time drums.
    {"music/Windmere -- game 1.mp3", 96, 32, 50, false, {0, 4, 5, 3, 0, 4, 3, 4}, Wave::bell, 0.2, 2, 11},
    // Race tunes: quicker, each in its own key and feel.
    {"music/Windmere -- game 2.mp3", 140, 48, 45, true, {0, 5, 2, 6, 0, 5, 3, 4}, Wave::pulse, 0.0, 0, 22},
    {"music/Quenmoor.mp3", 128, 40, 40, true, {0, 0, 5, 5, 3, 3, 4, 4}, Wave::saw, 0.0, 1, 33},
    {"music/Ostrawick.mp3", 152, 48, 43, false, {0, 3, 4, 0, 5, 3, 1, 4}, Wave::pluck, 0.0, 0, 44},
    {"music/Harlbeck.mp3", 116, 36, 42, true, {0, 6, 5, 6, 0, 6, 3, 4}, Wave::triangle, 0.33, 1, 55},
    // Game over: slow and warm.
    {"music/Tallowby 2.mp3", 84, 20, 48, false, {0, 5, 3, 4}, Wave::bell, 0.15, 2, 66},
};

// ---- sound effects ----------------------------------------------------

Buffer sfx_door() {
    Buffer b(static_cast<size_t>(0.9 * RATE));
    Noise rng(5);
    double lp = 0, ph = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        const double t = static_cast<double>(i) / RATE;
        // The slam: a low body thud with muffled noise.
        lp += 0.08 * (rng.next() - lp);
        ph += TAU * (62 + 40 * std::exp(-t * 25)) / RATE;
        double v = (std::sin(ph) * 0.9 + lp * 2.2) * std::exp(-t * 11);
        // The latch clicking home a moment later.
        const double tc = t - 0.045;
        if (tc > 0) v += rng.next() * 0.6 * std::exp(-tc * 160) + std::sin(TAU * 2300 * tc) * 0.15 * std::exp(-tc * 90);
        b[i] = static_cast<float>(v);
    }
    return b;
}

Buffer sfx_engine() {
    const double len = 3.2;
    Buffer b(static_cast<size_t>(len * RATE));
    Noise rng(7);
    double ph = 0, lp = 0, nlp = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        const double t = static_cast<double>(i) / RATE;
        double v = 0;
        if (t < 0.7) {
            // The starter motor: a whirring, chopped by compression strokes.
            const double chop = 0.5 + 0.5 * std::sin(TAU * 11 * t);
            nlp += 0.3 * (rng.next() - nlp);
            v = (std::sin(TAU * 260 * t) * 0.3 + nlp * 0.8) * chop * 0.7;
        }
        if (t > 0.6) {
            // It catches: a rev up and back down to idle.
            const double u = t - 0.6;
            const double rpm = 38 + 95 * std::exp(-std::pow((u - 0.5) / 0.35, 2)) + 8 * std::sin(TAU * 3 * u) * std::exp(-u);
            ph += TAU * rpm / RATE;
            const double saw = 2 * (ph / TAU - std::floor(ph / TAU)) - 1;
            const double firing = std::pow(0.5 + 0.5 * std::sin(ph * 0.5), 3);
            lp += 0.12 * (saw * 0.6 + firing * 0.8 + rng.next() * 0.15 - lp);
            double env = std::min(1.0, u / 0.05);
            if (t > len - 0.6) env *= (len - t) / 0.6;
            v += lp * env * 1.2;
        }
        b[i] = static_cast<float>(v);
    }
    return b;
}

Buffer sfx_good_result() {
    const double len = 2.2;
    Buffer b(static_cast<size_t>(len * RATE));
    const Voice bell{Wave::bell, 0.003, 0.1, 0.9, 0.5, 6000, 0, 0, 0.35};
    const int notes[] = {72, 76, 79, 84};
    for (int k = 0; k < 4; ++k) note(b, bell, 0.11 * k, k == 3 ? 1.2 : 0.35, notes[k], 1.0);
    const Voice pad{Wave::saw, 0.02, 0.3, 0.5, 0.5, 2500, 8, 0, 0.12};
    for (int n : {60, 64, 67}) note(b, pad, 0.33, 1.2, n, 1.0);
    // The ring-out would wrap into the start; keep it inside the clip.
    for (size_t i = 0; i < b.size(); ++i) {
        const double t = static_cast<double>(i) / RATE;
        if (t > len - 0.3) b[i] *= static_cast<float>((len - t) / 0.3);
    }
    return b;
}

Buffer sfx_crowd() {
    const double len = 8.5;
    Buffer b(static_cast<size_t>(len * RATE), 0);
    Noise rng(9);
    gen::Rng r(99);
    // Many voices: band-limited noise whose loudness swells and falls.
    for (int v = 0; v < 40; ++v) {
        const double centre = r.range(350, 2200), rate = r.range(0.5, 2.2), phase = r.range(0, 6.28);
        const double a1 = 1 - std::exp(-TAU * centre * 1.3 / RATE), a2 = 1 - std::exp(-TAU * centre * 0.6 / RATE);
        double l1 = 0, l2 = 0;
        for (size_t i = 0; i < b.size(); ++i) {
            const double t = static_cast<double>(i) / RATE;
            const double x = rng.next();
            l1 += a1 * (x - l1);
            l2 += a2 * (x - l2);
            const double swell = std::pow(0.5 + 0.5 * std::sin(TAU * rate * t + phase), 2);
            b[i] += static_cast<float>((l1 - l2) * swell * 0.2);
        }
    }
    // Whoops and cheers: short gliding tones.
    for (int k = 0; k < 30; ++k) {
        const double at = r.range(0.1, len - 1.5), f0 = r.range(300, 700), dur = r.range(0.3, 0.8);
        const int64_t s = static_cast<int64_t>(at * RATE);
        double ph = 0;
        for (int64_t i = 0; i < static_cast<int64_t>(dur * RATE); ++i) {
            const double t = static_cast<double>(i) / RATE;
            ph += TAU * f0 * (1 + 0.5 * std::sin(PI * t / dur)) / RATE;
            const double env = std::sin(PI * t / dur);
            b[static_cast<size_t>(s + i)] += static_cast<float>((std::sin(ph) + 0.3 * std::sin(2 * ph)) * env * 0.06);
        }
    }
    for (size_t i = 0; i < b.size(); ++i) {
        const double t = static_cast<double>(i) / RATE;
        double env = std::min(1.0, t / 0.4);
        if (t > len - 2) env *= (len - t) / 2;
        b[i] *= static_cast<float>(env);
    }
    return b;
}

Buffer sfx_finale() {
    // A short electro fanfare: four bars at 128 bpm, then a held chord.
    const double beat = 60.0 / 128, bar = 4 * beat;
    const double len = 4 * bar + 2.5;
    Buffer b(static_cast<size_t>(len * RATE), 0);
    Noise noise(13);
    const Voice arp{Wave::saw, 0.003, 0.08, 0.4, 0.08, 3800, 12, 0, 0.16};
    const Voice bass{Wave::saw, 0.004, 0.1, 0.8, 0.05, 600, 0, 0, 0.4};
    const Voice chord{Wave::saw, 0.01, 1.0, 0.5, 1.2, 2600, 10, 0, 0.12};
    const int roots[4] = {57, 53, 55, 52};  // A minor - F - G - E
    for (int k = 0; k < 4; ++k) {
        for (int e = 0; e < 8; ++e) {
            const double at = k * bar + e * beat / 2;
            if (e % 2 == 0) kick(b, at, 0.9);
            if (e == 2 || e == 6) snare(b, at, 0.7, noise);
            hat(b, at + beat / 4, 0.6, 0.05, noise);
            note(b, bass, at, beat / 2 * 0.8, roots[k] - 24 + (e % 2 ? 12 : 0), 1.0);
        }
        const int triad[4] = {0, 3 + (k == 3), 7, 12};
        for (int s = 0; s < 16; ++s)
            note(b, arp, k * bar + s * beat / 4, beat / 4 * 0.9, roots[k] + 12 + triad[s % 4], 0.9);
    }
    const double end = 4 * bar;
    kick(b, end, 1.0);
    crash(b, end, 1.0, noise);
    for (int n : {57, 61, 64, 69}) note(b, chord, end, 1.2, n, 1.0);
    for (size_t i = 0; i < b.size(); ++i) {
        const double t = static_cast<double>(i) / RATE;
        if (t > len - 0.8) b[i] *= static_cast<float>((len - t) / 0.8);
    }
    return b;
}

struct Effect {
    const char* path;
    std::function<Buffer()> make;
};

const std::vector<Effect> EFFECTS = {
    {"sounds/lumbrook-car-door-shut-297266.mp3", sfx_door},
    {"sounds/fernhall-car-engine-372477.mp3", sfx_engine},
    {"sounds/tidewell-goodresult-82807.mp3", sfx_good_result},
    {"sounds/quillmoor-crowd-cheering-314920.mp3", sfx_crowd},
    {"sounds/ashvale-exhilarating-electro-153282.mp3", sfx_finale},
};

// ---- output -----------------------------------------------------------

// Scales to a common loudness, then bends peaks under 0.9 of full scale
// with a soft knee so neither the mix nor the encoded file clips.
void master(Buffer& b, double target_rms) {
    double sum = 0;
    for (float v : b) sum += static_cast<double>(v) * v;
    const double rms = std::sqrt(sum / std::max<size_t>(1, b.size()));
    const float g = rms > 0 ? static_cast<float>(target_rms / rms) : 1.0f;
    const float knee = 0.6f, room = 0.3f;
    for (float& v : b) {
        const float x = v * g, a = std::fabs(x);
        v = a <= knee ? x : std::copysign(knee + room * std::tanh((a - knee) / room), x);
    }
}

bool write_wav(const std::string& path, const Buffer& b) {
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t bytes = static_cast<uint32_t>(b.size() * 2);
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16), u16(1), u16(1), u32(RATE), u32(RATE * 2), u16(2), u16(16);
    out.write("data", 4);
    u32(bytes);
    for (float v : b) {
        const auto s = static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767));
        u16(static_cast<uint16_t>(s));
    }
    return static_cast<bool>(out);
}

// The target path is one of our own fixed names; it is still quoted for
// the shell, with any single quote escaped.
std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool encode(const Buffer& b, const std::string& mp3, const std::string& tmp_dir) {
    std::string wav = tmp_dir + "/" + std::filesystem::path(mp3).filename().string() + ".wav";
    if (!write_wav(wav, b)) {
        std::fprintf(stderr, "gen_audio: cannot write %s\n", wav.c_str());
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(mp3).parent_path(), ec);
    const std::string partial = mp3 + ".part";
    const std::string cmd = "lame --quiet --noreplaygain -m m -b 128 " + shell_quote(wav) + " " + shell_quote(partial);
    const int rc = std::system(cmd.c_str());
    std::filesystem::remove(wav, ec);
    if (rc != 0) {
        std::fprintf(stderr, "gen_audio: lame failed for %s (status %d)\n", mp3.c_str(), rc);
        std::filesystem::remove(partial, ec);
        return false;
    }
    // Renamed into place only when complete, so a half-written file never
    // looks up to date.
    std::filesystem::rename(partial, mp3, ec);
    if (ec) {
        std::fprintf(stderr, "gen_audio: cannot rename %s: %s\n", partial.c_str(), ec.message().c_str());
        return false;
    }
    std::printf("gen_audio: %s (%.1f s)\n", mp3.c_str(), static_cast<double>(b.size()) / RATE);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool force = gen::has_flag(argc, argv, "--force");
    const std::string self = gen::self_path(argv[0]);
    if (std::system("lame --version >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "gen_audio: the lame command is not available\n");
        return 1;
    }
    std::error_code ec;
    const std::string tmp_dir =
        (std::filesystem::temp_directory_path() / ("brumbel-gen-audio-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(tmp_dir, ec);

    // Every file in its own thread: synthesis and encoding share nothing.
    std::vector<std::function<bool()>> jobs;
    constexpr double MUSIC_RMS = 0.16, SFX_RMS = 0.16;
    for (const Tune& t : TUNES)
        if (force || !gen::up_to_date(t.path, {self}))
            jobs.push_back([&t, &tmp_dir] {
                Buffer b = render_tune(t);
                master(b, MUSIC_RMS);
                return encode(b, t.path, tmp_dir);
            });
    for (const Effect& e : EFFECTS)
        if (force || !gen::up_to_date(e.path, {self}))
            jobs.push_back([&e, &tmp_dir] {
                Buffer b = e.make();
                master(b, SFX_RMS);
                return encode(b, e.path, tmp_dir);
            });
    std::vector<char> ok(jobs.size(), 0);
    std::vector<std::thread> threads;
    for (size_t k = 0; k < jobs.size(); ++k) threads.emplace_back([&, k] { ok[k] = jobs[k](); });
    for (auto& th : threads) th.join();
    std::filesystem::remove_all(tmp_dir, ec);
    return std::count(ok.begin(), ok.end(), 0) ? 1 : 0;
}
