// The engine voice in its two forms: the mixer runs both cars side by side
// in SSE2 registers (EnginePair) where it can, one car at a time elsewhere
// (EngineRun). Both must make the same samples, bit for bit, and leave the
// voices in the same state, so that a change made to one copy only fails
// here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "audio.h"
#include "engine_voice.h"

namespace {

// What the mixer hands the voice for one car, drawn at random: any power,
// hiss on or off, the rumble on or off, a thump now and then.
struct CarCase {
    float power, surface, volume;
    bool drifting, accelerating, sounding;
    EngineVoice voice;

    EngineParams params(int rate) const {
        EngineInput in;
        in.power = power;
        in.drifting = drifting;
        in.accelerating = accelerating;
        in.surface = surface;
        in.volume = volume;
        return engine_params(in, sounding, rate);
    }
};

CarCase random_car(std::mt19937& rng, uint32_t seed) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<double> phase(0.0, TWO_PI);
    CarCase c;
    c.power = unit(rng) * 2.0f - 1.0f;
    c.drifting = unit(rng) < 0.5f;
    c.accelerating = unit(rng) < 0.5f;
    c.surface = unit(rng) < 0.4f ? 0.0f : unit(rng);  // no rumble on plain road
    c.volume = unit(rng);
    c.sounding = unit(rng) < 0.85f;
    c.voice.phase = phase(rng);
    c.voice.sub_phase = phase(rng);
    c.voice.wobble_phase = phase(rng);
    c.voice.rumble_phase = phase(rng);
    c.voice.tone_lp = unit(rng) - 0.5f;
    c.voice.hiss_lp = unit(rng) - 0.5f;
    c.voice.rumble_lp = unit(rng) - 0.5f;
    c.voice.hit_lp = unit(rng) - 0.5f;
    c.voice.rng = seed;
    c.voice.hit_level = unit(rng) < 0.5f ? unit(rng) : 0.0f;
    return c;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expect_same_voice(const EngineVoice& a, const EngineVoice& b, const char* who) {
    EXPECT_TRUE(same_bits(a.phase, b.phase)) << who;
    EXPECT_TRUE(same_bits(a.sub_phase, b.sub_phase)) << who;
    EXPECT_TRUE(same_bits(a.wobble_phase, b.wobble_phase)) << who;
    EXPECT_TRUE(same_bits(a.rumble_phase, b.rumble_phase)) << who;
    EXPECT_TRUE(same_bits(a.tone_lp, b.tone_lp)) << who;
    EXPECT_TRUE(same_bits(a.hiss_lp, b.hiss_lp)) << who;
    EXPECT_TRUE(same_bits(a.rumble_lp, b.rumble_lp)) << who;
    EXPECT_TRUE(same_bits(a.hit_lp, b.hit_lp)) << who;
    EXPECT_TRUE(same_bits(a.hit_level, b.hit_level)) << who;
    EXPECT_EQ(a.rng, b.rng) << who;
}

}  // namespace

#if defined(__SSE2__)
TEST(EngineVoice, ScalarAndSse2VoicesMakeTheSameSamples) {
    std::mt19937 rng(2024);
    // Buffer lengths of one sample, odd ones, the mixer's stretch and more;
    // at 22050 and 44100 Hz. Several buffers in a row carry the state over.
    const int lengths[] = {1, 3, 17, 256, 1000};
    const int rates[] = {22050, 44100};
    int compared = 0, sounding = 0;
    for (int round = 0; round < 40; ++round) {
        const CarCase red = random_car(rng, NOISE_SEED_RED + round);
        const CarCase blue = random_car(rng, NOISE_SEED_BLUE + round);
        const int rate = rates[round % 2];
        EngineVoice scalar[2] = {red.voice, blue.voice};
        EngineVoice paired[2] = {red.voice, blue.voice};
        for (int n : lengths) {
            const EngineParams er = red.params(rate);
            const EngineParams eb = blue.params(rate);

            std::vector<float> sum(n), out(n);
            EngineRun r(scalar[0], er), b(scalar[1], eb);
            r.run(n, [&](int k, float x) { sum[k] = x; });
            b.run(n, [&](int k, float x) { sum[k] = (sum[k] + x) * 0.5f; });
            scalar[0] = r.v;
            scalar[1] = b.v;

            EnginePair pair(paired[0], paired[1], er, eb);
            pair.run(n, out.data());
            pair.finish(paired[0], paired[1]);

            for (int k = 0; k < n; ++k)
                ASSERT_TRUE(same_bits(sum[k], out[k]))
                    << "round " << round << ", buffer of " << n << ", sample " << k << ": "
                    << sum[k] << " vs " << out[k];
            for (float x : out) sounding += x != 0.0f;
            expect_same_voice(scalar[0], paired[0], "red");
            expect_same_voice(scalar[1], paired[1], "blue");
            compared += n;
            // A new hit for the next buffer, as the mixer takes one up.
            if (round % 3 == 0) scalar[0].hit_level = paired[0].hit_level = 0.8f;
        }
    }
    EXPECT_EQ(compared, 40 * (1 + 3 + 17 + 256 + 1000));
    // Not two voices that say nothing: most of the samples are sound.
    EXPECT_GT(sounding, compared / 2);
}
#endif
