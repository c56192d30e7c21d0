// What a newcomer meets in the first minutes: no display to open a window
// on, no sound card, laps that are not recorded, and the menu's start with
// no track chosen.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "display.h"
#include "test_support.h"

namespace {

TEST(FirstRun, OnlyAnUnaskedForDrawNowhereDriverMeansNoDisplay) {
    struct Case {
        const char* driver;
        const char* requested;
        bool nothing;
    } cases[] = {
        {"offscreen", nullptr, true},
        {"dummy", nullptr, true},
        {"offscreen", "", true},  // set but empty counts as not set, as for SDL
        {"dummy", "dummy", false},
        {"offscreen", "offscreen", false},
        {"x11", nullptr, false},
        {"wayland", nullptr, false},
        {nullptr, nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(video_driver_shows_nothing(c.driver, c.requested), c.nothing)
            << (c.driver ? c.driver : "null") << " / " << (c.requested ? c.requested : "null");
}

struct FirstRunGame : ::testing::Test {
    TempDir data{"brumbel-first"};
    TempDir logs{"brumbel-first"};
    void SetUp() override {
        if (!fs::exists(GAME)) GTEST_SKIP() << "the game executable was not built";
    }
};

TEST_F(FirstRunGame, WithoutADisplayTheGameSaysSoAndEnds) {
    // No DISPLAY at all, as over ssh, and a DISPLAY no server answers on.
    struct Case {
        const char* display_env;
        const char* message;
    };
    const Case cases[] = {
        {"-u DISPLAY", "brumbel: no display to open a window on (DISPLAY is not set)\n"},
        {"DISPLAY=:987", "brumbel: cannot open a window on display :987\n"},
    };
    for (const Case& c : cases) {
        const std::string err = (logs.path / "err.txt").string();
        // XDG_RUNTIME_DIR as a login over ssh has it: without one, the Wayland
        // library SDL probes complains about it before the game can speak.
        const std::string cmd = "cd '" BRUMBEL_DATA_DIR "' && env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER " +
                                std::string(c.display_env) + " XDG_RUNTIME_DIR='" +
                                logs.path.string() + "' XDG_DATA_HOME='" + data.path.string() +
                                "' SDL_AUDIODRIVER=dummy timeout 20 '" + GAME +
                                "' -fast > /dev/null 2> '" + err + "'";
        const auto start = std::chrono::steady_clock::now();
        const int status = run_shell(cmd);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(status, 1) << c.display_env;  // not 124: it did not run on unseen
        EXPECT_EQ(read_file(err), c.message);
        // Well within the deadline; it takes a fraction of a second unloaded.
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 10000);
    }
}

TEST_F(FirstRunGame, DriversAskedForByNameStillRun) {
    for (const char* driver : {"dummy", "offscreen"}) {
        Game game({"-fast", "-win"}, BRUMBEL_DATA_DIR, data.path, logs.path, "",
                  {{"SDL_VIDEODRIVER", driver}});
        EXPECT_TRUE(game.wait_for_line("renderer: backend=", 30000)) << driver;
        EXPECT_TRUE(game.alive()) << driver << ": " << game.stderr_text();
        EXPECT_EQ(game.stderr_text().find("no display"), std::string::npos) << driver;
    }
}

TEST_F(FirstRunGame, NoSoundCardGivesTheGamesLinesWithoutAlsaLibsOwn) {
    if (fs::exists("/dev/snd")) GTEST_SKIP() << "this machine has a sound card";
    // SDL_AUDIODRIVER empty: SDL and the game choose as when it is not set.
    Game quiet({"-fast", "-win"}, BRUMBEL_DATA_DIR, data.path, logs.path, "",
               {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", ""}});
    ASSERT_TRUE(quiet.wait_for_line("renderer: backend=", 60000)) << quiet.stderr_text();
    const std::string err = quiet.stderr_text();
    EXPECT_EQ(err.find("ALSA lib"), std::string::npos) << err;
    EXPECT_NE(err.find("Audio disabled: "), std::string::npos) << err;  // SDL's reason stays
    EXPECT_NE(err.find("continuing without audio\n"), std::string::npos) << err;
    quiet.stop();

    // Who asks for ALSA by name gets its diagnostics.
    TempDir logs2("brumbel-first");
    Game asked({"-fast", "-win"}, BRUMBEL_DATA_DIR, data.path, logs2.path, "",
               {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "alsa"}});
    ASSERT_TRUE(asked.wait_for_line("renderer: backend=", 60000)) << asked.stderr_text();
    EXPECT_NE(asked.stderr_text().find("ALSA lib"), std::string::npos) << asked.stderr_text();
}

}  // namespace
