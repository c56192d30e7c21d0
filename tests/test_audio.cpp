#include "audio.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int R = 22050;

std::vector<int16_t> run_mix(Audio& a, int count) {
    std::vector<int16_t> out(count);
    // Feed in device-sized buffers: triggers are taken once per buffer.
    for (int pos = 0; pos < count; pos += 1024)
        a.mix(out.data() + pos, std::min(1024, count - pos));
    return out;
}

// Amplitude of one frequency in the signal (single-bin DFT).
double magnitude_at(const int16_t* s, size_t n, double hz, int rate) {
    double re = 0, im = 0;
    for (size_t i = 0; i < n; ++i) {
        double w = 2 * M_PI * hz * i / rate;
        re += s[i] * std::cos(w);
        im += s[i] * std::sin(w);
    }
    return 2 * std::hypot(re, im) / n;
}

double magnitude_at(const std::vector<int16_t>& s, double hz, int rate) {
    return magnitude_at(s.data(), s.size(), hz, rate);
}

// Energy within +-10 % of a frequency, over whole-hertz bins of a one-second
// signal: the engine's pitch wobble spreads each partial over a few hertz.
double band_energy(const std::vector<int16_t>& s, double hz, int rate) {
    double e = 0;
    for (int f = (int)std::lround(hz * 0.9); f <= (int)std::lround(hz * 1.1); ++f)
        e += std::pow(magnitude_at(s, f, rate), 2);
    return e;
}

int peak(const std::vector<int16_t>& s) {
    int p = 0;
    for (int16_t v : s)
        p = std::max(p, std::abs((int)v));
    return p;
}

bool all_zero(const std::vector<int16_t>& s) {
    for (int16_t v : s)
        if (v != 0)
            return false;
    return true;
}

// A car doing everything that makes noise: full power, drifting on the
// accelerator, on rough ground.
void loud_car(EngineInput& c) {
    c.power = 1.0f;
    c.drifting = 1;
    c.accelerating = 1;
    c.surface = 1.0f;
}

TEST(AudioMix, EnginesSilentUnlessActiveAndSoundOn) {
    struct Case { bool active, sound_on, expect_silent; };
    const Case cases[] = {{false, true, true}, {true, false, true}, {false, false, true},
                          {true, true, false}};
    for (const Case& c : cases) {
        auto a = std::make_unique<Audio>();
        loud_car(a->car[0]);
        loud_car(a->car[1]);
        a->engines_active = c.active;
        a->engine_sound_on = c.sound_on;
        EXPECT_EQ(all_zero(run_mix(*a, 4096)), c.expect_silent)
            << "active=" << c.active << " sound_on=" << c.sound_on;
    }
}

TEST(AudioMix, EngineToneFollowsPowerMagnitude) {
    // Only car 0 is heard; the output is half its voice.
    struct Case { float power, volume, f0, gain; };  // gain: tone gain x volume
    const Case cases[] = {
        {0.0f, 1.0f, 45.0f, 950.0f},    // idle
        {0.5f, 1.0f, 105.0f, 2137.5f},  // (0.25 v + 0.1) x 9500
        {-0.5f, 1.0f, 105.0f, 2137.5f}, // reverse: only the magnitude counts
        {0.0f, 0.5f, 45.0f, 475.0f},    // half volume, as in the race loop's fade
    };
    for (const Case& c : cases) {
        auto a = std::make_unique<Audio>();
        a->engines_active = true;
        a->car[0].power = c.power;
        a->car[0].volume = c.volume;
        a->car[1].volume = 0;
        run_mix(*a, 2048);  // let the tone filter settle
        std::vector<int16_t> s = run_mix(*a, R);
        // The sub-octave saw and the harmonics are weaker than the base.
        double at_f0 = band_energy(s, c.f0, R);
        EXPECT_GT(at_f0, 2 * band_energy(s, c.f0 / 2, R)) << c.power;
        EXPECT_GT(at_f0, 2 * band_energy(s, c.f0 * 2, R)) << c.power;
        EXPECT_GT(at_f0, 2 * band_energy(s, c.f0 * 1.5, R)) << c.power;
        double expected_peak = 0.5 * c.gain;
        EXPECT_LE(peak(s), expected_peak + 1) << c.power;
        EXPECT_GT(peak(s), expected_peak * 0.9) << c.power;
    }
}

