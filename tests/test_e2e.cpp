// End-to-end runs of the real game executable: a whole computer-driven race
// to the game-over screen, in-race keys sent through the X server, a start
// without any assets, and the command-line-only modes. The windowed tests
// need an X environment (DISPLAY, as under xvfb-run) and skip without one;
// each then runs its game on a private Xvfb screen where it can. They wait
// for what the game shows or logs, each wait with a deadline, never for a
// fixed time.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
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

#include "test_support.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) out.push_back(line);
    return out;
}

// The game's window after its renderer exists: SDL may replace the first
// window it maps by one that suits the renderer, and "renderer: " is logged
// once the renderer is made.
std::string race_window(Game& game, const std::string& display) {
    if (!game.wait_for_line("renderer: ", 30000)) return "";
    return game_window(display, game.pid);
}

// Sends `keys` until `line` shows up in the log (or the deadline passes):
// a key that reaches the game before it polls its first event may be
// lost. Only for keys whose effect is the same when they arrive twice.
bool send_until_logged(Game& game, const std::string& display, const std::string& window,
                       const std::string& keys, const std::string& line, int timeout_ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (!send_keys(display, window, keys)) return false;
        if (game.wait_for_line(line, 1000)) return true;
    }
    return false;
}

// Mean of r + g + b over a column range, every second pixel.
double brightness(SDL_Surface* s, int x0, int x1) {
    double sum = 0;
    long n = 0;
    for (int y = 0; y < s->h; y += 2)
        for (int x = x0; x < x1; x += 2) {
            const SDL_Color c = rgba_at(s, x, y);
            sum += c.r + c.g + c.b;
            ++n;
        }
    return n ? sum / n : 0;
}

// True when the menu's blue background shows down the screen's left edge
// (the race screen there is track, HUD or black).
bool menu_showing(SDL_Surface* s) {
    int blue = 0;
    for (int y = s->h / 4; y < s->h * 3 / 4; y += 8) {
        const SDL_Color c = rgba_at(s, 2, y);
        if (c.b > 40 && c.b > c.r + 20 && c.b > c.g + 20) ++blue;
    }
    return blue * 8 > s->h / 2 * 3 / 4;
}

// A stadium ring of 240 x 144 cells (the built-in track's shape at twice
// its size), as a track file. The computer drivers steer once per frame;
// this ring is wide enough for them even at a handful of frames a second.
std::string small_ring() {
    const int w = 240, h = 144;
    std::string text = std::to_string(w) + " " + std::to_string(h) + "\n";
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Distance from the segment x = 56..184 at y = 72, in half cells.
            const double ry = (y + 0.5) / 2 - 36;
            const double qx = std::fabs((x + 0.5) / 2 - 60) - 32;
            const double d = qx <= 0 ? std::fabs(ry) : std::sqrt(ry * ry + qx * qx);
            char c = 'g';
            if (d < 9)
                c = d > 7.8 ? 'b' : 'g';
            else if (d <= 22)
                c = '.';
            else if (d < 23.2)
                c = 'b';
            if (x == 104 && y < h / 2 && c == '.') c = '!';  // the goal line, top straight
            if (x == 80 && y == 40) c = '*';                  // the start, before it
            text += c;
        }
        text += '\n';
    }
    return text;
}

