// End to end: the real game under the X server, driven with xdotool. From
// the intro into the menu, a name typed into the red field, slot 2 chosen,
// a practice race started and left again, with screenshots of the menu and
// the help screen for a look by eye.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

void key(const char* name) { sh(std::string("xdotool key --delay 60 ") + name); }

// Waits until `file` contains `text` or the time runs out.
bool wait_for(const fs::path& file, const std::string& text, int timeout_ms) {
    for (int t = 0; t < timeout_ms; t += 100) {
        if (slurp(file).find(text) != std::string::npos) return true;
        sleep_ms(100);
    }
    return false;
}

struct Game {
    pid_t pid = -1;
    ~Game() {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    // Exit status, or -1 when it has not ended within the timeout.
    int wait_exit(int timeout_ms) {
        for (int t = 0; t < timeout_ms; t += 100) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            }
            sleep_ms(100);
        }
        return -1;
    }
};

// A private X server for this test, so keys sent with xdotool cannot reach
// (or come from) a game that another test runs at the same time. Its screen
// is as large as the game's window, so screenshots show all of it. Without
// Xvfb the inherited DISPLAY is used.
struct PrivateX {
    pid_t pid = -1;
    std::string display;
    PrivateX() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "2560x1440x24",
                   "-nolisten", "tcp", (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            return;
        }
        // Xvfb writes its display number and a line feed once it accepts clients.
        char buf[32] = {};
        ssize_t n = read(fds[0], buf, sizeof buf - 1);
        close(fds[0]);
        if (n > 1) display = ":" + std::string(buf, (size_t)n - 1);
    }
    ~PrivateX() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

}  // namespace

TEST(MenuEndToEnd, NameAndTrackChosenInTheMenuReachTheRace) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (run under xvfb-run)";
    const fs::path bin = BRUMBEL_BINARY_DIR "/brumbel";
    if (!fs::exists(bin)) GTEST_SKIP() << "game not built";
    if (sh("command -v xdotool >/dev/null && command -v import >/dev/null") != 0)
        GTEST_SKIP() << "xdotool or ImageMagick missing";
    PrivateX xserver;
    if (!xserver.display.empty()) setenv("DISPLAY", xserver.display.c_str(), 1);

    // A private working folder: the game's art, and two tracks of which only
    // slot 2 has a picture. The game starts on slot 1, so the picture toggle
    // in the race tells which slot the menu handed over.
    const fs::path src = BRUMBEL_SOURCE_DIR;
    const fs::path dir = fs::temp_directory_path() / ("brumbel_e2e_" + std::to_string(getpid()));
    fs::remove_all(dir);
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
    const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";

    Game game;
    game.pid = fork();
    ASSERT_GE(game.pid, 0);
    if (game.pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(127);
        execl(bin.c_str(), bin.c_str(), "-win", (char*)nullptr);
        _exit(127);
    }
    ASSERT_TRUE(wait_for(out, "renderer:", 10000)) << slurp(err);
    sleep_ms(1500);

    key("space");  // leave the intro
    sleep_ms(1500);
    key("F1");
    key("ctrl+k");
    sh("xdotool type --delay 60 'Zed]'");  // the ']' cannot go into a name
    key("Return");
    key("2");
    sleep_ms(1200);
    const fs::path menu_shot = fs::path(BRUMBEL_BINARY_DIR) / "e2e_menu.png";
    EXPECT_EQ(sh("import -window root '" + menu_shot.string() + "'"), 0);

    key("slash");
    sleep_ms(900);
    const fs::path help_shot = fs::path(BRUMBEL_BINARY_DIR) / "e2e_help.png";
    EXPECT_EQ(sh("import -window root '" + help_shot.string() + "'"), 0);
    key("Escape");  // closes the help screen, not the menu
    sleep_ms(900);

    key("Return");
    sleep_ms(3500);  // the start sequence takes two seconds
    EXPECT_EQ(slurp(dir / "data/Brumbel/last_player_names.txt"), "Zed\nOsprey\n");
    key("t");
    EXPECT_TRUE(wait_for(out, "track view: ", 3000)) << slurp(out);
    const std::string log = slurp(out);
    EXPECT_EQ(log.find("track view: no .png for this track"), std::string::npos)
        << "the race did not run on slot 2:\n" << log;

    key("Escape");  // practice has no finisher: straight back to the menu
    sleep_ms(2000);
    const fs::path back_shot = fs::path(BRUMBEL_BINARY_DIR) / "e2e_menu_again.png";
    EXPECT_EQ(sh("import -window root '" + back_shot.string() + "'"), 0);
    key("Escape");  // and out of the game
    EXPECT_EQ(game.wait_exit(8000), 0) << slurp(err);
    EXPECT_TRUE(fs::exists(dir / ".cache/thumbs/2_Second.png"));

    fs::remove_all(dir, ec);
}
