#include "audio.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// One device buffer with every voice busy: both engines revving, drifting
// on rough ground, a thump, a beep, the music and two effects.
void BM_MixBuffer(benchmark::State& state) {
    auto a = std::make_unique<Audio>();
    a->voice[0].rng = 0xC0FFEE;
    a->voice[1].rng = 0x9EF879A7;
    a->engines_active = true;
    for (EngineInput& c : a->car) {
        c.power = 0.7f;
        c.drifting = 1;
        c.accelerating = 1;
        c.surface = 0.5f;
    }
    a->music.assign(60 * 22050, 1000);
    a->music_on = true;
    a->music_gain = 0.6f;
    a->sfx[0].assign(22050, 500);
    a->sfx[1].assign(22050, -500);
    int16_t out[1024];
    for (auto _ : state) {
        // Re-triggered every buffer so they are all sounding throughout; a
        // trigger is only a store and an atomic increment.
        a->request_beep(880, 0.5f, 1.0f);
        a->play_sfx(0, 1.0f);
        a->play_sfx(1, 1.0f);
        a->thump(0, 1.0f);
        a->mix(out, 1024);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_MixBuffer)->Unit(benchmark::kMicrosecond);

// A minute of 44.1 kHz stereo at 128 kbit/s, made once with sox and lame.
struct Mp3Fixture {
    std::string dir, path;
    Mp3Fixture() {
        char tmpl[] = "/tmp/brumbel-bench-XXXXXX";
        if (!mkdtemp(tmpl))
            return;
        dir = tmpl;
        std::string cmd = "cd '" + dir + "' && sox -n -r 44100 -c 2 m.wav synth 60 sine 300-900 vol 0.5"
                          " && lame --quiet -b 128 m.wav m.mp3 && rm m.wav";
        if (std::system(cmd.c_str()) == 0)
            path = dir + "/m.mp3";
    }
    ~Mp3Fixture() {
        if (!dir.empty())
            std::system(("rm -rf '" + dir + "'").c_str());
    }
};

void BM_DecodeMinuteMp3(benchmark::State& state) {
    static Mp3Fixture mp3;
    if (mp3.path.empty()) {
        state.SkipWithError("sox/lame could not make the test file");
        return;
    }
    size_t samples = 0;
    for (auto _ : state) {
        std::vector<int16_t> s = Audio::decode_mp3_mono(mp3.path, 22050);
        samples = s.size();
        benchmark::DoNotOptimize(s.data());
    }
    state.counters["samples"] = (double)samples;
}
BENCHMARK(BM_DecodeMinuteMp3)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
