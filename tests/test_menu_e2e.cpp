// End to end: the real game under the X server, driven with xdotool. From
// the intro into the menu, a name typed into the red field, slot 2 chosen,
// a practice race started and left again, with screenshots of the menu and
// the help screen for a look by eye.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "simulation.h"
#include "test_support.h"

namespace {

// Pixels in the given share of the screen (fractions of width and height)
// that pass `pred`.
int count_in(SDL_Surface* s, float x0, float x1, float y0, float y1,
             const std::function<bool(SDL_Color)>& pred) {
    int n = 0;
    for (int y = static_cast<int>(y0 * s->h); y < static_cast<int>(y1 * s->h); y += 2)
        for (int x = static_cast<int>(x0 * s->w); x < static_cast<int>(x1 * s->w); x += 2)
            n += pred(rgba_at(s, x, y));
    return n;
}

bool orange(SDL_Color c) { return c.r > 200 && c.g > 70 && c.g < 190 && c.b < 90; }

// What the screen shows, told apart by colours only the one screen has.
bool thumbnail_shown(SDL_Surface* s) {  // the green fixture picture of slot 2
    return count_in(s, 0.3f, 0.7f, 0.6f, 0.95f, [](SDL_Color c) {
               return c.g > 120 && c.r < 80 && c.b < 100;
           }) > 2000;
}
bool start_button_shown(SDL_Surface* s) {  // appears once a slot is chosen
    return count_in(s, 0.38f, 0.62f, 0.4f, 0.53f, orange) > 2000;
}
bool title_shown(SDL_Surface* s) {  // the menu's orange title, gone under the help screen
    return count_in(s, 0.2f, 0.8f, 0.04f, 0.24f, orange) > 5000;
}
// The help screen's keys at full strength: the fade into it, dark in the
// middle, shows no title either, and keys pressed during a fade are not
// taken.
bool help_shown(SDL_Surface* s) {
    return count_in(s, 0.15f, 0.85f, 0.25f, 0.55f, [](SDL_Color c) {
               return std::abs(c.r - 46) <= 6 && std::abs(c.g - 64) <= 6 && std::abs(c.b - 108) <= 8;
           }) > 3000;
}

}  // namespace

TEST(MenuEndToEnd, NameAndTrackChosenInTheMenuReachTheRace) {
    if (!fs::exists(GAME)) GTEST_SKIP() << "game not built";
    if (run_shell("command -v xdotool >/dev/null && command -v import >/dev/null") != 0)
        GTEST_SKIP() << "xdotool or ImageMagick missing";
    // A screen of its own, as large as the game's window, so screenshots
    // show all of it and no other window can take the keys.
    PrivateX xserver("2560x1440x24");
    if (xserver.display.empty()) GTEST_SKIP() << "a private Xvfb could not be started";

    // A private working folder: the game's art, and two tracks of which only
    // slot 2 has a picture. The game starts on slot 1, so the picture toggle
    // in the race tells which slot the menu handed over.
    const fs::path data = BRUMBEL_DATA_DIR;
    const TempDir work("brumbel-menu-e2e");
    const fs::path dir = work.path;
    fs::create_directories(dir / "tracks");
    fs::create_directories(dir / "data");
    fs::create_directory_symlink(data / "art", dir / "art");
    fs::path track1, track2;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data / "tracks", ec)) {
        const std::string n = e.path().filename().string();
        if (track_slot(n) == 1 && track1.empty()) track1 = e.path();
        if (track_slot(n) == 2 && track2.empty()) track2 = e.path();
    }
    if (track1.empty() || track2.empty()) GTEST_SKIP() << "no track files for slots 1 and 2";
    fs::copy_file(track1, dir / "tracks/1_Plain.trk");
    fs::copy_file(track2, dir / "tracks/2_Second.trk");
    {
        SDL_Surface* pic = SDL_CreateRGBSurfaceWithFormat(0, 320, 180, 32, SDL_PIXELFORMAT_RGBA32);
        ASSERT_NE(pic, nullptr);
        SDL_FillRect(pic, nullptr, SDL_MapRGBA(pic->format, 40, 140, 60, 255));
        ASSERT_EQ(IMG_SavePNG(pic, (dir / "tracks/2_Second.png").c_str()), 0) << SDL_GetError();
        SDL_FreeSurface(pic);
    }
    // Output goes to stdout.txt and stderr.txt in the working folder.
    const std::string display = xserver.display;
    Game game({"-win"}, dir, dir / "data", dir, display);
    ASSERT_GE(game.pid, 0);
    const fs::path out = game.out, err = game.err;
    // The window is final once the renderer exists.
    ASSERT_TRUE(game.wait_for_line("renderer:", 30000)) << read_file(err);
    const std::string window = game_window(display, game.pid);
    ASSERT_FALSE(window.empty()) << read_file(err);
    auto keys = [&](const std::string& k) {
        EXPECT_TRUE(xdotool(display, "key --delay 60 --window " + window + " " + k)) << k;
    };
    const fs::path probe = dir / "screen.png";

    keys("space");  // leave the intro
    ASSERT_TRUE(wait_for_screen(display, probe, thumbnail_shown, 60000)) << "no menu";
    keys("F1");
    keys("ctrl+k");
    // The ']' cannot go into a name.
    EXPECT_TRUE(xdotool(display, "type --delay 60 --window " + window + " 'Zed]'"));
    keys("Return");
    keys("2");
    // Keys are handled in order: with the start button up, the name is typed too.
    const fs::path menu_shot = fs::path(BRUMBEL_BINARY_DIR) / "e2e_menu.png";
    EXPECT_TRUE(wait_for_screen(display, menu_shot, start_button_shown, 60000))
        << "slot 2 was not chosen";

    keys("slash");
    const fs::path help_shot = fs::path(BRUMBEL_BINARY_DIR) / "e2e_help.png";
    EXPECT_TRUE(wait_for_screen(display, help_shot, help_shown, 60000)) << "no help screen";
    keys("Escape");  // closes the help screen, not the menu
    EXPECT_TRUE(wait_for_screen(display, probe, title_shown, 60000)) << "no menu after help";

    keys("Return");
    // The names file is written as the menu hands over to the race.
    const fs::path names = dir / "data/Brumbel/last_player_names.txt";
    for (int i = 0; i < 600 && read_file(names) != "Zed\nOsprey\n" && game.alive(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(read_file(names), "Zed\nOsprey\n");
    keys("t");
    EXPECT_TRUE(game.wait_for_line("track view: ", 60000)) << read_file(out);
    const std::string log = read_file(out);
    EXPECT_EQ(log.find("track view: no .png for this track"), std::string::npos)
        << "the race did not run on slot 2:\n" << log;

    keys("Escape");  // practice has no finisher: its replay keys show,
    keys("Escape");  // then the menu
    const fs::path back_shot = fs::path(BRUMBEL_BINARY_DIR) / "e2e_menu_again.png";
    EXPECT_TRUE(wait_for_screen(display, back_shot, title_shown, 60000))
        << "no menu after the race";
    keys("Escape");  // and out of the game
    EXPECT_EQ(game.wait_exit(15000), 0) << read_file(err);
    EXPECT_TRUE(fs::exists(dir / ".cache/thumbs/2_Second.png"));
}
