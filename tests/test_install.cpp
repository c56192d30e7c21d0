// The installed game as a packager ships it and a player meets it: the
// tree installed under a temporary prefix and run by an ordinary user
// (nobody) from a folder of their own, the desktop files checked by the
// desktop's own validators, and the Debian package installed, run and
// removed again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gamepad.h"
#include "test_support.h"

namespace {

constexpr uid_t NOBODY = 65534;
constexpr gid_t NOGROUP = 65534;
const char* const APP_ID = "org.example.brumbel";

// Standard output and error of a shell command, with its exit status.
struct Shell {
    int status = -1;
    std::string out;
};
Shell shell(const std::string& cmd) {
    Shell r;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string sh_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool have(const char* program) { return run_shell(std::string("command -v ") + program + " >/dev/null") == 0; }

// An ordinary user to run the game as.
struct User {
    uid_t uid = NOBODY;
    gid_t gid = NOGROUP;
};

// A program run as an ordinary user (nobody unless named) in `cwd` with
// only the environment given (so nothing of the test's own environment
// leaks in), standard output and error together in `log`.
struct AsNobody {
    pid_t pid = -1;
    fs::path log;
    int status = -1;  // exit status once reaped; -2 after a signal

    AsNobody(const std::vector<std::string>& argv, const fs::path& cwd,
             const std::map<std::string, std::string>& env, const fs::path& log_file,
             User user = {})
        : log(log_file) {
        pid = fork();
        if (pid != 0) return;
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(126);
        if (chdir(cwd.c_str()) != 0 || setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 ||
            setuid(user.uid) != 0)
            _exit(126);
        std::vector<std::string> envs;
        for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
        std::vector<char*> a, e;
        for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        for (std::string& s : envs) e.push_back(s.data());
        a.push_back(nullptr);
        e.push_back(nullptr);
        execve(a[0], a.data(), e.data());
        _exit(127);
    }
    ~AsNobody() { stop(); }
    AsNobody(const AsNobody&) = delete;
    AsNobody& operator=(const AsNobody&) = delete;

    bool alive() {
        if (pid <= 0 || status != -1) return false;
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) != pid) return true;
        status = WIFEXITED(st) ? WEXITSTATUS(st) : -2;
        return false;
    }
    int wait_exit(int timeout_ms) {
        for (int t = 0; t < timeout_ms && alive(); t += 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return alive() ? -1 : status;
    }
    int stop() {
        if (!alive()) return status;
        kill(pid, SIGTERM);
        if (wait_exit(5000) == -1) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            status = -2;
        }
        return status;
    }
    std::string output() const { return read_file(log); }
};

// Polls `cond` every 100 ms until it holds or `timeout_ms` have passed.
bool eventually(const std::function<bool()>& cond, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return cond();
}

// The build installed under a fresh prefix, with a home and a start folder
// that belong to nobody. Everything on the way is readable by all, as an
// installed tree is.
class Installed : public ::testing::Test {
protected:
    TempDir root{"brumbel-install"};
    fs::path prefix, home, work;

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
        ASSERT_FALSE(root.path.empty());
        ASSERT_EQ(chmod(root.path.c_str(), 0755), 0);
        prefix = root.path / "prefix";
        home = root.path / "home";
        work = root.path / "work";
        const Shell inst = shell(std::string(BRUMBEL_CMAKE) + " --install " + sh_quote(BRUMBEL_BINARY_DIR) +
                                 " --prefix " + sh_quote(prefix.string()));
        ASSERT_EQ(inst.status, 0) << inst.out;
        for (const fs::path& d : {home, work}) {
            fs::create_directories(d);
            ASSERT_EQ(chown(d.c_str(), NOBODY, NOGROUP), 0);
        }
    }

    fs::path run_folder() const { return home / "Brumbel"; }
    fs::path shared_tracks() const { return prefix / "share" / "brumbel" / "tracks"; }

    std::map<std::string, std::string> env(const std::string& display = "") const {
        std::map<std::string, std::string> e = {{"PATH", "/usr/bin:/bin"},
                                                {"HOME", home.string()},
                                                {"XDG_DATA_HOME", home.string()},
                                                {"SDL_AUDIODRIVER", "dummy"}};
        if (!display.empty()) e["DISPLAY"] = display;
        return e;
    }

    // The launcher as nobody from `cwd` until it ends; its output.
    Shell play(const std::vector<std::string>& args, const fs::path& cwd) {
        std::vector<std::string> argv = {(prefix / "bin" / "brumbel").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        AsNobody p(argv, cwd, env(), root.path / "play.log");
        Shell r;
        r.status = p.wait_exit(60000);
        r.out = p.output();
        return r;
    }
};

