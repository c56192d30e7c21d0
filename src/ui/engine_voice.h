// The engine voice: one car's synthesised engine, tyre hiss, thump and
// ground rumble, sample by sample. The mixer runs both cars' voices side by
// side in SSE2 registers where it can, one car at a time elsewhere; both
// forms do the same arithmetic in the same order, so the samples agree.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "audio.h"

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

inline double wrap_phase(double p) {
    return p > TWO_PI ? p - TWO_PI : p;
}

inline EngineParams engine_params(const EngineInput& in, bool sounding, int rate) {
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
