#include "file_writer.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "util.h"

namespace {

struct Job {
    std::vector<std::string> paths;
    std::function<void()> work;
};

// Runs a job; memory that runs out inside it must not take the writer
// thread (and with it the program) down: whatever the job could not write
// stays as it was on disk.
void run_job(const Job& job) {
    try {
        job.work();
    } catch (const std::bad_alloc&) {
    }
}

// The writer thread: started with the first queued write, joined when the
// program ends (after writing what is still queued).
class Writer {
public:
    ~Writer() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    void push(Job job) {
        std::lock_guard<std::mutex> lock(m_);
        queue_.push_back(std::move(job));
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        wake_.notify_all();
    }

    // Waits until no queued or running job names `path`; every job when
    // `path` is null.
    void wait_for(const std::string* path) {
        std::unique_lock<std::mutex> lock(m_);
        // The writer itself cannot wait for its own queue.
        if (std::this_thread::get_id() == thread_.get_id()) return;
        idle_.wait(lock, [this, path] {
            if (!path) return queue_.empty() && !busy_;
            auto names = [path](const Job& j) {
                for (const std::string& p : j.paths)
                    if (p == *path) return true;
                return false;
            };
            if (busy_ && names(current_)) return false;
            for (const Job& j : queue_)
                if (names(j)) return false;
            return true;
        });
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and all is written
            current_ = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            lock.unlock();
            run_job(current_);
            lock.lock();
            busy_ = false;
            current_ = Job{};
            idle_.notify_all();
        }
    }

    std::mutex m_;
    std::condition_variable wake_, idle_;
    std::deque<Job> queue_;
    Job current_;  // the job running, while busy_
    bool busy_ = false;
    bool stop_ = false;
    std::thread thread_;
};

Writer& writer() {
    static Writer w;
    return w;
}

std::atomic<bool> background{false};

std::mutex notices_m;
std::vector<std::string> notices;

}  // namespace

void set_background_writes(bool on) {
    if (!on) finish_file_writes();
    background.store(on);
}

bool background_writes() { return background.load(); }

bool write_file_soon(const std::string& path, std::function<std::string()> make,
                     std::function<void(bool)> done) {
    auto write = [path, make = std::move(make), done = std::move(done)] {
        bool ok = false;
        try {
            ok = write_file_atomic(path, make());
        } catch (const std::bad_alloc&) {
            errno = ENOMEM;
        }
        const int err = errno;
        if (done) done(ok);
        errno = err;
        return ok;
    };
    if (!background.load()) return write();
    writer().push(Job{{path}, [write = std::move(write)] { write(); }});
    return true;
}

void run_file_job(std::vector<std::string> paths, std::function<void()> work) {
    Job job{std::move(paths), std::move(work)};
    if (!background.load()) {
        run_job(job);
        return;
    }
    writer().push(std::move(job));
}

void finish_file_writes() {
    if (background.load()) writer().wait_for(nullptr);
}

void finish_file_writes(const std::string& path) {
    if (background.load()) writer().wait_for(&path);
}

void post_player_notice(const std::string& text) {
    std::lock_guard<std::mutex> lock(notices_m);
    notices.push_back(text);
}

std::vector<std::string> take_player_notices() {
    std::lock_guard<std::mutex> lock(notices_m);
    std::vector<std::string> out;
    out.swap(notices);
    return out;
}