TEST(AudioMix, HissOnlyWhileDrifting) {
    // Two cars with different noise seeds: without hiss their outputs are the
    // same pure tone, with hiss the noise makes them differ.
    for (int drifting = 0; drifting <= 1; ++drifting) {
        std::vector<int16_t> out[2];
        for (int seed = 0; seed < 2; ++seed) {
            auto a = std::make_unique<Audio>();
            a->engines_active = true;
            a->car[0].power = 0.5f;
            a->car[0].drifting = (uint8_t)drifting;
            a->car[1].volume = 0;
            a->voice[0].rng = seed ? 0x9EF879A7u : 0xC0FFEEu;
            out[seed] = run_mix(*a, 4096);
        }
        EXPECT_EQ(out[0] == out[1], drifting == 0) << "drifting=" << drifting;
    }
}

TEST(AudioMix, ThumpDecaysAndOnlyCarsZeroAndOneTakeIt) {
    auto a = std::make_unique<Audio>();
    a->voice[0].rng = 0xC0FFEE;
    a->thump(0, 1.0f);
    a->thump(2, 1.0f);
    a->thump(-1, 1.0f);
    EXPECT_EQ(a->car[0].hit_serial.load(), 1u);
    EXPECT_EQ(a->car[1].hit_serial.load(), 0u);
    std::vector<int16_t> s = run_mix(*a, 8192);
    EXPECT_GT(peak(std::vector<int16_t>(s.begin(), s.begin() + 2000)), 50);
    // 0.9988 per sample falls below 0.001 after about 5750 samples.
    EXPECT_TRUE(all_zero(std::vector<int16_t>(s.begin() + 5800, s.end())));
    EXPECT_FALSE(all_zero(std::vector<int16_t>(s.begin() + 5000, s.begin() + 5700)));
}

TEST(AudioMix, BeepLengthAttackAndRelease) {
    auto a = std::make_unique<Audio>();
    // A quarter of the sample rate: the phase steps by pi/2, so every odd
    // sample sits on a crest and shows the envelope directly.
    a->request_beep(R / 4.0f, 0.2f, 1.0f);
    std::vector<int16_t> s = run_mix(*a, 5120);
    EXPECT_EQ(a->beep_len, 4410);
    auto env_at = [&](int i) { return std::abs((int)s[i]) / 9000.0; };
    EXPECT_EQ(s[0], 0);
    EXPECT_NEAR(env_at(1), 1.0 / 110, 1e-3);      // attack of 110 samples
    EXPECT_NEAR(env_at(109), 109.0 / 110, 1e-3);
    EXPECT_EQ(std::abs((int)s[113]), 9000);
    EXPECT_EQ(std::abs((int)s[3969]), 9000);        // release starts after 4410 - 441
    EXPECT_NEAR(env_at(3973), 437.0 / 441, 1e-3);
    EXPECT_NEAR(env_at(4409), 1.0 / 441, 1e-3);
    EXPECT_NE(s[4409], 0);
    EXPECT_TRUE(all_zero(std::vector<int16_t>(s.begin() + 4410, s.end())));

    // A second request restarts the voice with its own parameters.
    a->request_beep(R / 4.0f, 0.01f, 0.5f);
    std::vector<int16_t> t = run_mix(*a, 1024);
    EXPECT_EQ(a->beep_len, 220);
    EXPECT_EQ(std::abs((int)t[113]), 4500);
    EXPECT_TRUE(all_zero(std::vector<int16_t>(t.begin() + 220, t.end())));
}

TEST(AudioMix, EffectSlotTriggeredTwiceInOneBufferPlaysOnceFromStart) {
    auto a = std::make_unique<Audio>();
    for (int i = 1; i <= 3000; ++i)
        a->sfx[3].push_back((int16_t)i);
    a->sfx_pos[3] = a->sfx[3].size();
    a->play_sfx(3, 1.0f);
    a->play_sfx(3, 1.0f);
    std::vector<int16_t> s = run_mix(*a, 1024);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(s[i], i + 1) << i;
    // Retriggered mid-sound it starts over; at the end it falls silent.
    run_mix(*a, 1024);
    a->play_sfx(3, 0.5f);
    s = run_mix(*a, 4096);
    EXPECT_EQ(s[0], 0);  // 1 x 0.5 truncates to 0
    EXPECT_EQ(s[9], 5);
    EXPECT_EQ(s[2999], 1500);
    EXPECT_TRUE(all_zero(std::vector<int16_t>(s.begin() + 3000, s.end())));
    // Slots outside 0..7 are ignored.
    a->play_sfx(8, 1.0f);
    a->play_sfx(-1, 1.0f);
    EXPECT_TRUE(all_zero(run_mix(*a, 1024)));
}