// Mean brightness (0..1) of the X screen, or -1 when it cannot be read.
double screen_brightness(const std::string& display, const fs::path& shot) {
    if (run_shell("DISPLAY=" + sh_quote(display) + " import -window root " + sh_quote(shot.string()) +
                  " 2>/dev/null") != 0)
        return -1;
    const Shell mean = shell("convert " + sh_quote(shot.string()) + " -colorspace gray -format '%[fx:mean]' info:");
    return mean.status == 0 ? std::atof(mean.out.c_str()) : -1;
}

// The launcher, started as `user` with `env` (HOME = `home`), makes the run
// folder; a track and picture of the player's own dropped into its tracks/
// then shows in the menu: its thumbnail is made, in the player's cache
// folder. The window has the game's icon and the class its desktop entry
// (beside the launcher's folder, in share/applications) names.
void expect_menu_with_own_track(const fs::path& launcher, const fs::path& shipped_tracks,
                                const fs::path& home, const fs::path& work,
                                std::map<std::string, std::string> env, const fs::path& logs,
                                User user = {}) {
    AsNobody first({launcher.string(), "-highscores=Ann"}, work, env, logs / "first.log", user);
    EXPECT_EQ(first.wait_exit(60000), 1) << first.output();
    const fs::path data_home = env.count("XDG_DATA_HOME") ? fs::path(env["XDG_DATA_HOME"]) : home / ".local" / "share";
    const fs::path own = data_home / "Brumbel" / "tracks" / "8_Mine";
    fs::path shipped;
    for (const auto& e : fs::directory_iterator(shipped_tracks))
        if (e.path().extension() == ".trk") shipped = e.path();
    ASSERT_FALSE(shipped.empty());
    fs::copy_file(shipped, own.string() + ".trk");
    {
        SurfacePtr pic(SDL_CreateRGBSurfaceWithFormat(0, 320, 240, 32, SDL_PIXELFORMAT_RGBA32));
        ASSERT_TRUE(pic);
        SDL_FillRect(pic.get(), nullptr, SDL_MapRGBA(pic->format, 200, 40, 40, 255));
        ASSERT_EQ(IMG_SavePNG(pic.get(), (own.string() + ".png").c_str()), 0) << SDL_GetError();
    }
    for (const char* ext : {".trk", ".png"})
        ASSERT_EQ(chown((own.string() + ext).c_str(), user.uid, user.gid), 0);

    PrivateX x;
    ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
    env["DISPLAY"] = x.display;
    AsNobody game({launcher.string(), "-menu", "-win"}, work, env, logs / "game.log", user);
    const fs::path thumbs = home / ".cache" / "brumbel" / "thumbs";
    ASSERT_TRUE(eventually([&] { return fs::exists(thumbs / "8_Mine.png") || !game.alive(); }, 30000))
        << game.output();
    ASSERT_TRUE(game.alive()) << game.output();
    // The menu's first frame: the screen is no longer black.
    const fs::path shot = logs / "shot.png";
    double lit = -1;
    EXPECT_TRUE(eventually([&] { return (lit = screen_brightness(x.display, shot)) > 0.05; }, 20000))
        << "screen brightness " << lit << "\n" << game.output();

    const std::string window = game_window(x.display, game.pid);
    ASSERT_FALSE(window.empty()) << game.output();
    const std::string props = shell_output("DISPLAY=" + sh_quote(x.display) + " xprop -id " + window +
                                           " WM_CLASS _NET_WM_ICON | head -n 3");
    EXPECT_NE(props.find("WM_CLASS(STRING) = \"brumbel\", \"brumbel\""), std::string::npos) << props;
    EXPECT_NE(props.find("Icon (128 x 128)"), std::string::npos) << props;
    const fs::path share = launcher.parent_path().parent_path() / "share";
    const std::string entry = read_file(share / "applications" / (std::string(APP_ID) + ".desktop"));
    EXPECT_NE(entry.find("\nStartupWMClass=brumbel\n"), std::string::npos) << entry;

    EXPECT_EQ(game.stop(), 0) << game.output();
    EXPECT_NE(game.output().find("renderer: backend='"), std::string::npos) << game.output();
    struct stat st{};
    ASSERT_EQ(stat(thumbs.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user.uid);
}

}  // namespace

