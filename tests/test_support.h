// Helpers shared by the test programs on the UI library: those of
// test_files.h, and a private X server, screenshots and the game run as a
// child process. Everything here is inline so any number of test programs
// can include it.
#pragma once

#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "handles.h"

#include "test_files.h"

// ---- X server and the game as a child process -----------------------------

// The shell's exit status for `cmd`, or -1 when it did not exit normally.
inline int run_shell(const std::string& cmd) {
    const int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

inline bool have_display() {
    const char* d = std::getenv("DISPLAY");
    return d && *d;
}

// A private X server for one test, so games of tests running side by side
// never share a screen, a pointer or the keyboard focus. `screen` is Xvfb's
// "WxHxDepth"; a test that takes screenshots asks for one as large as the
// game's window. `display` stays empty when Xvfb cannot be started, and the
// test then uses the inherited DISPLAY.
struct PrivateX {
    pid_t pid = -1;
    std::string display;

    explicit PrivateX(const char* screen = "1280x720x24") {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            const int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            // -noreset: a server left by its last client resets, and a game
            // connecting during the reset finds no display.
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-screen", "0", screen,
                   "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // Xvfb writes its display number and a line feed once it accepts
        // clients; end of file means it did not start.
        std::string number;
        char c;
        while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) {
            display = ":" + number;
        } else if (pid > 0) {
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~PrivateX() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    PrivateX(const PrivateX&) = delete;
    PrivateX& operator=(const PrivateX&) = delete;
};

// What a shell command printed on standard output.
inline std::string shell_output(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// The X window id of process `pid`'s visible window titled "Brumbel" on
// `display`, polled until it appears; empty when none has within timeout_ms.
inline std::string game_window(const std::string& display, pid_t pid, int timeout_ms = 30000) {
    const std::string cmd = "DISPLAY='" + display + "' xdotool search --onlyvisible --pid " +
                            std::to_string(pid) + " --name Brumbel 2>/dev/null | head -n 1";
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const std::string id = shell_output(cmd);
        if (!id.empty()) return id.substr(0, id.find('\n'));
        if (std::chrono::steady_clock::now() >= end) return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Runs `xdotool <args>` on `display`; true when it succeeded. Every call
// names its window, so keys never go to whatever else has the focus.
inline bool xdotool(const std::string& display, const std::string& args) {
    return run_shell("DISPLAY='" + display + "' xdotool " + args) == 0;
}

// Sends keys (xdotool key names, space separated) to one window.
inline bool send_keys(const std::string& display, const std::string& window,
                      const std::string& keys) {
    return !window.empty() && xdotool(display, "key --delay 120 --window " + window + " " + keys);
}

// A screenshot of the whole screen of `display` at `path`.
inline bool screenshot(const std::string& display, const fs::path& path) {
    return run_shell("DISPLAY='" + display + "' import -window root '" + path.string() + "'") == 0;
}

// A screenshot of `display` as 32-bit RGBA (kept at `path`); empty when it
// cannot be taken or read.
inline SurfacePtr screen_pixels(const std::string& display, const fs::path& path) {
    if (!screenshot(display, path)) return nullptr;
    SurfacePtr raw(IMG_Load(path.c_str()));
    if (!raw) return nullptr;
    return SurfacePtr(SDL_ConvertSurfaceFormat(raw.get(), SDL_PIXELFORMAT_RGBA32, 0));
}

// Takes screenshots until `pred` holds for one, which is returned; empty
// when none did within timeout_ms.
inline SurfacePtr wait_for_screen(const std::string& display, const fs::path& path,
                                  const std::function<bool(SDL_Surface*)>& pred,
                                  int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        SurfacePtr s = screen_pixels(display, path);
        if (s && pred(s.get())) return s;
        if (std::chrono::steady_clock::now() >= end) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// The pixel at (x, y) of a 32-bit RGBA surface.
inline SDL_Color rgba_at(SDL_Surface* s, int x, int y) {
    const Uint8* p = static_cast<const Uint8*>(s->pixels) + static_cast<size_t>(y) * s->pitch +
                     static_cast<size_t>(x) * 4;
    return SDL_Color{p[0], p[1], p[2], p[3]};
}

inline const char* const GAME = BRUMBEL_BINARY_DIR "/brumbel";

// The game running as a child process in `cwd`, with silent audio, its
// per-user files under `data_home` and its output in
// "<log_dir>/stdout.txt" and "<log_dir>/stderr.txt". `env` is set last, so
// it can override the audio driver; with `merge_stderr` both streams go to
// the one stdout file, in the order they were written.
struct Game {
    pid_t pid = -1;
    fs::path out, err;
    int status = -1;  // exit status once reaped, -1 before, -2 when killed by a signal

    Game(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& data_home,
         const fs::path& log_dir, const std::string& display = "",
         const std::vector<std::pair<std::string, std::string>>& env = {},
         bool merge_stderr = false) {
        out = log_dir / "stdout.txt";
        err = merge_stderr ? out : log_dir / "stderr.txt";
        pid = fork();
        if (pid == 0) {
            if (chdir(cwd.c_str()) != 0) _exit(127);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            setenv("XDG_DATA_HOME", data_home.c_str(), 1);
            if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            if (!freopen(out.c_str(), "w", stdout)) _exit(127);
            if (merge_stderr ? dup2(fileno(stdout), 2) < 0 : !freopen(err.c_str(), "w", stderr))
                _exit(127);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(GAME));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(GAME, argv.data());
            _exit(127);
        }
    }
    ~Game() { stop(); }
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    // Reaps the child once it has ended; the only place that waits for it,
    // so `status` is never lost.
    bool alive() {
        if (pid <= 0 || status != -1) return false;
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid) {
            status = WIFEXITED(st) ? WEXITSTATUS(st) : -2;
            return false;
        }
        return true;
    }
    std::string stdout_text() const { return read_file(out); }
    std::string stderr_text() const { return read_file(err); }

    // Polls every 100 ms until pred holds for standard output or time runs out.
    bool wait_for(const std::function<bool(const std::string&)>& pred, int timeout_ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < end) {
            if (pred(stdout_text())) return true;
            if (!alive()) return pred(stdout_text());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    bool wait_for_line(const std::string& text, int timeout_ms) {
        return wait_for([&](const std::string& s) { return s.find(text) != std::string::npos; },
                        timeout_ms);
    }
    // The exit status once the game has ended on its own, or -1 when it is
    // still running after `timeout_ms`.
    int wait_exit(int timeout_ms) {
        for (int t = 0; t < timeout_ms && alive(); t += 100)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return alive() ? -1 : status;
    }
    // SDL turns SIGTERM into a quit event, so this is an ordinary quit; a
    // game that does not end within 5 s is killed.
    int stop() {
        if (!alive()) return status;
        kill(pid, SIGTERM);
        for (int i = 0; i < 50 && alive(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (alive()) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            status = -2;
        }
        return status;
    }
};