TEST(AudioMix, OutputClampsToSixteenBits) {
    struct Case { int16_t a, b, expect; };
    const Case cases[] = {{30000, 30000, 32767}, {-30000, -30000, -32768},
                          {20000, 12767, 32767}, {-20000, -12768, -32768}, {1000, -3000, -2000}};
    for (const Case& c : cases) {
        auto a = std::make_unique<Audio>();
        a->sfx[5].assign(10, c.a);
        a->sfx[6].assign(10, c.b);
        a->play_sfx(5, 1.0f);
        a->play_sfx(6, 1.0f);
        std::vector<int16_t> s = run_mix(*a, 10);
        EXPECT_EQ(s[0], c.expect) << c.a << " + " << c.b;
    }
}

// --- decoding -----------------------------------------------------------

// A stereo 44.1 kHz sine made with sox and encoded with lame.
bool make_mp3(const std::string& dir, const std::string& name, double seconds, int hz) {
    std::string wav = dir + "/" + name + ".wav";
    std::string cmd = "sox -n -r 44100 -c 2 '" + wav + "' synth " + std::to_string(seconds) +
                      " sine " + std::to_string(hz) + " vol 0.5 && lame --quiet -b 128 '" + wav +
                      "' '" + dir + "/" + name + ".mp3'";
    return std::system(cmd.c_str()) == 0;
}

class AudioDecode : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir("brumbel-audio");
        ok = !dir->path.empty() && make_mp3(dir->path.string(), "sine", 2.0, 440) &&
             make_mp3(dir->path.string(), "low", 1.0, 220);
        std::ofstream(dir->file("notes.mp3")) << "these are not the samples you want\n";
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static std::string file(const char* name) { return dir->file(name); }
    static TempDir* dir;
    static bool ok;
};
TempDir* AudioDecode::dir = nullptr;
bool AudioDecode::ok = false;

TEST_F(AudioDecode, SampleCountAndPitchAtForcedRate) {
    ASSERT_TRUE(ok) << "sox/lame could not make the test file";
    for (int rate : {22050, 44100, 11025}) {
        std::vector<int16_t> s = Audio::decode_mp3_mono(file("sine.mp3"), rate);
        // The encoder's delay and frame padding: at most two frames.
        double expected = 2.0 * rate;
        double slack = 2 * 1152.0 * rate / 44100;
        EXPECT_NEAR((double)s.size(), expected, slack) << rate;
        ASSERT_GT(s.size(), (size_t)rate) << rate;
        std::vector<int16_t> mid(s.begin() + rate / 2, s.begin() + rate);
        double at440 = magnitude_at(mid, 440, rate);
        // Half full scale in both channels stays half full scale in mono.
        EXPECT_GT(at440, 14000) << rate;
        EXPECT_LT(at440, 17000) << rate;
        EXPECT_GT(at440, 10 * magnitude_at(mid, 880, rate)) << rate;
    }
}

TEST_F(AudioDecode, FailuresGiveEmptyResultAndMessage) {
    ASSERT_TRUE(ok);
    struct Case { const char* name; const char* message; };
    // A file that is not MP3 opens fine and simply yields nothing; the
    // loader reports it.
    const Case cases[] = {{"missing.mp3", "mpg123_open(%s) failed: "},
                          {"notes.mp3", "load_sfx[1](%s): no samples\n"}};
    for (const Case& c : cases) {
        auto a = std::make_unique<Audio>();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(Audio::decode_mp3_mono(file(c.name), R).empty()) << c.name;
        EXPECT_FALSE(a->load_sfx(1, file(c.name))) << c.name;
        std::string err = testing::internal::GetCapturedStderr();
        std::string expect = c.message;
        expect.replace(expect.find("%s"), 2, file(c.name));
        EXPECT_NE(err.find(expect), std::string::npos) << c.name << ": " << err;
    }
}