TEST_F(Installed, LauncherNamesNoPrefixAndRunsFromAMovedTree) {
    const std::string launcher = read_file(prefix / "bin" / "brumbel");
    EXPECT_EQ(launcher.find(prefix.string()), std::string::npos) << launcher;
    EXPECT_EQ(launcher.find("eval"), std::string::npos) << "the launcher evaluates text";
    // The track checker is installed beside the launcher for track
    // authors, and passes the installed tracks.
    std::vector<std::string> check = {(prefix / "bin" / "brumbel-trackcheck").string(), "-q"};
    for (const auto& e : fs::directory_iterator(prefix / "share" / "brumbel" / "tracks"))
        if (e.path().extension() == ".trk") check.push_back(e.path().string());
    ASSERT_GT(check.size(), 2u);
    AsNobody checker(check, work, env(), root.path / "check.log");
    EXPECT_EQ(checker.wait_exit(60000), 0) << checker.output();
    // The run folder is made private on the first start (a PDF without
    // records is enough), its tracks/ a folder of the player's own with a
    // link per shipped file; moved, the tree is linked anew.
    EXPECT_EQ(play({"-highscores=Ann"}, work).status, 1);
    const std::string first = check[2].substr(check[2].rfind('/') + 1);
    EXPECT_EQ(fs::read_symlink(run_folder() / "tracks" / first), shared_tracks() / first);
    const fs::path moved = root.path / "elsewhere";
    fs::rename(prefix, moved);
    prefix = moved;
    const Shell usage = play({"-h"}, work);
    EXPECT_EQ(usage.status, 0) << usage.out;
    EXPECT_NE(usage.out.find("Usage: brumbel [options]"), std::string::npos) << usage.out;
    const Shell version = play({"--version"}, work);
    EXPECT_EQ(version.status, 0) << version.out;
    EXPECT_EQ(version.out, "brumbel " BRUMBEL_VERSION "\n");
    EXPECT_EQ(play({"-highscores=Ann"}, work).status, 1);
    struct stat st{};
    ASSERT_EQ(stat(run_folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, NOBODY);
    ASSERT_FALSE(fs::is_symlink(run_folder() / "tracks"));
    ASSERT_EQ(stat((run_folder() / "tracks").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, NOBODY);
    EXPECT_EQ(fs::read_symlink(run_folder() / "tracks" / first), shared_tracks() / first);
    EXPECT_EQ(fs::read_symlink(run_folder() / "art"), moved / "share" / "brumbel" / "art");
}

// The options that only print, and the gamepad test, need no run folder;
// a race without a writable home runs, saying once that records cannot be
// kept.
TEST_F(Installed, WorksWithAReadOnlyHome) {
    ASSERT_EQ(chown(home.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(home.c_str(), 0555), 0);
    for (const char* opt : {"-h", "-keys", "--version"}) {
        const Shell r = play({opt}, work);
        EXPECT_EQ(r.status, 0) << opt << ": " << r.out;
        EXPECT_EQ(r.out.find("brumbel: "), std::string::npos) << opt << ": " << r.out;
    }
    const Shell pads = play({"-gamepad-test"}, work);
    EXPECT_EQ(pads.status, 0) << pads.out;
    EXPECT_NE(pads.out.find("gamepad-test: "), std::string::npos) << pads.out;
    EXPECT_EQ(pads.out.find("brumbel: "), std::string::npos) << pads.out;
    EXPECT_FALSE(fs::exists(run_folder()));
    if (!have("Xvfb")) GTEST_SKIP() << "needs Xvfb for the race";
    PrivateX x;
    ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
    AsNobody game({(prefix / "bin" / "brumbel").string(), "-fast", "-win"}, work, env(x.display),
                  root.path / "race.log");
    EXPECT_TRUE(eventually([&] { return game.output().find("renderer: backend='") != std::string::npos || !game.alive(); },
                           30000));
    ASSERT_TRUE(game.alive()) << game.output();
    EXPECT_EQ(game.stop(), 0) << game.output();
    const std::string out = game.output();
    const std::string warning = "brumbel: cannot make " + run_folder().string() + ": records cannot be kept\n";
    EXPECT_EQ(out.rfind(warning, 0), 0u) << out;
    EXPECT_EQ(out.find(warning, 1), std::string::npos) << out;
}

TEST_F(Installed, PlayersFilesGoToTheirRunFolderAndTheirStartFolder) {
    // No records yet: the failure is reported and nothing is written.
    const Shell none = play({"-highscores=Ann"}, work);
    EXPECT_EQ(none.status, 1) << none.out;
    EXPECT_NE(none.out.find("highscore-pdf: "), std::string::npos) << none.out;
    EXPECT_TRUE(fs::is_empty(work));
    // input.conf is the player's own copy of the example, its settings
    // commented out so that known pads keep their standard buttons.
    EXPECT_EQ(fs::read_symlink(run_folder() / "input.conf"), home / ".config" / "brumbel" / "input.conf");
    const std::string conf = read_file(run_folder() / "input.conf");
    GamepadConfig red, blue;
    ASSERT_TRUE(load_input_conf((run_folder() / "input.conf").string(), red, blue));
    EXPECT_FALSE(red.enabled || blue.enabled) << conf;
    // Past the three lines of the note at the top, taking the marks away
    // gives the example back.
    std::string restored;
    std::istringstream lines(conf);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        if (++number <= 3) continue;
        const size_t mark = line.find("#! ");
        if (mark != std::string::npos && line.find_first_not_of(" \t") == mark) line.erase(mark, 3);
        restored += line + "\n";
    }
    EXPECT_EQ(restored, read_file(prefix / "share" / "brumbel" / "input.conf.example"));
    struct stat st{};
    ASSERT_EQ(stat((run_folder() / "input.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, NOBODY);

    // With a record, the PDF lands in the folder the player started from,
    // under the default name or a relative -o name; a name with spaces and
    // shell characters is passed on as it is.
    write_file(run_folder() / "best_lap_times.txt", "[Ann]\n1: 42.125\n");
    ASSERT_EQ(chown((run_folder() / "best_lap_times.txt").c_str(), NOBODY, NOGROUP), 0);
    const Shell card = play({"-highscores=Ann"}, work);
    EXPECT_EQ(card.status, 0) << card.out;
    EXPECT_EQ(read_file(work / "Ann_highscores.pdf").rfind("%PDF-1.4", 0), 0u) << card.out;
    const std::string odd = "my card $(touch gotcha) `x`.pdf";
    const Shell named = play({"-highscores=Ann", "-o", odd}, work);
    EXPECT_EQ(named.status, 0) << named.out;
    EXPECT_TRUE(fs::exists(work / odd)) << named.out;
    EXPECT_FALSE(fs::exists(work / "gotcha"));
    EXPECT_FALSE(fs::exists(run_folder() / "Ann_highscores.pdf"));
    EXPECT_FALSE(fs::exists(run_folder() / odd));
}

// A track of the player's own dropped into the run folder's tracks/ is in
// the menu (its thumbnail is made, in the player's cache folder); the
// window carries the game's icon and the class the desktop entry names.
TEST_F(Installed, MenuShowsThePlayersOwnTrackAndTheWindowHasItsIcon) {
    if (!have("Xvfb") || !have("import") || !have("xprop") || !have("xdotool"))
        GTEST_SKIP() << "needs Xvfb, ImageMagick, xprop and xdotool";
    expect_menu_with_own_track(prefix / "bin" / "brumbel", prefix / "share" / "brumbel" / "tracks", home,
                               work, env(), root.path);
    EXPECT_EQ(fs::read_symlink(run_folder() / ".cache"), home / ".cache" / "brumbel");
    EXPECT_TRUE(fs::is_empty(work)) << "the game wrote into the start folder";
    EXPECT_FALSE(fs::exists(prefix / "share" / "brumbel" / ".cache"));
}

// A run folder as an earlier install left it: tracks a link to the shared
// folder, input.conf and the thumbnail cache inside. One start moves them
// to the settings and cache folders; a second start changes nothing more.
TEST_F(Installed, AnEarlierInstallsFilesMoveOnceNothingLost) {
    const fs::path run = run_folder();
    fs::create_directories(run / ".cache" / "thumbs");
    fs::create_directory_symlink(shared_tracks(), run / "tracks");
    write_file(run / "input.conf", "[red]\ndevice = js0\n");
    write_file(run / ".cache" / "thumbs" / "1_Old.png", "thumb");
    ASSERT_EQ(run_shell("chown -R -h 65534:65534 " + sh_quote(run.string())), 0);
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        EXPECT_EQ(play({"-highscores=Ann"}, work).status, 1);
        EXPECT_EQ(read_file(home / ".config" / "brumbel" / "input.conf"), "[red]\ndevice = js0\n");
        EXPECT_EQ(read_file(run / "input.conf"), "[red]\ndevice = js0\n");
        EXPECT_EQ(read_file(home / ".cache" / "brumbel" / "thumbs" / "1_Old.png"), "thumb");
        EXPECT_TRUE(fs::is_symlink(run / ".cache"));
        EXPECT_FALSE(fs::is_symlink(run / "tracks"));
        EXPECT_TRUE(fs::is_symlink(run / "tracks" / "1_Brackenfield.trk"));
    }
    // A track of the player's own under a shipped name is theirs: it is
    // neither replaced nor linked over.
    fs::remove(run / "tracks" / "1_Brackenfield.trk");
    write_file(run / "tracks" / "1_Brackenfield.trk", "mine");
    EXPECT_EQ(play({"-highscores=Ann"}, work).status, 1);
    EXPECT_EQ(read_file(run / "tracks" / "1_Brackenfield.trk"), "mine");
}

TEST_F(Installed, DesktopEntryIconMetainfoManPageAndLicences) {
    const fs::path share = prefix / "share";
    const fs::path desktop = share / "applications" / (std::string(APP_ID) + ".desktop");
    const std::string entry = read_file(desktop);
    EXPECT_NE(entry.find("\nIcon=brumbel\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nExec=brumbel\n"), std::string::npos) << entry;
    if (have("desktop-file-validate")) {
        const Shell v = shell("desktop-file-validate " + sh_quote(desktop.string()));
        EXPECT_EQ(v.status, 0) << v.out;
        EXPECT_EQ(v.out, "");
    }
    const fs::path meta = share / "metainfo" / (std::string(APP_ID) + ".metainfo.xml");
    ASSERT_TRUE(fs::exists(meta));
    if (have("appstreamcli")) {
        const Shell v = shell("appstreamcli validate --no-net --pedantic " + sh_quote(meta.string()));
        EXPECT_EQ(v.status, 0) << v.out;
    }
    const std::string xml = read_file(meta);
    for (const char* part : {"<screenshot ", "<content_rating ", "<description>", "<release "})
        EXPECT_NE(xml.find(part), std::string::npos) << part;

    for (int size : {48, 64, 128, 256}) {
        const std::string s = std::to_string(size);
        const fs::path icon = share / "icons" / "hicolor" / (s + "x" + s) / "apps" / "brumbel.png";
        const Shell id = shell("identify -format '%m %wx%h %[channels]' " + sh_quote(icon.string()));
        EXPECT_EQ(id.out.rfind("PNG " + s + "x" + s + " srgba", 0), 0u) << icon << ": " << id.out;
    }

    const fs::path man = share / "man" / "man6" / "brumbel.6.gz";
    ASSERT_TRUE(fs::exists(man));
    if (have("man")) {
        const Shell page = shell("MANWIDTH=80 man --warnings -l " + sh_quote(man.string()));
        EXPECT_EQ(page.status, 0) << page.out;
        EXPECT_NE(page.out.find("-highscores=NAME"), std::string::npos) << page.out;
        EXPECT_EQ(page.out.find("warning"), std::string::npos) << page.out;
    }

    const fs::path doc = share / "doc" / "brumbel";
    EXPECT_NE(read_file(doc / "LICENSE").find("MIT License"), std::string::npos);
    EXPECT_NE(read_file(doc / "fonts" / "Montserrat-OFL.txt").find("SIL OPEN FONT LICENSE Version 1.1"),
              std::string::npos);
    for (const char* pkg : {"fonts-kaushanscript", "fonts-rampart", "fonts-comfortaa"})
        EXPECT_NE(read_file(doc / "fonts" / (std::string(pkg) + ".copyright")).find("OFL-1.1"),
                  std::string::npos)
            << pkg;
    EXPECT_NE(read_file(doc / "fonts" / "fonts-liberation.copyright").find("LIBERATION"),
              std::string::npos);
}

namespace {

// Packages put on the machine by a test. They change the machine, so one
// test at a time installs them, under a lock that other checkouts' test
// runs share, and only when none of them is installed already; whatever
// happens, they are removed again. A marker says the installed packages are
// a test's own, so a run that was killed half-way is cleaned up by the
// next one, while a package someone installed on purpose is left alone.
class MachinePackages {
public:
    explicit MachinePackages(std::vector<std::string> names) : names_(std::move(names)) {}
    ~MachinePackages() {
        if (installed_ && dpkg("-r " + list()).status == 0) fs::remove(MARKER);
        if (lock_ >= 0) close(lock_);
    }
    MachinePackages(const MachinePackages&) = delete;
    MachinePackages& operator=(const MachinePackages&) = delete;

    // Takes the lock and clears a killed run's packages; empty when the
    // packages may be installed, else why not.
    std::string prepare() {
        lock_ = open("/var/lock/brumbel-package-test.lock", O_RDWR | O_CREAT, 0644);
        if (lock_ < 0 || flock(lock_, LOCK_EX) != 0) return "cannot take the package test's lock";
        if (fs::exists(MARKER)) {
            dpkg("-r " + read_file(MARKER));
            fs::remove(MARKER);
        }
        for (const std::string& n : names_)
            if (shell("dpkg-query -W -f='${db:Status-Status}' " + n).out == "installed")
                return "a " + n + " package is installed on this machine; leaving it alone";
        return "";
    }
    Shell install(const std::vector<std::string>& debs) {
        std::string args;
        for (const std::string& d : debs) args += " " + sh_quote(d);
        write_file(MARKER, list());
        installed_ = true;
        return dpkg("-i" + args);
    }
    Shell remove() {
        const Shell r = dpkg("-r " + list());
        if (r.status == 0) {
            installed_ = false;
            fs::remove(MARKER);
        }
        return r;
    }
    bool gone() const {
        for (const std::string& n : names_) {
            const std::string state = shell("dpkg-query -W -f='${db:Status-Status}' " + n).out;
            if (state != "not-installed" && state.find("no packages found") == std::string::npos) return false;
        }
        return true;
    }

private:
    static constexpr const char* MARKER = "/var/tmp/brumbel-package-test.installed";
    std::vector<std::string> names_;
    int lock_ = -1;
    bool installed_ = false;

    std::string list() const {
        std::string l;
        for (const std::string& n : names_) l += (l.empty() ? "" : " ") + n;
        return l;
    }
    // dpkg refuses at once while another program holds its lock (an apt
    // run elsewhere); wait for it to be free rather than fail.
    static Shell dpkg(const std::string& args) {
        Shell r;
        eventually(
            [&] {
                r = shell("dpkg " + args);
                return r.status == 0 || r.out.find("lock") == std::string::npos;
            },
            300000);
        return r;
    }
};

}  // namespace

// The quick local package of cpack.
TEST(DebianPackage, InstallsRunsAndRemovesCleanly) {
    if (geteuid() != 0) GTEST_SKIP() << "installing a package needs root";
    if (!have("dpkg") || !have("dpkg-shlibdeps")) GTEST_SKIP() << "needs dpkg and dpkg-dev";
    TempDir out{"brumbel-deb"};
    ASSERT_FALSE(out.path.empty());
    const Shell pack = shell(std::string(BRUMBEL_CPACK) + " -G DEB --config " +
                             sh_quote(std::string(BRUMBEL_BINARY_DIR) + "/CPackConfig.cmake") + " -B " +
                             sh_quote(out.path.string()));
    ASSERT_EQ(pack.status, 0) << pack.out;
    std::string deb;
    for (const auto& e : fs::directory_iterator(out.path))
        if (e.path().extension() == ".deb") deb = e.path().string();
    ASSERT_FALSE(deb.empty()) << pack.out;

    const Shell depends = shell("dpkg-deb -f " + sh_quote(deb) + " Depends");
    for (const char* lib : {"libsdl2-2.0-0", "libsdl2-image-2.0-0", "libsdl2-ttf-2.0-0", "libmpg123-0", "liblz4-1", "libc6",
                            "fonts-liberation", "fonts-kaushanscript", "fonts-comfortaa", "fonts-rampart"})
        EXPECT_NE(depends.out.find(lib), std::string::npos) << lib << " missing from: " << depends.out;
    const Shell files = shell("dpkg-deb -c " + sh_quote(deb));
    for (const char* path : {"./usr/bin/brumbel", "./usr/libexec/brumbel/brumbel",
                             "./usr/share/brumbel/tracks/", ".png\n",
                             "./usr/share/icons/hicolor/256x256/apps/brumbel.png"})
        EXPECT_NE(files.out.find(path), std::string::npos) << path;

    MachinePackages packages({"brumbel"});
    const std::string why = packages.prepare();
    if (!why.empty()) GTEST_SKIP() << why;
    const Shell inst = packages.install({deb});
    ASSERT_EQ(inst.status, 0) << inst.out;
    const Shell usage = shell("XDG_DATA_HOME=" + sh_quote(out.path.string()) + " /usr/bin/brumbel -h");
    EXPECT_EQ(usage.status, 0) << usage.out;
    EXPECT_NE(usage.out.find("Brumbel - two-player split-screen rally racer"), std::string::npos) << usage.out;
    const Shell rm = packages.remove();
    EXPECT_EQ(rm.status, 0) << rm.out;
    EXPECT_TRUE(packages.gone());
    EXPECT_FALSE(fs::exists("/usr/bin/brumbel"));
    EXPECT_FALSE(fs::exists("/usr/share/brumbel"));
    EXPECT_FALSE(fs::exists("/usr/libexec/brumbel"));
}

// The distribution's packages, built by dpkg-buildpackage from a clean
// clone of the committed sources (no network, nothing made beforehand),
// pass lintian without an error or a warning, install, run as an ordinary
// user and go again.
TEST(DebianPackage, BuiltFromACleanCloneIsLintianCleanAndRuns) {
    if (!have("dpkg-buildpackage")) GTEST_SKIP() << "needs dpkg-buildpackage (dpkg-dev)";
    ASSERT_TRUE(have("lintian") && have("dh")) << "needs lintian and debhelper (scripts/setup.sh installs them)";
    ASSERT_TRUE(have("git"));
    TempDir out{"brumbel-dpkg"};
    ASSERT_FALSE(out.path.empty());
    const fs::path src = out.path / "brumbel";
    const Shell clone = shell("git clone -q " + sh_quote(BRUMBEL_SOURCE_DIR) + " " + sh_quote(src.string()));
    ASSERT_EQ(clone.status, 0) << clone.out;
    const Shell build = shell("cd " + sh_quote(src.string()) +
                              " && DEB_BUILD_OPTIONS=parallel=8 dpkg-buildpackage -us -uc -b");
    ASSERT_EQ(build.status, 0) << build.out.substr(build.out.size() > 8000 ? build.out.size() - 8000 : 0);
    // Beside its own folders (debian/ and the build folder obj-*).
    EXPECT_EQ(shell("cd " + sh_quote(src.string()) +
                    " && git status --porcelain --ignored -- . ':!debian' ':!obj-*'").out,
              "")
        << "the package build wrote into the sources";

    std::string changes;
    std::vector<std::string> debs;
    for (const auto& e : fs::directory_iterator(out.path)) {
        const std::string name = e.path().filename().string();
        if (e.path().extension() == ".changes") changes = e.path().string();
        if (e.path().extension() == ".deb" && name.find("-dbgsym") == std::string::npos)
            debs.push_back(e.path().string());
    }
    ASSERT_FALSE(changes.empty());
    ASSERT_EQ(debs.size(), 2u);
    const Shell lint = shell("lintian --pedantic --display-info " + sh_quote(changes) + " | sort");
    std::string faults;
    std::istringstream lines(lint.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) faults += line + "\n";
    EXPECT_EQ(faults, "") << lint.out;
    std::printf("lintian --pedantic --display-info:\n%s", lint.out.c_str());

    // Programs under /usr/games, the data in its own package; the fonts
    // Debian ships are links into their packages, Montserrat is ours.
    const std::string bin = shell("dpkg-deb -c " + sh_quote(debs[0]) + "; dpkg-deb -c " + sh_quote(debs[1])).out;
    for (const char* path : {"./usr/games/brumbel\n", "./usr/games/brumbel-trackcheck\n",
                             "./usr/share/man/man1/brumbel-trackcheck.1.gz\n",
                             "./usr/share/games/brumbel/tracks/", "Montserrat-Black.ttf\n",
                             "Montserrat-Black.otf -> Montserrat-Black.ttf\n",
                             "LiberationMono-Bold.ttf -> ../../../../fonts/truetype/liberation/LiberationMono-Bold.ttf\n"})
        EXPECT_NE(bin.find(path), std::string::npos) << path << "\n" << bin;

    if (geteuid() != 0) GTEST_SKIP() << "installing the packages needs root";
    MachinePackages packages({"brumbel", "brumbel-data"});
    const std::string why = packages.prepare();
    if (!why.empty()) GTEST_SKIP() << why;
    const Shell inst = packages.install(debs);
    ASSERT_EQ(inst.status, 0) << inst.out;
    {
        // A player of their own, with a home of their own.
        const std::string name = "brumbel-player";
        if (shell("id -u " + name).status != 0) {
            const Shell add = shell("useradd --system --no-create-home --home-dir /nonexistent "
                                    "--shell /usr/sbin/nologin " + name);
            ASSERT_EQ(add.status, 0) << add.out;
        }
        User player;
        player.uid = static_cast<uid_t>(std::stoul(shell("id -u " + name).out));
        player.gid = static_cast<gid_t>(std::stoul(shell("id -g " + name).out));
        ASSERT_EQ(chmod(out.path.c_str(), 0755), 0);
        const fs::path home = out.path / "home", work = out.path / "work";
        for (const fs::path& d : {home, work}) {
            fs::create_directories(d);
            ASSERT_EQ(chown(d.c_str(), player.uid, player.gid), 0);
        }
        const std::map<std::string, std::string> env = {
            {"PATH", "/usr/games:/usr/bin:/bin"}, {"HOME", home.string()}, {"SDL_AUDIODRIVER", "dummy"}};
        AsNobody version({"/usr/games/brumbel", "--version"}, work, env, out.path / "version.log", player);
        EXPECT_EQ(version.wait_exit(30000), 0) << version.output();
        EXPECT_EQ(version.output(), "brumbel " BRUMBEL_VERSION "\n");
        if (have("Xvfb") && have("xprop") && have("xdotool") && have("import"))
            expect_menu_with_own_track("/usr/games/brumbel", "/usr/share/games/brumbel/tracks", home, work, env,
                                       out.path, player);
        // -h with a home that cannot be written.
        ASSERT_EQ(chmod(home.c_str(), 0555), 0);
        ASSERT_EQ(chown(home.c_str(), 0, 0), 0);
        fs::remove_all(home / ".local");
        AsNobody usage({"/usr/games/brumbel", "-h"}, work, env, out.path / "usage.log", player);
        EXPECT_EQ(usage.wait_exit(30000), 0) << usage.output();
        EXPECT_NE(usage.output().find("Usage: brumbel [options]"), std::string::npos) << usage.output();
        shell("userdel " + name);
    }
    const Shell rm = packages.remove();
    EXPECT_EQ(rm.status, 0) << rm.out;
    EXPECT_TRUE(packages.gone());
    EXPECT_FALSE(fs::exists("/usr/games/brumbel"));
    EXPECT_FALSE(fs::exists("/usr/share/games/brumbel"));
}
