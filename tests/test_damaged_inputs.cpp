// Damaged and hostile files, each with what must hold afterwards: pictures
// that would take gigabytes to decode, FIFOs and folders where files should
// be, temporaries left by killed saves, planted symlinks, a file-size limit
// during a save, a private records file and non-ASCII names in the PDF.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "assets.h"
#include "audio.h"
#include "gamepad.h"
#include "highscore_pdf.h"
#include "menu.h"
#include "render.h"
#include "simulation.h"
#include "test_support.h"
#include "track.h"
#include "util.h"

namespace {

// Made during static initialisation, before any test can call pref_path.
const std::string DATA_HOME = use_private_data_home("brumbel_damaged_test");

// A PNG signature and IHDR chunk declaring w x h pixels, and nothing after:
// all the header check may look at. (A real bomb adds a few hundred KB of
// compressed zeros; the check must refuse it before reading them.)
std::string png_header(uint32_t w, uint32_t h) {
    std::string s("\x89PNG\r\n\x1a\n", 8);
    auto be32 = [&s](uint32_t v) {
        for (int k = 3; k >= 0; --k) s += static_cast<char>((v >> (8 * k)) & 0xFF);
    };
    be32(13);
    s += "IHDR";
    be32(w);
    be32(h);
    s += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace
    be32(0);                                      // CRC, never reached
    return s;
}

// A GIF whose logical screen is 5120 x 5120 pixels: 35 bytes that a GIF
// decoder would blow up into a 100 MB canvas.
std::string big_gif() {
    std::string s = "GIF89a";
    s += std::string("\x00\x14\x00\x14\x80\x00\x00", 7);  // 5120 x 5120, 2-colour table
    s += std::string("\x00\x00\x00\xff\xff\xff", 6);
    s += std::string("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);  // one 1 x 1 image
    s += std::string("\x02\x02\x44\x01\x00\x3b", 6);
    return s;
}

void write_good_png(const std::string& path, int w, int h) {
    SurfacePtr s(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32));
    ASSERT_TRUE(s);
    SDL_FillRect(s.get(), nullptr, SDL_MapRGBA(s->format, 90, 160, 90, 255));
    ASSERT_EQ(IMG_SavePNG(s.get(), path.c_str()), 0) << SDL_GetError();
}

void make_fifo(const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path; }

// Stands by while a reader is given a FIFO: if the reader is still blocked
// after a few seconds, the watchdog opens the FIFO's other end and closes it
// again, so the reader sees an end of file and the test fails instead of
// hanging. A reader that never opened the FIFO leaves nothing to wake.
class FifoWatchdog {
public:
    explicit FifoWatchdog(std::string path) : path_(std::move(path)) {
        thread_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_);
            if (cv_.wait_for(lock, std::chrono::seconds(5), [this] { return done_; })) return;
            while (!done_) {
                const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    close(fd);
                    hung = true;
                }
                cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; });
            }
        });
    }
    ~FifoWatchdog() {
        {
            std::lock_guard<std::mutex> lock(m_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    std::atomic<bool> hung{false};

private:
    std::string path_;
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

class DamagedInputs : public ::testing::Test {
protected:
    TempDir dir{"brumbel-damaged"};
    static void SetUpTestSuite() {
        SDL_SetMainReady();
        IMG_Init(IMG_INIT_PNG);
        TTF_Init();
    }
    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        ASSERT_FALSE(DATA_HOME.empty());
        ASSERT_EQ(pref_path(""), DATA_HOME + "/Brumbel/");
        for (const auto& e : fs::directory_iterator(pref_path(""))) fs::remove_all(e.path());
    }
};

// ---- pictures -------------------------------------------------------------

TEST_F(DamagedInputs, PicturesAreCheckedBeforeTheyAreDecoded) {
    const std::string good = dir.file("good.png");
    write_good_png(good, 40, 30);
    fs::create_symlink(good, dir.file("link_to_good.png"));

    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* message;  // the one line after "<path>: "; empty: loads
    };
    const Case cases[] = {
        {"bomb.png", [](const std::string& p) { write_file(p, png_header(16000, 16000)); },
         "a picture of 16000 x 16000 pixels is too large, ignored"},
        {"wide.png", [](const std::string& p) { write_file(p, png_header(8193, 8192)); },
         "a picture of 8193 x 8192 pixels is too large, ignored"},
        {"zero.png", [](const std::string& p) { write_file(p, png_header(0, 10)); },
         "a picture of 0 x 10 pixels is too large, ignored"},
        {"gif.png", [](const std::string& p) { write_file(p, big_gif()); },
         "not a PNG picture, ignored"},
        {"empty.png", [](const std::string& p) { write_file(p, ""); }, "not a PNG picture, ignored"},
        {"fifo.png", make_fifo, "not a regular file, ignored"},
        {"fifo_link.png",
         [this](const std::string& p) {
             make_fifo(dir.file("fifo_target"));
             fs::create_symlink(dir.file("fifo_target"), p);
         },
         "not a regular file, ignored"},
        {"folder.png", [](const std::string& p) { fs::create_directory(p); },
         "not a regular file, ignored"},
        {"link_to_good.png", [](const std::string&) {}, ""},
        {"good.png", [](const std::string&) {}, ""},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        c.make(path);
        FifoWatchdog watchdog(path);
        testing::internal::CaptureStderr();
        SurfacePtr s(load_picture(path));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(watchdog.hung) << c.name << ": the open waited for a FIFO's writer";
        if (*c.message) {
            EXPECT_FALSE(s) << c.name;
            EXPECT_EQ(err, path + ": " + c.message + "\n") << c.name;
        } else {
            ASSERT_TRUE(s) << c.name << ": " << SDL_GetError();
            EXPECT_EQ(s->w, 40);
            EXPECT_EQ(s->h, 30);
            EXPECT_EQ(err, "") << c.name;
        }
    }

    // At the limit the header passes; this file then fails in the decoder
    // (it has no pixel data) like any unreadable picture.
    write_file(dir.file("limit.png"), png_header(8192, 8192));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(SurfacePtr(load_picture(dir.file("limit.png"))));
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("ignored"), std::string::npos);

    // A missing picture stays silent: callers that mind say so themselves.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(SurfacePtr(load_picture(dir.file("missing.png"))));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(DamagedInputs, RefusedPicturesCountAsMissingWherePicturesAreUsed) {
    // A bomb as a track picture and as car art: no thumbnail (and nothing
    // cached), no PDF miniature, no car sprite; the PDF still gets written.
    const fs::path old_cwd = fs::current_path();
    fs::current_path(dir.path);
    fs::create_directories("tracks");
    write_file("tracks/1_Dunes.trk", "3 1\n.!*\n");
    write_file("tracks/1_Dunes.png", png_header(16000, 16000));
    make_fifo("tracks/2_Pit.png");

    testing::internal::CaptureStderr();
    TexturePtr tex;
    int w = -1, h = -1;
    const bool thumb = load_track_thumb(nullptr, "tracks/1_Dunes.png", 130, 1.0, tex, w, h);
    const bool fifo_thumb = load_track_thumb(nullptr, "tracks/2_Pit.png", 130, 1.0, tex, w, h);
    SurfacePtr mini(build_miniature("tracks/1_Dunes.png", {{1, 0}}, 3, 1));
    TexturePtr car = load_car_texture(nullptr, "tracks/1_Dunes.png");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(thumb);
    EXPECT_FALSE(fifo_thumb);
    EXPECT_EQ(w, 0);
    EXPECT_FALSE(fs::exists(".cache/thumbs/1_Dunes.png"));
    EXPECT_FALSE(mini);
    EXPECT_FALSE(car);
    EXPECT_NE(err.find("tracks/1_Dunes.png: a picture of 16000 x 16000 pixels is too large"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("tracks/2_Pit.png: not a regular file"), std::string::npos) << err;

    ASSERT_TRUE(write_file_atomic(pref_path("best_lap_times.txt"), "[Ann]\n1: 30.000\n"));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool wrote = write_highscore_pdf("Ann", "ann.pdf");
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(wrote);
    std::string pdf;
    EXPECT_TRUE(read_file("ann.pdf", pdf));
    EXPECT_NE(pdf.find("(\\(no preview\\))"), std::string::npos);
    fs::current_path(old_cwd);
}

// ---- other files that must be regular ---------------------------------------

TEST_F(DamagedInputs, FifosInPlaceOfFilesCountAsMissing) {
    struct Case {
        const char* name;
        std::string path;
        std::function<bool(const std::string&)> read;  // true when it read anything
    };
    const Case cases[] = {
        {"track", dir.file("1_Pit.trk"),
         [](const std::string& p) {
             Track t;
             return load_track(p, t);
         }},
        {"input.conf", dir.file("input.conf"),
         [](const std::string& p) {
             GamepadConfig red, blue;
             const bool read = load_input_conf(p, red, blue);
             EXPECT_FALSE(red.enabled || blue.enabled);
             return read;
         }},
        {"records", pref_path("best_lap_times.txt"),
         [](const std::string&) {
             BestLapTable t;
             return load_best_lap_table(t);
         }},
        {"ghost", pref_path("Ann.Pit.trace"),
         [](const std::string& p) {
             std::vector<CarState> trace;
             return load_ghost_trace(p, trace, nullptr);
         }},
        {"music", dir.file("tune.mp3"),
         [](const std::string& p) { return !Audio::decode_mp3_mono(p, 22050).empty(); }},
        {"font", dir.file("font.ttf"),
         [](const std::string& p) {
             TTF_Font* f = open_font_file(p, 12);
             if (f) TTF_CloseFont(f);
             return f != nullptr;
         }},
        {"names", pref_path("last_player_names.txt"),
         [](const std::string&) {
             std::string red, blue;
             read_player_names(red, blue);
             return red != "Kestrel" || blue != "Osprey";
         }},
    };
    for (const Case& c : cases) {
        make_fifo(c.path);
        FifoWatchdog watchdog(c.path);
        testing::internal::CaptureStderr();
        const bool read = c.read(c.path);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(watchdog.hung) << c.name << ": the open waited for a FIFO's writer";
        EXPECT_FALSE(read) << c.name;
        EXPECT_NE(err.find(c.path + ": not a regular file, ignored\n"), std::string::npos)
            << c.name << ": " << err;
    }

    // A symlink to a regular file is followed.
    write_file(dir.file("real.trk"), "3 1\n.!*\n");
    fs::create_symlink(dir.file("real.trk"), dir.file("2_Link.trk"));
    Track t;
    EXPECT_TRUE(load_track(dir.file("2_Link.trk"), t));
}

// ---- temporaries ------------------------------------------------------------

long entries(const std::string& folder) {
    return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
}

TEST_F(DamagedInputs, StaleTemporariesOfDeadWritersAreRemoved) {
    const std::string prefs = pref_path("");
    const std::string dead = std::to_string(dead_pid());
    const std::string live = std::to_string(getppid());  // whoever started this test
    const std::string self = std::to_string(getpid());
    struct Case {
        std::string name;
        bool removed;
    };
    const Case cases[] = {
        {"Ann.Dunes.trace.tmp" + dead + ".0", true},  // an older version's counter
        {"best_lap_times.txt.tmp" + dead + ".9f86d081884c7d65", true},
        {"last_player_names.txt.tmp" + self + ".00ff", true},  // an earlier process with our pid
        {"Ann.Dunes.trace.tmp" + live + ".9f86d081884c7d65", false},
        {"Ann.Dunes.trace", false},
        {"Bob.tmp5.trace", false},
        {"notes.tmp" + dead, false},
        {".tmp" + dead + ".0", false},
        {"x.tmp" + dead + ".", false},
        {"x.tmp" + dead + ".0G", false},
        {"x.tmp.0", false},
    };
    for (const Case& c : cases) write_file(prefs + c.name, "partial");
    // A folder of our pattern is not ours to remove.
    fs::create_directory(prefs + "dir.tmp" + dead + ".0");

    EXPECT_EQ(remove_stale_temporaries(prefs), 3);
    for (const Case& c : cases) EXPECT_EQ(fs::exists(prefs + c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_directory(prefs + "dir.tmp" + dead + ".0"));
}

TEST_F(DamagedInputs, GameStartUpRemovesStaleTemporaries) {
    if (!fs::exists(GAME)) GTEST_SKIP() << "the game is not built";
    const std::string prefs = pref_path("");
    const std::string dead = prefs + "Ann.Dunes.trace.tmp" + std::to_string(dead_pid()) + ".1";
    const std::string live = prefs + "Ann.Dunes.trace.tmp" + std::to_string(getpid()) + ".2";
    write_file(dead, std::string(1000, 'x'));
    write_file(live, std::string(1000, 'x'));
    // The dummy video driver has no renderer for the game, so it stops right
    // after its start-up with status 1; that is far enough.
    const std::string cmd = "cd '" + dir.path.string() + "' && XDG_DATA_HOME='" + DATA_HOME +
                            "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy '" + GAME +
                            "' -win > /dev/null 2>&1";
    EXPECT_EQ(run_shell(cmd), 1);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live));  // this test program still runs
}