TEST_F(AudioDecode, LoadingTheSameSfxAgainOnlyParksIt) {
    // Every menu visit asks for its effects again: the samples stay, a
    // playing one stops as a fresh load would leave it.
    ASSERT_TRUE(ok);
    auto a = std::make_unique<Audio>();
    ASSERT_TRUE(a->load_sfx(2, file("sine.mp3")));
    const int16_t* samples = a->sfx[2].data();
    a->play_sfx(2, 1.0f);
    run_mix(*a, 2048);
    ASSERT_LT(a->sfx_pos[2], a->sfx[2].size());
    EXPECT_TRUE(a->load_sfx(2, file("sine.mp3")));
    EXPECT_EQ(a->sfx[2].data(), samples);
    EXPECT_EQ(a->sfx_pos[2], a->sfx[2].size());
    EXPECT_TRUE(all_zero(run_mix(*a, 2048)));
}

TEST_F(AudioDecode, LoadSfxKeepsSlotOnFailureAndNeverStartsPlayback) {
    ASSERT_TRUE(ok);
    auto a = std::make_unique<Audio>();
    ASSERT_TRUE(a->load_sfx(2, file("sine.mp3")));
    size_t n = a->sfx[2].size();
    EXPECT_GT(n, 40000u);
    EXPECT_EQ(a->sfx_pos[2], n);
    EXPECT_TRUE(all_zero(run_mix(*a, 2048)));

    testing::internal::CaptureStderr();
    EXPECT_FALSE(a->load_sfx(2, file("missing.mp3")));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("load_sfx[2](" + file("missing.mp3") + "): no samples\n"),
              std::string::npos) << err;
    EXPECT_EQ(a->sfx[2].size(), n);

    // Out-of-range slots are refused before any decoding (no decoder message).
    for (int slot : {8, -1}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(a->load_sfx(slot, file("missing.mp3")));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

// Polls until done() holds; false after ms milliseconds.
template <class F>
bool wait_until(F done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The music as the device would mix it, a buffer at a time, each buffer
// mixed once the stream has it decoded (the worker is not waited for in
// the game: a late piece is silence there, and would be here).
std::vector<int16_t> mix_streamed(Audio& a, int count) {
    std::vector<int16_t> out(count);
    for (int pos = 0; pos < count; pos += 1024) {
        const int n = std::min(1024, count - pos);
        wait_until([&] { return a.music.ready_ahead() >= (size_t)n; }, 5000);
        a.mix(out.data() + pos, n);
    }
    return out;
}

void wait_taken_up(Audio& a) {
    ASSERT_TRUE(wait_until([&] { return a.music.taken_up(); }, 5000));
}

TEST_F(AudioDecode, MusicStreamsTheWholeTuneAndLoopsWithoutAGap) {
    ASSERT_TRUE(ok);
    const std::vector<int16_t> tune = Audio::decode_mp3_mono(file("sine.mp3"), R);
    ASSERT_GT(tune.size(), 40000u);
    auto a = std::make_unique<Audio>();
    ASSERT_TRUE(a->load_music(file("sine.mp3")));
    a->music_on = true;
    a->music_gain = 0.6f;  // already at the target: the gain stays put
    const int n = (int)tune.size() + 3000;
    std::vector<int16_t> s = mix_streamed(*a, n);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(s[i], (int16_t)(int)(tune[i % tune.size()] * 0.6f)) << i;
    EXPECT_EQ(a->music_pos, (uint64_t)n);
}

TEST_F(AudioDecode, MusicGainSlewsAndAFadedTuneRestartsFromItsBeginning) {
    ASSERT_TRUE(ok);
    const std::vector<int16_t> tune = Audio::decode_mp3_mono(file("sine.mp3"), R);
    auto a = std::make_unique<Audio>();
    ASSERT_TRUE(a->load_music(file("sine.mp3")));
    wait_taken_up(*a);
    a->music_on = true;
    std::vector<int16_t> s = mix_streamed(*a, 10000);
    // gain after n samples: 0.6 (1 - (1 - 0.0015)^n)
    for (int n : {100, 1000, 5000, 10000}) {
        double gain = 0.6 * (1 - std::pow(1 - 0.0015, n));
        EXPECT_NEAR(s[n - 1], tune[n - 1] * gain, 2.0) << n;
    }

    a->music_on = false;
    mix_streamed(*a, 4000);
    EXPECT_GT(a->music_gain, 0.0005f);
    EXPECT_NE(a->music_pos, 0u);  // still audible, still moving
    mix_streamed(*a, 2000);
    EXPECT_LE(a->music_gain, 0.0005f);
    EXPECT_EQ(a->music_pos, 0u);

    wait_taken_up(*a);
    a->music_on = true;
    a->music_gain = 0.6f;
    s = mix_streamed(*a, 300);
    for (int i = 0; i < 300; ++i)  // from the beginning again
        ASSERT_EQ(s[i], (int16_t)(int)(tune[i] * 0.6f)) << i;
}

TEST_F(AudioDecode, LoadMusicSwitchesTunesAtOnceAndNothingMeansSilence) {
    ASSERT_TRUE(ok);
    const std::vector<int16_t> low = Audio::decode_mp3_mono(file("low.mp3"), R);
    ASSERT_GT(low.size(), 10000u);
    auto a = std::make_unique<Audio>();
    ASSERT_TRUE(a->load_music(file("sine.mp3")));
    a->music_on = true;
    a->music_gain = 0.6f;
    mix_streamed(*a, 5000);

    // The next buffer after the switch is the new tune's first, with nothing
    // of the old one's rest.
    ASSERT_TRUE(a->load_music(file("low.mp3")));
    wait_taken_up(*a);
    std::vector<int16_t> s = mix_streamed(*a, 3000);
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(s[i], (int16_t)(int)(low[i] * 0.6f)) << i;

    // A file that gives nothing silences the music, and says so.
    for (const char* bad : {"missing.mp3", "notes.mp3"}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(a->load_music(file(bad)));
        EXPECT_NE(testing::internal::GetCapturedStderr().find("no samples"), std::string::npos)
            << bad;
        wait_taken_up(*a);
        EXPECT_TRUE(all_zero(run_mix(*a, 4096))) << bad;
    }
}

// --- the device ---------------------------------------------------------

TEST(AudioDevice, DriverList) {
    using V = std::vector<std::string>;
    EXPECT_EQ(audio_driver_list(nullptr), (V{"pulseaudio", "pipewire"}));
    EXPECT_EQ(audio_driver_list(""), (V{"pulseaudio", "pipewire"}));
    EXPECT_EQ(audio_driver_list("dummy"), (V{"dummy"}));
}

// A listening Unix socket at path, as a sound server leaves in its runtime
// folder; -1 when it cannot be made.
int make_socket_file(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(AudioDevice, SoundServerExpectedOnlyWithItsSocketOrAddress) {
    TempDir dir("brumbel-runtime");
    const std::string rt = dir.path.string();
    EXPECT_FALSE(sound_server_expected(nullptr, nullptr));
    EXPECT_FALSE(sound_server_expected("", ""));
    EXPECT_FALSE(sound_server_expected(rt.c_str(), nullptr));
    EXPECT_TRUE(sound_server_expected(nullptr, "unix:/run/pulse/native"));
    EXPECT_TRUE(sound_server_expected(rt.c_str(), "tcp:localhost"));

    // A plain file where the socket belongs is no server.
    fs::create_directories(dir.path / "pulse");
    write_file(dir.path / "pulse" / "native", "");
    EXPECT_FALSE(sound_server_expected(rt.c_str(), nullptr));
    fs::remove(dir.path / "pulse" / "native");

    for (const char* name : {"pulse/native", "pipewire-0"}) {
        const int fd = make_socket_file((dir.path / name).string());
        ASSERT_GE(fd, 0) << name;
        EXPECT_TRUE(sound_server_expected(rt.c_str(), nullptr)) << name;
        close(fd);
        fs::remove(dir.path / name);
    }
    EXPECT_FALSE(sound_server_expected(rt.c_str(), nullptr));
}

TEST(AudioDevice, RetriesOnlyWhenAServerIsExpectedOrADriverNamed) {
    TempDir dir("brumbel-runtime");
    const std::string rt = dir.path.string();
    // No server at all: straight to SDL's default, no 4 s of waiting.
    EXPECT_EQ(audio_open_attempts(nullptr, rt.c_str(), nullptr), 0);
    EXPECT_EQ(audio_open_attempts("", nullptr, ""), 0);
    EXPECT_EQ(audio_open_attempts(nullptr, rt.c_str(), "unix:/tmp/pulse"), 40);
    EXPECT_EQ(audio_open_attempts("pulseaudio", rt.c_str(), nullptr), 40);
    const int fd = make_socket_file((dir.path / "pipewire-0").string());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(audio_open_attempts(nullptr, rt.c_str(), nullptr), 40);
    close(fd);
}

class AudioDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* d = getenv("SDL_AUDIODRIVER");
        saved = d ? d : "";
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(0), 0);
    }
    void TearDown() override {
        setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
        SDL_AudioQuit();
        SDL_Quit();
    }
    std::string saved;
};

