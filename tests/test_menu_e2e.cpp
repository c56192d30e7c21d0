// End to end: the real game under the X server, driven with xdotool. From
// the intro into the menu, a name typed into the red field, slot 2 chosen,
// a practice race started and left again, with screenshots of the menu and
// the help screen for a look by eye.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "test_support.h"

namespace {

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void key(const char* name) { run_shell(std::string("xdotool key --delay 60 ") + name); }

}  // namespace

TEST(MenuEndToEnd, NameAndTrackChosenInTheMenuReachTheRace) {
    if (!have_display()) GTEST_SKIP() << "no X server (run under xvfb-run)";
    if (!fs::exists(GAME)) GTEST_SKIP() << "game not built";
    if (run_shell("command -v xdotool >/dev/null && command -v import >/dev/null") != 0)
        GTEST_SKIP() << "xdotool or ImageMagick missing";
    // A screen as large as the game's window, so screenshots show all of it.
    PrivateX xserver("2560x1440x24");
    if (!xserver.display.empty()) setenv("DISPLAY", xserver.display.c_str(), 1);

    // A private working folder: the game's art, and two tracks of which only
    // slot 2 has a picture. The game starts on slot 1, so the picture toggle
    // in the race tells which slot the menu handed over.
    const fs::path src = BRUMBEL_SOURCE_DIR;
    const TempDir work("brumbel-menu-e2e");
    const fs::path dir = work.path;
    fs::create_directories(dir / "tracks");
    fs::create_directories(dir / "data");
    fs::create_directory_symlink(src / "art", dir / "art");
    fs::path track1, track2;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(src / "tracks", ec)) {
        const std::string n = e.path().filename().string();
        if (e.path().extension() != ".trk" || n.size() < 3 || n[1] != '_') continue;
        if (n[0] == '1' && track1.empty()) track1 = e.path();
        if (n[0] == '2' && track2.empty()) track2 = e.path();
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
    Game game({"-win"}, dir, dir / "data", dir);
    ASSERT_GE(game.pid, 0);
    const fs::path out = game.out, err = game.err;
    ASSERT_TRUE(game.wait_for_line("renderer:", 10000)) << read_file(err);
    sleep_ms(1500);

    key("space");  // leave the intro
    sleep_ms(1500);
    key("F1");
    key("ctrl+k");
    run_shell("xdotool type --delay 60 'Zed]'");  // the ']' cannot go into a name
    key("Return");
    key("2");
    sleep_ms(1200);
    const fs::path menu_shot = fs::path(BRUMBEL_BINARY_DIR) / "e2e_menu.png";
    EXPECT_EQ(run_shell("import -window root '" + menu_shot.string() + "'"), 0);

    key("slash");
    sleep_ms(900);
    const fs::path help_shot = fs::path(BRUMBEL_BINARY_DIR) / "e2e_help.png";
    EXPECT_EQ(run_shell("import -window root '" + help_shot.string() + "'"), 0);
    key("Escape");  // closes the help screen, not the menu
    sleep_ms(900);

    key("Return");
    sleep_ms(3500);  // the start sequence takes two seconds
    EXPECT_EQ(read_file(dir / "data/Brumbel/last_player_names.txt"), "Zed\nOsprey\n");
    key("t");
    EXPECT_TRUE(game.wait_for_line("track view: ", 3000)) << read_file(out);
    const std::string log = read_file(out);
    EXPECT_EQ(log.find("track view: no .png for this track"), std::string::npos)
        << "the race did not run on slot 2:\n" << log;

    key("Escape");  // practice has no finisher: straight back to the menu
    sleep_ms(2000);
    const fs::path back_shot = fs::path(BRUMBEL_BINARY_DIR) / "e2e_menu_again.png";
    EXPECT_EQ(run_shell("import -window root '" + back_shot.string() + "'"), 0);
    key("Escape");  // and out of the game
    EXPECT_EQ(game.wait_exit(8000), 0) << read_file(err);
    EXPECT_TRUE(fs::exists(dir / ".cache/thumbs/2_Second.png"));
}