TEST_F(DamagedInputs, PlantedSymlinksAtTemporaryNamesAreNeverFollowed) {
    // Links at every name the old counter scheme would have used next.
    const std::string target = pref_path("best_lap_times.txt");
    const std::string victim = dir.file("victim");
    write_file(victim, "keep me");
    std::vector<std::string> links;
    for (int n = 0; n < 16; ++n) {
        links.push_back(target + ".tmp" + std::to_string(getpid()) + "." + std::to_string(n));
        fs::create_symlink(victim, links.back());
    }
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(write_file_atomic(target, "[Ann]\n1: 30.000\n"));
    EXPECT_EQ(read_file(victim), "keep me");
    EXPECT_EQ(read_file(target), "[Ann]\n1: 30.000\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    for (const std::string& l : links) EXPECT_TRUE(fs::is_symlink(l)) << l;
    // Nothing else was left: the 16 links and the file itself.
    EXPECT_EQ(entries(pref_path("")), 17);
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

TEST_F(DamagedInputs, RewritesKeepThePermissionBits) {
    const std::string records = pref_path("best_lap_times.txt");
    ASSERT_EQ(record_best_lap("Ann", 1, 40.0, "Ann.Dunes.trace"), 2);
    const mode_t umask_now = umask(022);
    umask(umask_now);
    EXPECT_EQ(mode_of(records), 0666 & ~umask_now);  // a new file: as fopen makes it

    ASSERT_EQ(chmod(records.c_str(), 0600), 0);
    EXPECT_EQ(record_best_lap("Ann", 1, 39.0, "Ann.Dunes.trace"), 2);
    EXPECT_EQ(mode_of(records), 0600u);
    EXPECT_NE(read_file(records).find("39.000"), std::string::npos);

    const std::string ghost = pref_path("Ann.Dunes.trace");
    ASSERT_TRUE(save_ghost_trace(ghost, std::vector<CarState>(3), 10));
    ASSERT_EQ(chmod(ghost.c_str(), 0640), 0);
    ASSERT_TRUE(save_ghost_trace(ghost, std::vector<CarState>(5), 10));
    EXPECT_EQ(mode_of(ghost), 0640u);
}

// ---- a file-size limit --------------------------------------------------------

TEST_F(DamagedInputs, FileSizeLimitDuringAGhostSaveFailsTheSaveNotTheGame) {
    const std::string ghost = pref_path("Ann.Dunes.trace");
    ASSERT_TRUE(save_ghost_trace(ghost, std::vector<CarState>(4), 10));
    const std::string before = read_file(ghost);

    // In a child with the default signal action, as the game starts.
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_DFL);
        ignore_file_size_signal();
        rlimit lim{};
        getrlimit(RLIMIT_FSIZE, &lim);
        lim.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &lim);
        const bool saved = save_ghost_trace(ghost, std::vector<CarState>(1000), 10);
        _exit(saved ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save claimed success";
    EXPECT_EQ(read_file(ghost), before);
    EXPECT_EQ(entries(pref_path("")), 1);  // no partial temporary
}

TEST_F(DamagedInputs, FileSizeLimitFailsTheGamesPdfWithItsMessage) {
    if (!fs::exists(GAME)) GTEST_SKIP() << "the game is not built";
    // Its messages come through a pipe, which the limit does not cover.
    write_file(pref_path("best_lap_times.txt"), "[Ann]\n1: 30.000\n");
    const std::string cmd = "cd '" + dir.path.string() + "' && ulimit -f 0 && XDG_DATA_HOME='" +
                            DATA_HOME + "' exec '" + GAME + "' -highscores=Ann -o a.pdf 2>&1";
    std::FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    std::string err;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) err += buf;
    const int st = pclose(p);
    ASSERT_TRUE(WIFEXITED(st)) << "killed by signal " << WTERMSIG(st);
    EXPECT_EQ(WEXITSTATUS(st), 1);
    EXPECT_EQ(err, "highscore-pdf: cannot write a.pdf: File too large\n");
    EXPECT_FALSE(fs::exists(dir.file("a.pdf")));
    EXPECT_EQ(entries(dir.path.string()), 0);  // nor its temporary
}

