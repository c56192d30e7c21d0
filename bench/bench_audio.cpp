#include "audio.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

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

const std::string& minute_mp3() {
    static Mp3Fixture mp3;
    return mp3.path;
}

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
    if (minute_mp3().empty() || !a->load_music(minute_mp3())) {
        state.SkipWithError("sox/lame could not make the test file");
        return;
    }
    a->music_on = true;
    a->music_gain = 0.6f;
    a->sfx[0].assign(22050, 500);
    a->sfx[1].assign(22050, -500);
    int16_t out[1024];
    for (auto _ : state) {
        // The mixer runs far faster than real time here; the worker's
        // decoding is kept out of the figure.
        if (a->music.ready_ahead() < 1024) {
            state.PauseTiming();
            while (a->music.ready_ahead() < 1024) std::this_thread::yield();
            state.ResumeTiming();
        }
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

void BM_DecodeMinuteMp3(benchmark::State& state) {
    const std::string& path = minute_mp3();
    if (path.empty()) {
        state.SkipWithError("sox/lame could not make the test file");
        return;
    }
    size_t samples = 0;
    for (auto _ : state) {
        std::vector<int16_t> s = Audio::decode_mp3_mono(path, 22050);
        samples = s.size();
        benchmark::DoNotOptimize(s.data());
    }
    state.counters["samples"] = (double)samples;
}
BENCHMARK(BM_DecodeMinuteMp3)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

namespace {

// What a frame pays to switch tunes (N, a race start, game over): the file
// opened and its first piece decoded; the rest is the worker's.
void BM_LoadMusic(benchmark::State& state) {
    const std::string& path = minute_mp3();
    auto a = std::make_unique<Audio>();
    if (path.empty()) {
        state.SkipWithError("sox/lame could not make the test file");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(a->load_music(path));
}
BENCHMARK(BM_LoadMusic)->Unit(benchmark::kMicrosecond);

}  // namespace