// A working folder for the game: its art, and the small ring in slot 1, so
// a computer lap takes seconds.
void make_small_world(const fs::path& dir) {
    fs::create_directories(dir / "tracks");
    fs::create_directory_symlink(fs::path(BRUMBEL_DATA_DIR) / "art", dir / "art");
    write_file(dir / "tracks" / "1_Ring.trk", small_ring());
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

// openbox on the test's display, stopped again when the test ends: window
// placement and full-screen switching behave as on a desktop. `ready` once
// it has run its start-up command, which it does when it has started.
struct WindowManager {
    std::string pid;
    bool ready = false;
    WindowManager(const std::string& display, const fs::path& folder) {
        const fs::path flag = folder / "wm-ready";
        const std::string out =
            shell_output("DISPLAY='" + display + "' openbox --startup \"touch '" +
                         flag.string() + "'\" >/dev/null 2>&1 & echo $!");
        pid = out.substr(0, out.find('\n'));
        for (int i = 0; i < 300 && !fs::exists(flag); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ready = fs::exists(flag);
    }
    ~WindowManager() {
        if (!pid.empty()) run_shell("kill " + pid + " 2>/dev/null");
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
};

struct E2E : ::testing::Test {
    TempDir data{"brumbel-e2e"};  // XDG_DATA_HOME: records and ghosts go here, never to the user's
    TempDir logs{"brumbel-e2e"};

    void SetUp() override {
        if (!fs::exists(GAME)) GTEST_SKIP() << "the game executable was not built";
    }
    std::unique_ptr<PrivateX> xserver;
    std::string display;  // where the game runs
    // Windowed tests run their game on a private X server of their own, so
    // no other test's window, pointer or focus is ever in the way.
    bool need_display(const char* screen = "1280x720x24") {
        xserver = std::make_unique<PrivateX>(screen);
        display = xserver->display;
        return !display.empty();
    }

};

#define NEED_DISPLAY(...) \
    if (!need_display(__VA_ARGS__)) GTEST_SKIP() << "a private Xvfb could not be started"

TEST_F(E2E, ComputerRaceReachesGameOverWithBothViewports) {
    // Full screen on the 1280 x 720 screen: the whole window in the
    // screenshot, every pixel of it a viewport or the divider.
    NEED_DISPLAY();
    WindowManager wm(display, logs.path);
    ASSERT_TRUE(wm.ready) << "openbox did not start";
    TempDir wd{"brumbel-e2e"};
    make_small_world(wd.path);
    Game game({"-ai2", "-fast", "-race=1"}, wd.path, data.path, logs.path, display);
    // Standing start (3 s), one lap, then one second until game over.
    const bool both = game.wait_for(
        [](const std::string& s) {
            return s.find("P1 finished the race") != std::string::npos &&
                   s.find("P2 finished the race") != std::string::npos;
        },
        60000);
    const std::string out = game.stdout_text();
    ASSERT_TRUE(both) << out << game.stderr_text();
    // The game-over screen darkens both viewports: wait until the left one
    // has lost at least a third of its brightness since the finish.
    const fs::path shot = logs.path / "shot.png";
    SurfacePtr finish = screen_pixels(display, shot);
    ASSERT_TRUE(finish) << "no screenshot";
    const double lit_at_finish = brightness(finish.get(), 0, finish->w / 2 - 8);
    SurfacePtr over = wait_for_screen(
        display, shot,
        [&](SDL_Surface* s) { return brightness(s, 0, s->w / 2 - 8) < lit_at_finish * 2 / 3; },
        20000);
    ASSERT_TRUE(over) << "no game-over screen";
    ASSERT_TRUE(game.alive()) << "the game ended on its own after the race";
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

    const int half = over->w / 2;
    const double left = lit_share(over.get(), 0, half - 8);
    const double right = lit_share(over.get(), half + 8, over->w);
    // Both viewports show the (darkened) track under the game-over screen.
    EXPECT_GT(left, 0.2) << "left half is black";
    EXPECT_GT(right, 0.2) << "right half is black";
}

TEST_F(E2E, InRaceKeysLogTheirToggles) {
    NEED_DISPLAY();
    Game game({"-fast", "-win"}, BRUMBEL_DATA_DIR, data.path, logs.path, display);
    const std::string window = race_window(game, display);
    ASSERT_FALSE(window.empty()) << game.stderr_text();
    // F7 switches the ghost sprite, which nothing below looks at.
    ASSERT_TRUE(send_until_logged(game, display, window, "F7", "ghost sprite: "))
        << game.stdout_text();
    // The zoom step taken in the chase camera stays with the players when V
    // switches to the classic one.
    ASSERT_TRUE(send_keys(display, window, "F1 F1 Page_Up v Page_Down t p"));
    ASSERT_TRUE(game.wait_for_line("panning: ", 10000)) << game.stdout_text();
    EXPECT_EQ(game.stop(), 0);

    // The lines in the order of the keys.
    const std::vector<std::string> lines = lines_of(game.stdout_text());
    std::vector<std::string> got;
    for (const std::string& l : lines)
        if (l.rfind("view: ", 0) == 0 || l.rfind("zoom: ", 0) == 0 ||
            l.rfind("track view: ", 0) == 0 || l.rfind("panning: ", 0) == 0 ||
            l.rfind("camera: ", 0) == 0)
            got.push_back(l);
    ASSERT_EQ(got.size(), 7u) << game.stdout_text();
    EXPECT_EQ(got[0], "view: P1 solo");
    EXPECT_EQ(got[1], "view: split");
    EXPECT_EQ(got[2].rfind("zoom: level 4 -> 5 (factor 2.378, range [", 0), 0u) << got[2];
    EXPECT_EQ(got[3], "camera: classic (zoom factor 1.189)");
    EXPECT_EQ(got[4].rfind("zoom: level 1 -> 0 (factor 1.000, range [", 0), 0u) << got[4];
    EXPECT_TRUE(got[5] == "track view: raster" || got[5] == "track view: image" ||
                got[5] == "track view: no .png for this track")
        << got[5];
    EXPECT_EQ(got[6], "panning: on (smooth)");
}

TEST_F(E2E, StartsOnBuiltInTrackWithoutAssets) {
    NEED_DISPLAY();
    TempDir wd{"brumbel-e2e"};
    fs::create_directories(wd.path / "art");
    fs::create_directory_symlink(fs::path(BRUMBEL_DATA_DIR) / "art" / "fonts",
                                 wd.path / "art" / "fonts");
    fs::create_directory(wd.path / "tracks");  // empty
    Game game({"-fast", "-win"}, wd.path, data.path, logs.path, display);
    const std::string window = race_window(game, display);
    ASSERT_FALSE(window.empty()) << game.stderr_text();
    ASSERT_TRUE(send_until_logged(game, display, window, "3 9", "no track in slot 9"))
        << game.stdout_text();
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
    NEED_DISPLAY();
    TempDir wd{"brumbel-e2e"};
    make_small_world(wd.path);
    {
        // A picture for slot 1, so the menu has a track to start.
        SurfacePtr pic(SDL_CreateRGBSurfaceWithFormat(0, 320, 180, 32, SDL_PIXELFORMAT_RGBA32));
        ASSERT_TRUE(pic);
        SDL_FillRect(pic.get(), nullptr, SDL_MapRGBA(pic->format, 40, 140, 60, 255));
        ASSERT_EQ(IMG_SavePNG(pic.get(), (wd.path / "tracks" / "1_Ring.png").c_str()), 0);
    }
    Game game({"-win"}, wd.path, data.path, logs.path, display);
    const std::string window = race_window(game, display);
    ASSERT_FALSE(window.empty()) << game.stderr_text();
    ASSERT_TRUE(send_keys(display, window, "space"));  // intro -> menu
    const fs::path shot = logs.path / "menu.png";
    ASSERT_TRUE(wait_for_screen(display, shot, menu_showing, 20000))
        << "the menu did not open\n" << game.stderr_text();
    // Its thumbnail goes through the disk cache (made ahead while the intro showed).
    const fs::path thumb = wd.path / ".cache" / "thumbs" / "1_Ring.png";
    for (int i = 0; i < 100 && !fs::exists(thumb) && game.alive(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(fs::exists(thumb));
    ASSERT_TRUE(send_keys(display, window, "1 space"));  // track 1, start
    // The race is up once F1 switches the view; the menu ignores F1 keys
    // sent while its start animation runs.
    ASSERT_TRUE(send_until_logged(game, display, window, "F1", "view: "))
        << game.stdout_text() << game.stderr_text();
    // Escape ends the practice run and offers its replay: R plays it, Escape
    // there lands on the end again, and Escape once more goes to the menu;
    // Escape there quits.
    ASSERT_TRUE(send_keys(display, window, "Escape"));
    EXPECT_TRUE(send_until_logged(game, display, window, "r", "replay: watching"))
        << game.stdout_text() << game.stderr_text();
    EXPECT_TRUE(send_until_logged(game, display, window, "Escape", "replay: end"))
        << game.stdout_text();
    ASSERT_TRUE(send_keys(display, window, "Escape"));
    EXPECT_TRUE(wait_for_screen(display, shot, menu_showing, 20000)) << "no menu after the race";
    EXPECT_TRUE(game.alive());
    ASSERT_TRUE(send_keys(display, window, "Escape"));
    EXPECT_EQ(game.wait_exit(10000), 0) << game.stderr_text();
    EXPECT_TRUE(fs::exists(data.path / "Brumbel" / "last_player_names.txt"));
}

// One frame as the present probe saw it: samples taken, green-led samples
// (the raster's grass) and the samples of each probed colour.
struct ProbedFrame {
    long samples = 0, green = 0;
    std::vector<long> hits;
};

std::vector<ProbedFrame> probed_frames(const fs::path& file) {
    std::vector<ProbedFrame> out;
    for (const std::string& line : lines_of(read_file(file))) {
        std::istringstream in(line);
        std::string word;
        long n = 0;
        ProbedFrame f;
        if (!(in >> word >> n >> f.samples >> f.green) || word != "frame") continue;
        for (long hit; in >> hit;) f.hits.push_back(hit);
        out.push_back(f);
    }
    return out;
}

TEST_F(E2E, NoFrameShowsTheRasterBeforeATrackPicture) {
    NEED_DISPLAY();
    WindowManager wm(display, logs.path);
    ASSERT_TRUE(wm.ready) << "openbox did not start";
    TempDir wd{"brumbel-e2e"};
    make_small_world(wd.path);
    fs::copy_file(wd.path / "tracks" / "1_Ring.trk", wd.path / "tracks" / "2_Ring.trk");
    // Pictures large enough to take several frames to decode and upload
    // (16 pixels a cell, the size they are shown at), in colours of their
    // own: no green, so green on screen can only be the raster's grass.
    const SDL_Color colours[2] = {{150, 60, 170, 255}, {200, 120, 50, 255}};
    for (int slot = 1; slot <= 2; ++slot) {
        SurfacePtr pic(SDL_CreateRGBSurfaceWithFormat(0, 240 * 16, 144 * 16, 24,
                                                      SDL_PIXELFORMAT_RGB24));
        ASSERT_TRUE(pic);
        const SDL_Color c = colours[slot - 1];
        SDL_FillRect(pic.get(), nullptr, SDL_MapRGB(pic->format, c.r, c.g, c.b));
        const fs::path png = wd.path / "tracks" / (std::to_string(slot) + "_Ring.png");
        ASSERT_EQ(IMG_SavePNG(pic.get(), png.c_str()), 0);
    }
    const fs::path probe = logs.path / "frames.txt";
    Game game({"-fast"}, wd.path, data.path, logs.path, display,
              {{"LD_PRELOAD", BRUMBEL_PRESENT_PROBE},
               {"BRUMBEL_PROBE_OUT", probe.string()},
               {"BRUMBEL_PROBE_COLOURS", "150,60,170;200,120,50"},
               {"ASAN_OPTIONS", "verify_asan_link_order=0"}});
    // Most of a frame in picture 1's colour, then in picture 2's.
    auto shown = [&](size_t colour) {
        const std::vector<ProbedFrame> frames = probed_frames(probe);
        return !frames.empty() && frames.back().hits.size() == 2 &&
               frames.back().hits[colour] * 2 > frames.back().samples;
    };
    auto wait_shown = [&](size_t colour) {
        for (int i = 0; i < 300 && game.alive(); ++i) {
            if (shown(colour)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    const std::string window = race_window(game, display);
    ASSERT_FALSE(window.empty()) << game.stderr_text();
    ASSERT_TRUE(wait_shown(0)) << "slot 1's picture never showed\n" << game.stderr_text();
    const size_t before_key = probed_frames(probe).size();
    ASSERT_TRUE(send_keys(display, window, "2"));
    ASSERT_TRUE(wait_shown(1)) << "slot 2's picture never showed\n" << game.stdout_text();
    EXPECT_EQ(game.stop(), 0) << game.stderr_text();

    const std::vector<ProbedFrame> frames = probed_frames(probe);
    ASSERT_GT(frames.size(), before_key + 1);
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_LT(frames[i].green * 50, frames[i].samples)
            << "frame " << i << " shows the raster's grass (" << frames[i].green << " of "
            << frames[i].samples << " samples)";
}

// The window's width as the X server reports it, or 0.
// The game window's position and size on the screen, as the X server
// reports them (xdotool's position counts the title bar twice), and the
// window manager's frame around it (left, right, top, bottom). All 0 when
// the window or its frame is not found.
struct WindowBox {
    int x = 0, y = 0, w = 0, h = 0;
    int frame[4] = {0, 0, 0, 0};
};
WindowBox window_box(const std::string& display, const std::string& window) {
    const std::string x = "DISPLAY='" + display + "' ";
    WindowBox box;
    if (window.empty()) return box;
    const std::string info = shell_output(x + "xwininfo -id " + window);
    auto field = [&info](const char* name) {
        const size_t at = info.find(name);
        return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + std::strlen(name));
    };
    box.x = field("Absolute upper-left X:");
    box.y = field("Absolute upper-left Y:");
    box.w = field("Width:");
    box.h = field("Height:");
    const std::string extents = shell_output(x + "xprop -id " + window + " _NET_FRAME_EXTENTS");
    const size_t eq = extents.find(" = ");
    if (eq != std::string::npos)
        std::sscanf(extents.c_str() + eq + 3, "%d, %d, %d, %d", &box.frame[0], &box.frame[1],
                    &box.frame[2], &box.frame[3]);
    return box;
}

// The window's box once the window manager has framed it (a title bar), or
// what the server reports when that does not happen within timeout_ms.
WindowBox framed_box(const std::string& display, const std::string& window,
                     int timeout_ms = 20000) {
    WindowBox box = window_box(display, window);
    for (int t = 0; t < timeout_ms && box.frame[2] <= 0; t += 100) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        box = window_box(display, window);
    }
    return box;
}

// The window, title bar and borders included, lies inside the screen,
// keeps the game's 16:9 shape and is as large as the screen allows.
void expect_fitted_window(const WindowBox& box, int screen_w = 1280, int screen_h = 720) {
    ASSERT_GT(box.w, 0) << "no game window";
    EXPECT_NEAR(box.w * 9.0 / 16.0, box.h, 1.0);
    const int* f = box.frame;  // left, right, top, bottom
    EXPECT_GT(f[2], 0) << "openbox should give the window a title bar";
    EXPECT_GE(box.x - f[0], 0);
    EXPECT_GE(box.y - f[2], 0);
    EXPECT_LE(box.x + box.w + f[1], screen_w);
    EXPECT_LE(box.y + box.h + f[3], screen_h);
    EXPECT_TRUE(box.w + f[0] + f[1] >= screen_w - 1 || box.h + f[2] + f[3] >= screen_h - 1)
        << "the window should be as large as the screen allows";
}

// The window's box once `done` holds for it and it has stayed the same for
// a moment (the window manager may still be settling the frame).
template <typename Done>
WindowBox settled_box(const std::string& display, const std::string& window, Done done) {
    WindowBox box = window_box(display, window);
    for (int i = 0; i < 100 && !done(box); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        box = window_box(display, window);
    }
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const WindowBox next = window_box(display, window);
        if (next.x == box.x && next.y == box.y && next.w == box.w && next.h == box.h) break;
        box = next;
    }
    return box;
}

TEST_F(E2E, WinWindowFitsTheScreenWithItsHudVisible) {
    NEED_DISPLAY();
    WindowManager wm(display, logs.path);
    ASSERT_TRUE(wm.ready) << "openbox did not start";
    Game game({"-fast", "-win"}, BRUMBEL_DATA_DIR, data.path, logs.path, display);
    const std::string window = race_window(game, display);
    ASSERT_FALSE(window.empty()) << game.stderr_text();

    const WindowBox box = framed_box(display, window);
    expect_fitted_window(box);

    // The red player's marker in the HUD band, at logical (12, 15), once the
    // race has drawn its first frames.
    const fs::path shot = logs.path / "shot.png";
    const int mx = box.x + 12 * box.w / 1280, my = box.y + 15 * box.h / 720;
    SDL_Color seen{0, 0, 0, 0};
    wait_for_screen(
        display, shot,
        [&](SDL_Surface* s) {
            seen = rgba_at(s, mx, my);
            return std::abs(seen.r - 220) < 16 && std::abs(seen.g - 70) < 16 &&
                   std::abs(seen.b - 70) < 16;
        },
        30000);
    EXPECT_EQ(game.stop(), 0) << game.stderr_text();
    EXPECT_NEAR(seen.r, 220, 15) << "marker at " << mx << "," << my;
    EXPECT_NEAR(seen.g, 70, 15);
    EXPECT_NEAR(seen.b, 70, 15);
}

TEST_F(E2E, FirstF11InAWindowGoesFullScreen) {
    NEED_DISPLAY();
    // Full-screen switching needs a window manager, as on a desktop.
    WindowManager wm(display, logs.path);
    ASSERT_TRUE(wm.ready) << "openbox did not start";
    Game game({"-win"}, BRUMBEL_DATA_DIR, data.path, logs.path, display);
    const std::string window = race_window(game, display);
    ASSERT_FALSE(window.empty()) << game.stderr_text();
    EXPECT_LT(framed_box(display, window).w, 1280) << "the window should fit inside the screen";
    ASSERT_TRUE(send_keys(display, window, "F11"));  // on the intro screen
    int width = 0;
    for (int i = 0; i < 100 && width != 1280; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        width = window_box(display, window).w;
    }
    EXPECT_EQ(width, 1280) << "the first F11 should fill the 1280 x 720 screen";
}

TEST_F(E2E, F11InTheMenuSwitchesBetweenFullScreenAndAWindowThatFits) {
    // A game started full screen has never shown its frame: the window out
    // of full screen must fit, frame and all, the first time as every time.
    for (const auto& [w, h] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        NEED_DISPLAY((std::to_string(w) + "x" + std::to_string(h) + "x24").c_str());
        TempDir run_logs{"brumbel-e2e"};
        WindowManager wm(display, run_logs.path);
        ASSERT_TRUE(wm.ready) << "openbox did not start";
        Game game({"-menu"}, BRUMBEL_DATA_DIR, data.path, run_logs.path, display);
        const std::string window = race_window(game, display);
        ASSERT_FALSE(window.empty()) << game.stderr_text();
        // The menu must be polling its keys before F11 is sent, or a key
        // would be lost and every later state be the other one.
        ASSERT_TRUE(wait_for_screen(display, run_logs.path / "menu.png", menu_showing, 20000))
            << "the menu did not open\n" << game.stderr_text();
        // Copies of the sizes: clang refuses to capture structured bindings.
        auto full = [w = w, h = h](const WindowBox& b) {
            return b.x == 0 && b.y == 0 && b.w == w && b.h == h;
        };
        auto framed = [w = w](const WindowBox& b) { return b.w < w && b.frame[2] > 0; };
        ASSERT_TRUE(full(settled_box(display, window, full))) << "the game should start full screen";

        ASSERT_TRUE(send_keys(display, window, "F11"));
        const WindowBox first = settled_box(display, window, framed);
        expect_fitted_window(first, w, h);
        ASSERT_TRUE(send_keys(display, window, "F11"));
        EXPECT_TRUE(full(settled_box(display, window, full))) << "F11 twice should be full screen";
        ASSERT_TRUE(send_keys(display, window, "F11"));
        const WindowBox again = settled_box(display, window, framed);
        EXPECT_EQ(again.x, first.x);
        EXPECT_EQ(again.y, first.y);
        EXPECT_EQ(again.w, first.w);
        EXPECT_EQ(again.h, first.h);
        // Minimised and brought back, the window stays a window.
        const std::string x = "DISPLAY='" + display + "' xdotool ";
        ASSERT_EQ(run_shell(x + "windowminimize " + window), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_EQ(run_shell(x + "windowactivate --sync " + window), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const WindowBox restored = settled_box(display, window, framed);
        EXPECT_EQ(restored.w, first.w) << "the window came back full screen";
        EXPECT_EQ(restored.y, first.y);
        EXPECT_TRUE(game.alive());
        EXPECT_EQ(game.stop(), 0) << game.stderr_text();
    }
}

TEST_F(E2E, PreviewsEndOnEscapeWithStatusZero) {
    NEED_DISPLAY();
    for (const char* mode : {"-winner", "-finish", "-test-ghost"}) {
        TempDir run_logs{"brumbel-e2e"};
        Game game({mode, "-win"}, BRUMBEL_DATA_DIR, data.path, run_logs.path, display);
        // Escape again while the preview is still running: a key sent before
        // it polls its first event may not reach it, and the window first
        // found may be replaced once the renderer is made.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (game.alive() && std::chrono::steady_clock::now() < end) {
            send_keys(display, game_window(display, game.pid, 1000), "Escape");
            if (game.wait_exit(1000) != -1) break;
        }
        EXPECT_EQ(game.wait_exit(5000), 0) << mode << ": " << game.stderr_text();
        // The finish and ghost previews run before the display diagnostics are
        // printed, the winner preview after them.
        const bool diagnostics = game.stdout_text().find("renderer: ") != std::string::npos;
        EXPECT_EQ(diagnostics, std::string(mode) == "-winner") << mode;
    }
}

TEST_F(E2E, MissingRaceFontEndsTheProgram) {
    NEED_DISPLAY();
    TempDir wd{"brumbel-e2e"};  // no art/fonts at all
    Game game({"-fast", "-win"}, wd.path, data.path, logs.path, display);
    EXPECT_EQ(game.wait_exit(15000), 1);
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
