// Helpers for every test program, the simulation's included: whole-file
// reads and writes, scratch folders, a private preferences folder and a fake
// full disk. No SDL here, so a test that links the simulation library alone
// can use them. Everything is inline so any number of programs can include it.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform.h"

namespace fs = std::filesystem;

// ---- processes ----

// A pid that no process has: a child that has exited and been reaped.
inline pid_t dead_pid() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

// ---- files ----------------------------------------------------------------

// The whole file, or false when it cannot be opened.
inline bool read_file(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

// The whole file; empty when it is missing (callers polling a log that the
// game has not written yet rely on that).
inline std::string read_file(const fs::path& path) {
    std::string s;
    read_file(path, s);
    return s;
}

// Replaces the file with `data`; a failed write fails the calling test.
inline void write_file(const fs::path& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    ASSERT_TRUE(out.good()) << path;
}

// ---- scratch folders ------------------------------------------------------

// A fresh folder under the system's temporary folder, named
// "<prefix>-XXXXXX" so leftovers show which test program made them;
// empty when it cannot be made.
inline fs::path make_temp_dir(const std::string& prefix) {
    std::string tmpl = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) return {};
    return tmpl;
}

// A scratch folder that is removed, with everything in it, when it goes out
// of scope. `path` is empty when the folder could not be made.
struct TempDir {
    fs::path path;
    explicit TempDir(const std::string& prefix = "brumbel-test") : path(make_temp_dir(prefix)) {}
    ~TempDir() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return (path / name).string(); }
};

// Folders removed when the test program ends.
struct RemovedAtExit {
    std::vector<fs::path> paths;
    ~RemovedAtExit() {
        std::error_code ec;
        for (const fs::path& p : paths) fs::remove_all(p, ec);
    }
};
inline void remove_at_exit(const fs::path& p) {
    static RemovedAtExit folders;
    folders.paths.push_back(p);
}

// pref_path fixes its folder on the first call, so a test program that must
// not touch the real per-user files calls this while its globals are made,
// before any test runs. XDG_DATA_HOME then points at `<root>/<subdir>` (the
// root itself when `subdir` is empty), and the root is removed at exit.
// Returns the root, or "" when no folder could be made (XDG_DATA_HOME is
// then left alone, and the program's own checks on the root fail).
inline std::string use_private_data_home(const std::string& prefix,
                                         const std::string& subdir = "") {
    const fs::path root = make_temp_dir(prefix);
    if (root.empty()) return "";
    const fs::path home = subdir.empty() ? root : root / subdir;
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    remove_at_exit(root);
    return root.string();
}

// Makes every write past `bytes` fail with EFBIG, the way a full disk makes
// writes fail; root ignores permissions but not this limit.
struct FileSizeLimit {
    rlimit old{};
    explicit FileSizeLimit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit lim = old;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
};

// The simulation's platform for a test program on the simulation library
// alone: the clock reads test_clock_ms (which the test sets), and the
// preferences folder of an app is `<root>/<app>/` under a fresh temporary
// root, made on the first call and removed at exit. Call it while the
// program's globals are made, before any test runs (pref_path settles its
// folder on the first call). Returns the root, or "" when none could be made.
inline uint32_t test_clock_ms = 0;
inline std::string use_private_prefs(const std::string& prefix) {
    static std::string root;
    root = make_temp_dir(prefix).string();
    if (root.empty()) return "";
    remove_at_exit(root);
    Platform p;
    p.ticks = [] { return test_clock_ms; };
    p.pref_path = [](const char*, const char* app) -> char* {
        const fs::path folder = fs::path(root) / app;
        std::error_code ec;
        fs::create_directories(folder, ec);
        return ec ? nullptr : strdup((folder.string() + "/").c_str());
    };
    p.release = free;
    set_platform(p);
    return root;
}