TEST_F(AudioDeviceTest, OpenRunsTheCallback) {
    auto a = std::make_unique<Audio>();
    a->sfx_serial[4].store(7);
    a->sfx_volume[4] = 0.1f;
    ASSERT_TRUE(a->open());
    EXPECT_NE(a->device, 0u);
    EXPECT_STREQ(SDL_GetCurrentAudioDriver(), "dummy");
    EXPECT_EQ(a->rate, 22050);
    EXPECT_EQ(a->sfx_serial[4].load(), 0u);
    EXPECT_EQ(a->sfx_volume[4], 1.0f);
    EXPECT_NE(a->voice[0].rng, a->voice[1].rng);

    a->sfx[5].assign(3 * R, 100);  // parked at its end until triggered
    a->sfx_pos[5] = a->sfx[5].size();
    a->play_sfx(5, 1.0f);
    uint64_t pos = a->sfx[5].size();
    for (int i = 0; i < 200; ++i) {
        SDL_Delay(10);
        SDL_LockAudioDevice(a->device);
        pos = a->sfx_pos[5];
        SDL_UnlockAudioDevice(a->device);
        if (pos > 0 && pos < a->sfx[5].size())
            break;
    }
    EXPECT_GT(pos, 0u);
    EXPECT_LT(pos, a->sfx[5].size());
    a->close();
    EXPECT_EQ(a->device, 0u);
}

