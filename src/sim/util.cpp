// Per-user files: the preferences folder, the safe rewrite that every file
// the game writes goes through, and its clean-up after a killed writer.
#include "util.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>
#include <string>

#include "platform.h"

namespace {

// What the records file's reader can hold of a trace name.
constexpr size_t MAX_TRACE_NAME = 159;

}  // namespace

std::string pref_path(const char* name) {
    // Settled once; a function-local static is initialised exactly once even
    // when two threads arrive together. An empty folder means per-user files
    // fall back to the working directory.
    static const std::string folder = platform_pref_folder("", "Brumbel");
    return folder + (name ? name : "");
}

namespace {

// The temporary's name: the target's, then ".tmp", the writer's pid, a dot
// and random hex digits. The pid lets a later start-up tell a dead writer's
// leftover from a live writer's file; the random part makes the name
// impossible to plant a link at in advance.
constexpr char TMP_MARK[] = ".tmp";
constexpr size_t TMP_MARK_LEN = sizeof TMP_MARK - 1;

std::string random_hex() {
    // The kernel's random source, asked afresh each time: saves may come
    // from more than one thread, and one shared device is not safe for that.
    std::random_device rd;
    static const char* const digits = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 2; ++i) {
        for (unsigned v = rd(), k = 0; k < 8; ++k, v >>= 4) s += digits[v & 15];
    }
    return s;
}

// The pid in a temporary's file name, or 0 when the name is not one of ours.
// Older versions ended the name with a decimal counter, which the hex
// digits include, so their leftovers are recognised too.
long temporary_pid(const std::string& name) {
    const size_t mark = name.rfind(TMP_MARK);
    if (mark == std::string::npos || mark == 0) return 0;
    const size_t digits = mark + TMP_MARK_LEN;
    const size_t dot = name.find('.', digits);
    if (dot == std::string::npos || dot == digits || dot + 1 == name.size()) return 0;
    long pid = 0;
    for (size_t i = digits; i < dot; ++i) {
        if (name[i] < '0' || name[i] > '9' || pid > 99999999) return 0;
        pid = pid * 10 + (name[i] - '0');
    }
    for (size_t i = dot + 1; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return 0;
    }
    return pid;
}

bool write_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;  // no progress and no error: never expected
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

namespace {

// The folders this process has cleaned of dead writers' temporaries.
std::mutex cleaned_m;
std::set<std::string> cleaned_folders;

// The folder part of a path, ending in its separator; empty for a bare name
// (the working directory).
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

int clean_folder(const std::string& folder) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return 0;
    const long self = static_cast<long>(getpid());
    int removed = 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        const long pid = temporary_pid(name);
        if (pid <= 0) continue;
        // A process we may not signal (EPERM) still runs: its file stays.
        const bool alive = pid != self && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
        if (alive) continue;
        const std::string path = folder + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(path.c_str()) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

// Before this process's first temporary in a folder: whatever temporary of
// ours lies there is a dead writer's (or an earlier process's with our
// pid), since every write of ours into the folder passes here first. Under
// the lock, so a second thread's first write waits for the clean-up.
void clean_folder_once(const std::string& folder) {
    std::lock_guard<std::mutex> lock(cleaned_m);
    if (cleaned_folders.insert(folder).second) clean_folder(folder);
}

}  // namespace

bool write_file_atomic(const std::string& path, const std::string& data) {
    clean_folder_once(folder_of(path));
    // The temporary sits beside the target so the rename stays on one
    // filesystem. O_EXCL and O_NOFOLLOW refuse anything already at the name,
    // a planted symlink included; a clash with a random name is retried.
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
        tmp = path + TMP_MARK + std::to_string(static_cast<long>(getpid())) + "." + random_hex();
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    // A file the user made private (chmod 600) stays private.
    struct stat old {};
    bool ok = true;
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        ok = ::fchmod(fd, old.st_mode & 0777) == 0;
    ok = ok && write_all(fd, data);
    int err = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        errno = err;  // the caller reports why, not the clean-up's result
    }
    return ok;
}

int remove_stale_temporaries(const std::string& folder) {
    std::lock_guard<std::mutex> lock(cleaned_m);
    cleaned_folders.insert(folder);
    return clean_folder(folder);
}

void ignore_file_size_signal() { ::signal(SIGXFSZ, SIG_IGN); }

int open_regular_fd(const std::string& path) {
    // O_NONBLOCK keeps the open itself from waiting for a FIFO's writer;
    // it changes nothing for a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        std::fprintf(stderr, "%s: not a regular file, ignored\n", path.c_str());
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::FILE* open_regular_file(const std::string& path) {
    const int fd = open_regular_fd(path);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) ::close(fd);
    return f;
}

bool read_regular_file(const std::string& path, std::string& out) {
    out.clear();
    std::FILE* f = open_regular_file(path);
    if (!f) return false;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok) out.clear();
    return ok;
}

bool is_safe_trace_name(const std::string& name) {
    if (name.empty() || name.size() > MAX_TRACE_NAME || name[0] == '.') return false;
    for (unsigned char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