// ---- damaged music ------------------------------------------------------------

TEST_F(DamagedInputs, DamagedMusicSaysSoLikeTheEffects) {
    write_file(dir.file("empty.mp3"), "");
    std::string garbage;
    for (int i = 0; i < 20000; ++i) garbage += static_cast<char>((i * 7919) % 251);
    write_file(dir.file("garbage.mp3"), garbage);
    for (const char* name : {"empty.mp3", "garbage.mp3"}) {
        const std::string path = dir.file(name);
        Audio audio;
        testing::internal::CaptureStderr();
        const bool music = audio.load_music(path);
        const bool sfx = audio.load_sfx(0, path);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(music) << name;
        EXPECT_FALSE(sfx) << name;
        EXPECT_NE(err.find("load_music(" + path + "): no samples\n"), std::string::npos) << err;
        EXPECT_NE(err.find("load_sfx[0](" + path + "): no samples\n"), std::string::npos) << err;
    }
}

// ---- the names file ------------------------------------------------------------

TEST_F(DamagedInputs, NamesAreTrimmedOnceSoStoredRacedAndReadBackAgree) {
    // "Bob " typed in the menu: raced, recorded and read back as "Bob".
    std::string red = "Bob ", blue = "\tZo\xC3\xAB \r";
    leave_with_names(red, blue);
    EXPECT_EQ(red, "Bob");
    EXPECT_EQ(blue, "Zo\xC3\xAB");
    EXPECT_EQ(read_file(pref_path("last_player_names.txt")), "Bob\nZo\xC3\xAB\n");
    ASSERT_EQ(record_best_lap(red, 1, 30.0, "Bob.Dunes.trace"), 2);
    std::string red_back, blue_back;
    read_player_names(red_back, blue_back);
    EXPECT_EQ(red_back, red);
    EXPECT_EQ(blue_back, blue);
    EXPECT_EQ(best_lap_trace(red_back, 1), "Bob.Dunes.trace");  // one record, not two
    BestLapTable table;
    ASSERT_TRUE(load_best_lap_table(table));
    EXPECT_EQ(table.size(), 1u);

    // Hand-edited files: a line longer than the reader's buffer is refused
    // whole (both defaults), never split into a second name.
    struct Case {
        std::string file;
        const char* want;
    };
    const Case cases[] = {
        {std::string(300, 'x') + "\nAnn\n", "Kestrel|Osprey"},
        {"Ann\n" + std::string(256, 'y') + "\n", "Kestrel|Osprey"},
        {"Ann\n" + std::string(300, 'y'), "Kestrel|Osprey"},  // no line feed either
        {std::string(255, 'x') + "\nAnn\n", "xxxxxxxxxxxxxxx|Ann"},  // fits, cut to 15
        {"Ann\n" + std::string(255, 'y'), "Ann|yyyyyyyyyyyyyyy"},
    };
    for (const Case& c : cases) {
        write_file(pref_path("last_player_names.txt"), c.file);
        std::string r, b;
        read_player_names(r, b);
        EXPECT_EQ(r + "|" + b, c.want) << c.file.size() << " bytes";
    }
}