TEST_F(AudioDeviceTest, FallsBackToDefaultDriverAfterRetries) {
    // SDL's default choice honours SDL_AUDIODRIVER, which is dummy here.
    auto a = std::make_unique<Audio>();
    uint32_t t0 = SDL_GetTicks();
    ASSERT_TRUE(a->open_with({"no-such-driver", "nor-this-one"}, 3, 20));
    EXPECT_GE(SDL_GetTicks() - t0, 60u);
    EXPECT_STREQ(SDL_GetCurrentAudioDriver(), "dummy");
    a->close();
}

TEST_F(AudioDeviceTest, NoDriverAtAllDisablesAudio) {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    auto a = std::make_unique<Audio>();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(a->open_with(audio_driver_list(getenv("SDL_AUDIODRIVER")), 2, 10));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(a->device, 0u);
    EXPECT_EQ(err.rfind("Audio disabled: ", 0), 0u) << err;
    EXPECT_EQ(err.back(), '\n');
}

// --- the whole game ------------------------------------------------------

// Runs the real game into SDL's disk audio driver and listens to what it
// played: the countdown, and the engine answering the accelerator.
class GameSound : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(GAME, X_OK) != 0)
            GTEST_SKIP() << "the game is not built";
        // A screen of its own: the held key goes to this game's window only.
        xserver = std::make_unique<PrivateX>();
        if (xserver->display.empty())
            GTEST_SKIP() << "a private Xvfb could not be started";
        ASSERT_FALSE(dir.path.empty());
        // Tracks and fonts from the data folder; no music or sounds, so the
        // synthesised voices are all that is heard.
        std::string data = BRUMBEL_DATA_DIR;
        ASSERT_EQ(symlink((data + "/tracks").c_str(), dir.file("tracks").c_str()), 0);
        ASSERT_EQ(symlink((data + "/art").c_str(), dir.file("art").c_str()), 0);
        ASSERT_EQ(mkdir(dir.file("xdg").c_str(), 0700), 0);
    }

    // Bytes of audio the game has written so far.
    long written() const {
        struct stat st;
        return stat(raw().c_str(), &st) == 0 ? (long)st.st_size : 0;
    }
    std::string raw() const { return dir.file("out.raw"); }
    std::vector<int16_t> read_raw() const {
        std::vector<int16_t> s(written() / 2);
        std::ifstream(raw(), std::ios::binary).read(reinterpret_cast<char*>(s.data()), s.size() * 2);
        return s;
    }

    // Waits until the game has played `seconds` of sound; false if it died
    // or stalled.
    bool wait_for_audio(Game& game, double seconds) {
        for (int i = 0; i < 3000; ++i) {
            if (written() >= (long)(seconds * R * 2))
                return true;
            if (!game.alive())
                return false;
            usleep(10000);
        }
        return false;
    }

    // Everything the game printed, standard error included.
    std::string log() const { return read_file(dir.path / "stdout.txt"); }

    TempDir dir{"brumbel-audio"};
    std::unique_ptr<PrivateX> xserver;
};

