// End-to-end runs of the real game executable: a whole computer-driven race
// to the game-over screen, in-race keys sent through the X server, a start
// without any assets, and the command-line-only modes. The windowed tests
// need an X environment (DISPLAY, as under xvfb-run) and skip without one;
// each then runs its game on a private Xvfb screen where it can.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "render.h"
#include "test_support.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) out.push_back(line);
    return out;
}

std::string shell_output(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Sends keys to the game's window, found by its title and its process.
bool send_keys(const std::string& display, pid_t pid, const std::string& keys) {
    const std::string x = "DISPLAY='" + display + "' ";
    const std::string id = shell_output(x + "xdotool search --pid " + std::to_string(pid) +
                                        " --name Brumbel 2>/dev/null | head -n 1");
    if (id.empty()) return false;
    const std::string win = id.substr(0, id.find('\n'));
    return run_shell(x + "xdotool key --delay 120 --window " + win + " " + keys) == 0;
}

// Share of pixels in a column range that are not (near) black.
double lit_share(SDL_Surface* s, int x0, int x1) {
    long lit = 0, total = 0;
    for (int y = 0; y < s->h; y += 2) {
        const Uint8* row = static_cast<const Uint8*>(s->pixels) + static_cast<size_t>(y) * s->pitch;
        for (int x = x0; x < x1; x += 2) {
            const Uint8* px = row + static_cast<size_t>(x) * 4;
            if (px[0] + px[1] + px[2] > 30) ++lit;
            ++total;
        }
    }
    return total ? static_cast<double>(lit) / total : 0;
}

struct E2E : ::testing::Test {
    TempDir data{"brumbel-e2e"};  // XDG_DATA_HOME: records and ghosts go here, never to the user's
    TempDir logs{"brumbel-e2e"};

    void SetUp() override {
        if (!fs::exists(GAME)) GTEST_SKIP() << "the game executable was not built";
    }
    std::unique_ptr<PrivateX> xserver;
    std::string display;  // where the game runs
    // Windowed tests: an X environment is required; the game then runs on a
    // private server when one can be started.
    bool need_display() {
        if (!have_display()) return false;
        xserver = std::make_unique<PrivateX>();
        display = xserver->display.empty() ? std::getenv("DISPLAY") : xserver->display;
        return true;
    }
};

TEST_F(E2E, ComputerRaceReachesGameOverWithBothViewports) {
    if (!need_display()) GTEST_SKIP() << "no X server (DISPLAY unset); run under xvfb-run";
    Game game({"-ai2", "-fast", "-race=1", "-win"}, BRUMBEL_SOURCE_DIR, data.path, logs.path,
              display);
    // Standing start (3 s), one lap, then one second until game over.
    const bool both = game.wait_for(
        [](const std::string& s) {
            return s.find("P1 finished the race") != std::string::npos &&
                   s.find("P2 finished the race") != std::string::npos;
        },
        60000);
    const std::string out = game.stdout_text();
    ASSERT_TRUE(both) << out << game.stderr_text();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ASSERT_TRUE(game.alive()) << "the game ended on its own after the race";

    const fs::path shot = logs.path / "shot.png";
    ASSERT_EQ(run_shell("DISPLAY='" + display + "' import -window root '" + shot.string() + "'"), 0);
    EXPECT_EQ(game.stop(), 0) << game.stderr_text();

    // A one-lap race: each car logs exactly lap 1 as its best, then finishes.
    for (const char* p : {"P1", "P2"}) {
        const std::string lap = std::string(p) + " lap 1: ";
        const size_t at = out.find(lap);
        ASSERT_NE(at, std::string::npos) << out;
        const std::string line = out.substr(at, out.find('\n', at) - at);
        unsigned s = 0, ms = 0;
        char tail[16] = {};
        ASSERT_EQ(std::sscanf(line.c_str() + lap.size(), "%u.%3u s%15[^\n]", &s, &ms, tail), 3)
            << line;
        EXPECT_STREQ(tail, "  (best)") << line;
        EXPECT_GT(s, 2u) << "an implausibly short lap: " << line;
        EXPECT_EQ(out.find(std::string(p) + " lap 2"), std::string::npos) << out;
        EXPECT_LT(at, out.find(std::string(p) + " finished the race"));
    }
    EXPECT_EQ(out.find("out of time"), std::string::npos) << out;
    EXPECT_NE(out.find("renderer: backend='"), std::string::npos);

    SDL_Surface* raw = IMG_Load(shot.c_str());
    ASSERT_NE(raw, nullptr) << IMG_GetError();
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(raw);
    ASSERT_NE(rgba, nullptr);
    const int half = rgba->w / 2;
    const double left = lit_share(rgba, 0, half - 8);
    const double right = lit_share(rgba, half + 8, rgba->w);
    SDL_FreeSurface(rgba);
    // Both viewports show the (darkened) track under the game-over screen.
    EXPECT_GT(left, 0.2) << "left half is black";
    EXPECT_GT(right, 0.2) << "right half is black";
}

TEST_F(E2E, InRaceKeysLogTheirToggles) {
    if (!need_display()) GTEST_SKIP() << "no X server (DISPLAY unset); run under xvfb-run";
    Game game({"-fast", "-win"}, BRUMBEL_SOURCE_DIR, data.path, logs.path, display);
    ASSERT_TRUE(game.wait_for_line("renderer: ", 15000)) << game.stderr_text();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(send_keys(display, game.pid, "F1 F1 Page_Up t p"));
    ASSERT_TRUE(game.wait_for_line("panning: ", 10000)) << game.stdout_text();
    EXPECT_EQ(game.stop(), 0);

    // The lines in the order of the keys.
    const std::vector<std::string> lines = lines_of(game.stdout_text());
    std::vector<std::string> got;
    for (const std::string& l : lines)
        if (l.rfind("view: ", 0) == 0 || l.rfind("zoom: ", 0) == 0 ||
            l.rfind("track view: ", 0) == 0 || l.rfind("panning: ", 0) == 0)
            got.push_back(l);
    ASSERT_EQ(got.size(), 5u) << game.stdout_text();
    EXPECT_EQ(got[0], "view: P1 solo");
    EXPECT_EQ(got[1], "view: split");
    EXPECT_EQ(got[2].rfind("zoom: level 0 -> 1 (factor 1.189, range [", 0), 0u) << got[2];
    EXPECT_TRUE(got[3] == "track view: raster" || got[3] == "track view: image" ||
                got[3] == "track view: no .png for this track")
        << got[3];
    EXPECT_EQ(got[4], "panning: on (smooth)");
}

TEST_F(E2E, StartsOnBuiltInTrackWithoutAssets) {
    if (!need_display()) GTEST_SKIP() << "no X server (DISPLAY unset); run under xvfb-run";
    TempDir wd{"brumbel-e2e"};
    fs::create_directories(wd.path / "art");
    fs::create_directory_symlink(fs::path(BRUMBEL_SOURCE_DIR) / "art" / "fonts",
                                 wd.path / "art" / "fonts");
    fs::create_directory(wd.path / "tracks");  // empty
    Game game({"-fast", "-win"}, wd.path, data.path, logs.path, display);
    ASSERT_TRUE(game.wait_for_line("renderer: ", 15000)) << game.stderr_text();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(send_keys(display, game.pid, "3 9"));
    ASSERT_TRUE(game.wait_for_line("no track in slot 9", 10000)) << game.stdout_text();
    EXPECT_TRUE(game.alive());
    EXPECT_EQ(game.stop(), 0);
    const std::string out = game.stdout_text();
    EXPECT_NE(out.find("no track in slot 3\n"), std::string::npos) << out;
    const std::string err = game.stderr_text();
    EXPECT_NE(err.find("car art red2: "), std::string::npos) << err;
    EXPECT_NE(err.find("car art blue2: "), std::string::npos) << err;
    EXPECT_EQ(err.find("FATAL"), std::string::npos) << err;
}

TEST_F(E2E, IntroMenuRaceAndBackToMenuThenQuit) {
    if (!need_display()) GTEST_SKIP() << "no X server (DISPLAY unset); run under xvfb-run";
    Game game({"-win"}, BRUMBEL_SOURCE_DIR, data.path, logs.path, display);
    ASSERT_TRUE(game.wait_for_line("renderer: ", 15000)) << game.stderr_text();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(send_keys(display, game.pid, "space"));  // intro -> menu
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(send_keys(display, game.pid, "1 space"));  // track 1, start
    // The race is up once F1 switches the view; the menu ignores F1 keys
    // sent while its start animation runs.
    bool in_race = false;
    for (int i = 0; i < 20 && !in_race; ++i) {
        send_keys(display, game.pid, "F1");
        in_race = game.wait_for_line("view: ", 500);
    }
    ASSERT_TRUE(in_race) << game.stdout_text() << game.stderr_text();
    // Escape with nobody finished goes back to the menu; Escape there quits.
    ASSERT_TRUE(send_keys(display, game.pid, "Escape"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(game.alive());
    ASSERT_TRUE(send_keys(display, game.pid, "Escape"));
    for (int i = 0; i < 100 && game.alive(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(game.alive());
    EXPECT_EQ(game.status, 0) << game.stderr_text();
    EXPECT_TRUE(fs::exists(data.path / "Brumbel" / "last_player_names.txt"));
}

// The game window's position and size on the screen, as the X server
// reports them (xdotool's position counts the title bar twice), and the
// window manager's frame around it (left, right, top, bottom). All 0 when
// the window or its frame is not found.
struct WindowBox {
    int x = 0, y = 0, w = 0, h = 0;
    int frame[4] = {0, 0, 0, 0};
};
WindowBox window_box(const std::string& display, pid_t pid) {
    const std::string x = "DISPLAY='" + display + "' ";
    std::string id = shell_output(x + "xdotool search --pid " + std::to_string(pid) +
                                  " --name Brumbel 2>/dev/null | head -n 1");
    WindowBox box;
    if (id.empty()) return box;
    id = id.substr(0, id.find('\n'));
    const std::string info = shell_output(x + "xwininfo -id " + id);
    auto field = [&info](const char* name) {
        const size_t at = info.find(name);
        return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + std::strlen(name));
    };
    box.x = field("Absolute upper-left X:");
    box.y = field("Absolute upper-left Y:");
    box.w = field("Width:");
    box.h = field("Height:");
    const std::string extents = shell_output(x + "xprop -id " + id + " _NET_FRAME_EXTENTS");
    const size_t eq = extents.find(" = ");
    if (eq != std::string::npos)
        std::sscanf(extents.c_str() + eq + 3, "%d, %d, %d, %d", &box.frame[0], &box.frame[1],
                    &box.frame[2], &box.frame[3]);
    return box;
}

// openbox on the test's display, stopped again when the test ends: window
// placement and full-screen switching behave as on a desktop.
struct WindowManager {
    std::string pid;
    explicit WindowManager(const std::string& display) {
        const std::string out =
            shell_output("DISPLAY='" + display + "' openbox >/dev/null 2>&1 & echo $!");
        pid = out.substr(0, out.find('\n'));
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
    }
    ~WindowManager() {
        if (!pid.empty()) run_shell("kill " + pid + " 2>/dev/null");
    }
};

TEST_F(E2E, WinWindowFitsTheScreenWithItsHudVisible) {
    if (!need_display()) GTEST_SKIP() << "no X server (DISPLAY unset); run under xvfb-run";
    WindowManager wm(display);
    Game game({"-fast", "-win"}, BRUMBEL_SOURCE_DIR, data.path, logs.path, display);
    ASSERT_TRUE(game.wait_for_line("renderer: ", 15000)) << game.stderr_text();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    // The window, title bar and borders included, lies inside the 1280 x
    // 720 screen and keeps the game's 16:9 shape.
    const WindowBox box = window_box(display, game.pid);
    ASSERT_GT(box.w, 0) << "no game window";
    EXPECT_NEAR(box.w * 9.0 / 16.0, box.h, 1.0);
    EXPECT_GT(box.w, 1000) << "the window should be as large as the screen allows";
    const int* f = box.frame;  // left, right, top, bottom
    EXPECT_GT(f[2], 0) << "openbox should give the window a title bar";
    EXPECT_GE(box.x - f[0], 0);
    EXPECT_GE(box.y - f[2], 0);
    EXPECT_LE(box.x + box.w + f[1], 1280);
    EXPECT_LE(box.y + box.h + f[3], 720);

    // The red player's marker in the HUD band, at logical (12, 15), once the
    // race has drawn its first frames.
    const fs::path shot = logs.path / "shot.png";
    const int mx = box.x + 12 * box.w / 1280, my = box.y + 15 * box.h / 720;
    SDL_Color seen{0, 0, 0, 0};
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(run_shell("DISPLAY='" + display + "' import -window root '" + shot.string() + "'"),
                  0);
        SurfacePtr raw(IMG_Load(shot.c_str()));
        ASSERT_TRUE(raw) << IMG_GetError();
        SurfacePtr rgba(SDL_ConvertSurfaceFormat(raw.get(), SDL_PIXELFORMAT_RGBA32, 0));
        ASSERT_TRUE(rgba);
        const Uint8* px = static_cast<const Uint8*>(rgba->pixels) + my * rgba->pitch + mx * 4;
        seen = SDL_Color{px[0], px[1], px[2], 255};
        if (std::abs(seen.r - 220) < 16 && std::abs(seen.g - 70) < 16 && std::abs(seen.b - 70) < 16)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_EQ(game.stop(), 0) << game.stderr_text();
    EXPECT_NEAR(seen.r, 220, 15) << "marker at " << mx << "," << my;
    EXPECT_NEAR(seen.g, 70, 15);
    EXPECT_NEAR(seen.b, 70, 15);
}

TEST_F(E2E, FirstF11InAWindowGoesFullScreen) {
    if (!need_display()) GTEST_SKIP() << "no X server (DISPLAY unset); run under xvfb-run";
    WindowManager wm(display);
    Game game({"-win"}, BRUMBEL_SOURCE_DIR, data.path, logs.path, display);
    ASSERT_TRUE(game.wait_for_line("renderer: ", 15000)) << game.stderr_text();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_LT(window_box(display, game.pid).w, 1280) << "the window should fit inside the screen";
    ASSERT_TRUE(send_keys(display, game.pid, "F11"));  // on the intro screen
    int width = 0;
    for (int i = 0; i < 30 && width != 1280; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        width = window_box(display, game.pid).w;
    }
    EXPECT_EQ(width, 1280) << "the first F11 should fill the 1280 x 720 screen";
}

TEST_F(E2E, PreviewsEndOnEscapeWithStatusZero) {
    if (!need_display()) GTEST_SKIP() << "no X server (DISPLAY unset); run under xvfb-run";
    for (const char* mode : {"-winner", "-finish", "-test-ghost"}) {
        TempDir run_logs{"brumbel-e2e"};
        Game game({mode, "-win"}, BRUMBEL_SOURCE_DIR, data.path, run_logs.path, display);
        // The window needs a moment before it takes keys.
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        ASSERT_TRUE(send_keys(display, game.pid, "Escape")) << mode;
        for (int i = 0; i < 80 && game.alive(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(game.alive()) << mode;
        EXPECT_EQ(game.status, 0) << mode << ": " << game.stderr_text();
        // The finish and ghost previews run before the display diagnostics are
        // printed, the winner preview after them.
        const bool diagnostics = game.stdout_text().find("renderer: ") != std::string::npos;
        EXPECT_EQ(diagnostics, std::string(mode) == "-winner") << mode;
    }
}

TEST_F(E2E, MissingRaceFontEndsTheProgram) {
    if (!need_display()) GTEST_SKIP() << "no X server (DISPLAY unset); run under xvfb-run";
    TempDir wd{"brumbel-e2e"};  // no art/fonts at all
    Game game({"-fast", "-win"}, wd.path, data.path, logs.path, display);
    ASSERT_TRUE(game.wait_for([](const std::string&) { return false; }, 15000) || !game.alive());
    EXPECT_EQ(game.status, 1);
    EXPECT_EQ(game.stderr_text().rfind(
                  "FATAL: cannot open font art/fonts/Montserrat-Black.otf: ", 0),
              0u)
        << game.stderr_text();
}

TEST_F(E2E, UsageAndKeyListingPrintAndExitZero) {
    struct Case {
        const char* arg;
        const char* first;
        const char* last;
    };
    const Case cases[] = {
        {"-h", "Brumbel - two-player split-screen rally racer",
         "In the menu, press '?' (or click the ? button) for the key bindings."},
        {"--help", "Brumbel - two-player split-screen rally racer",
         "In the menu, press '?' (or click the ? button) for the key bindings."},
        {"-keys", "Brumbel \xe2\x80\x94 all key bindings",
         "  - The big key list comment was removed from main after adding this."},
    };
    for (const Case& c : cases) {
        const fs::path out = logs.path / "out.txt";
        ASSERT_EQ(run_shell(std::string("'") + GAME + "' " + c.arg + " > '" + out.string() + "'"),
                  0)
            << c.arg;
        const std::vector<std::string> lines = lines_of(read_file(out));
        ASSERT_GE(lines.size(), 3u) << c.arg;
        EXPECT_EQ(lines.front(), c.first) << c.arg;
        EXPECT_EQ(lines.back(), c.last) << c.arg;
        EXPECT_EQ(lines[2], std::string("Usage: ") + GAME + " [options] [track-number]") << c.arg;
    }
}

TEST_F(E2E, HighscoresWithoutRecordsFailsWithoutWindow) {
    // An empty records file: the player is simply not in it.
    fs::create_directories(data.path / "Brumbel");
    std::ofstream(data.path / "Brumbel" / "best_lap_times.txt").close();
    const fs::path err = logs.path / "err.txt";
    const std::string env = "cd '" + logs.path.string() + "' && env -u DISPLAY XDG_DATA_HOME='" +
                            data.path.string() + "' SDL_AUDIODRIVER=dummy '" + GAME + "'";
    EXPECT_EQ(run_shell(env + " -highscores=Nobody -gamepad-test 2> '" + err.string() + "'"), 1);
    EXPECT_EQ(read_file(err), "highscore-pdf: no recorded times for player \"Nobody\"\n");
    EXPECT_FALSE(fs::exists(logs.path / "Nobody_highscores.pdf"));

    // Without any records file the PDF fails the same way, with its own line.
    fs::remove(data.path / "Brumbel" / "best_lap_times.txt");
    EXPECT_EQ(run_shell(env + " -highscores=Nobody -o x.pdf 2> '" + err.string() + "'"), 1);
    EXPECT_EQ(read_file(err).rfind("highscore-pdf: ", 0), 0u) << read_file(err);
    EXPECT_FALSE(fs::exists(logs.path / "x.pdf"));
}

TEST_F(E2E, GamepadTestRunsWithoutWindow) {
    // Without any joystick attached the test mode lists none and exits 0.
    const fs::path out = logs.path / "out.txt";
    const int rc = run_shell("env -u DISPLAY SDL_AUDIODRIVER=dummy timeout 20 '" +
                             std::string(GAME) + "' -gamepad-test > '" + out.string() + "'");
    const std::string text = read_file(out);
    if (text.find("gamepad-test: 0 joystick(s)") == std::string::npos)
        GTEST_SKIP() << "a joystick is attached; the test mode watches it until stopped";
    EXPECT_EQ(rc, 0) << text;
}

}  // namespace