// ---- non-ASCII names in the PDF -------------------------------------------------

TEST(PdfEncoding, Utf8BecomesWindows1252) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"Zo\xC3\xAB", "Zo\xEB"},                   // ë
        {"Zo\xC3\xA9", "Zo\xE9"},                   // é
        {"\xE2\x82\xAC 5", "\x80 5"},               // € has a byte of its own
        {"\xC5\x93\xE2\x80\x94", "\x9C\x97"},       // œ and the em dash
        {"\xC5\x81ukasz", "?ukasz"},                // Ł has none
        {"\xF0\x9F\x98\x80!", "?!"},                // nor an emoji
        {"\xC2\x81", "?"},                          // a C1 control
        {"a\xC3", "a?"},                            // cut short
        {"\xC3(x", "?(x"},                          // broken sequence
        {"\xC0\xAF", "?"},                          // overlong '/'
        {"\xED\xA0\x80", "?"},                      // a surrogate
        {"\xAB", "?"},                              // a stray continuation byte
        {"plain (ASCII)", "plain (ASCII)"},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8_to_win1252(c.in), c.out) << c.in;
}

TEST_F(DamagedInputs, NonAsciiNamesReadBackFromThePdf) {
    if (run_shell("command -v pdftotext > /dev/null") != 0) GTEST_SKIP() << "no pdftotext";
    const fs::path old_cwd = fs::current_path();
    fs::current_path(dir.path);
    fs::create_directories("tracks");
    write_file("tracks/1_C\xC3\xB4te_d_Azur.trk", "3 1\n.!*\n");
    write_file(pref_path("best_lap_times.txt"),
               "[Zo\xC3\xAB]\n1: 30.000\n2: 31.000\n\n[\xC5\x81ukasz]\n1: 32.000\n");

    testing::internal::CaptureStdout();
    const bool zoe = write_highscore_pdf("Zo\xC3\xAB", "zoe.pdf");
    const bool lukasz = write_highscore_pdf("\xC5\x81ukasz", "lukasz.pdf");
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(zoe);
    ASSERT_TRUE(lukasz);
    // The file name and the closing line keep the name as it was typed.
    EXPECT_NE(out.find("for \"Zo\xC3\xAB\""), std::string::npos) << out;

    ASSERT_EQ(run_shell("pdftotext zoe.pdf zoe.txt && pdftotext lukasz.pdf lukasz.txt"), 0);
    const std::string zoe_text = read_file("zoe.txt");
    EXPECT_NE(zoe_text.find("Zo\xC3\xAB \xE2\x80\x94 Brumbel High Scores"), std::string::npos)
        << zoe_text;
    EXPECT_NE(zoe_text.find("C\xC3\xB4te d Azur"), std::string::npos) << zoe_text;
    EXPECT_EQ(zoe_text.find("\xC3\x83"), std::string::npos) << "mojibake: " << zoe_text;
    EXPECT_NE(read_file("lukasz.txt").find("?ukasz \xE2\x80\x94 Brumbel"), std::string::npos)
        << read_file("lukasz.txt");
    fs::current_path(old_cwd);
}

}  // namespace