// Start of every stretch of 10 ms windows in which `hz` is loud, in seconds.
std::vector<std::pair<double, double>> tone_spans(const std::vector<int16_t>& s, double hz) {
    const size_t W = R / 100;
    std::vector<std::pair<double, double>> spans;
    bool on = false;
    for (size_t st = 0; st + W <= s.size(); st += W) {
        bool loud = magnitude_at(s.data() + st, W, hz, R) > 2000;
        double t = (double)st / R;
        if (loud && !on)
            spans.push_back({t, t});
        if (loud)
            spans.back().second = t + (double)W / R;
        on = loud;
    }
    return spans;
}

// The strongest frequency between 20 and 300 Hz over half a second.
int engine_pitch(const std::vector<int16_t>& s, double from_s) {
    size_t st = (size_t)(from_s * R);
    int best = 0;
    double best_mag = -1;
    for (int f = 20; f <= 300; f += 2) {
        double m = magnitude_at(s.data() + st, R / 2, f, R);
        if (m > best_mag) {
            best_mag = m;
            best = f;
        }
    }
    return best;
}

TEST_F(GameSound, CountdownBeepsAndEngineFollowsThrottle) {
    // The disk driver writes what the game plays into raw(); standard error
    // joins standard output in one log.
    const std::string display = xserver->display;
    Game game({"-fast", "-race=1", "-win"}, dir.path, dir.path / "xdg", dir.path, display,
              {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", raw()}}, true);
    ASSERT_GE(game.pid, 0);
    // The window is final once the renderer exists.
    ASSERT_TRUE(game.wait_for_line("renderer: ", 30000)) << log();
    const std::string window = game_window(display, game.pid);
    ASSERT_FALSE(window.empty()) << log();
    // Once "GO" has sounded, the red driver holds F (accelerate) for three
    // seconds of play.
    double go_at = -1;
    bool ran = wait_for_audio(game, 1.0);
    while (ran && go_at < 0) {
        auto high = tone_spans(read_raw(), 990);
        if (!high.empty())
            go_at = high[0].first;
        else
            ran = wait_for_audio(game, written() / (2.0 * R) + 0.1) && written() < 20 * R * 2;
    }
    if (ran)
        ran = wait_for_audio(game, go_at + 0.3) &&
              xdotool(display, "windowfocus --sync " + window + " keydown f") &&
              wait_for_audio(game, go_at + 3.3);
    xdotool(display, "windowfocus --sync " + window + " keyup f");
    game.stop();
    ASSERT_TRUE(ran) << log();

    std::vector<int16_t> s = read_raw();
    auto low = tone_spans(s, 660);
    auto high = tone_spans(s, 990);
    ASSERT_EQ(low.size(), 3u) << log();
    ASSERT_EQ(high.size(), 1u) << log();
    // The beeps are due a second apart by the frame clock. The disk driver
    // paces its file by sleeping, so on a busy machine the file runs a
    // little slower than the clock: hence the loose spacing, while the
    // lengths, counted in samples, stay exact.
    double starts[4] = {low[0].first, low[1].first, low[2].first, high[0].first};
    for (int i = 1; i < 4; ++i)
        EXPECT_NEAR(starts[i] - starts[i - 1], 1.0, 0.15) << "beep " << i;
    for (auto& b : low)
        EXPECT_NEAR(b.second - b.first, 0.18, 0.025);
    EXPECT_NEAR(high[0].second - high[0].first, 0.9, 0.025);

    // Idle at 45 Hz through the countdown; revving up once the car may go
    // (how soon depends on the frame rate, which a busy machine slows).
    std::string pitches;
    int top = 0;
    for (double t = go_at; t + 0.5 < s.size() / (double)R; t += 0.25) {
        int p = engine_pitch(s, t);
        top = std::max(top, p);
        pitches += std::to_string(p) + " ";
    }
    for (double t : {starts[0], starts[1] + 0.2, starts[2] + 0.2})
        EXPECT_NEAR(engine_pitch(s, t), 45, 3) << t;
    EXPECT_GT(top, 65) << "pitch every 0.25 s from GO: " << pitches;
}

}  // namespace
