#include "file_writer.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "util.h"

namespace {

struct Job {
    std::string path;
    std::function<std::string()> make;
    std::function<void(bool)> done;
};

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

    void wait_idle() {
        std::unique_lock<std::mutex> lock(m_);
        idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and all is written
            Job job = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            lock.unlock();
            const bool ok = write_file_atomic(job.path, job.make());
            if (job.done) job.done(ok);
            lock.lock();
            busy_ = false;
            if (queue_.empty()) idle_.notify_all();
        }
    }

    std::mutex m_;
    std::condition_variable wake_, idle_;
    std::deque<Job> queue_;
    bool busy_ = false;
    bool stop_ = false;
    std::thread thread_;
};

Writer& writer() {
    static Writer w;
    return w;
}

std::atomic<bool> background{false};

}  // namespace

void set_background_writes(bool on) {
    if (!on) finish_file_writes();
    background.store(on);
}

bool background_writes() { return background.load(); }

bool write_file_soon(const std::string& path, std::function<std::string()> make,
                     std::function<void(bool)> done) {
    if (!background.load()) {
        const bool ok = write_file_atomic(path, make());
        if (done) done(ok);
        return ok;
    }
    writer().push(Job{path, std::move(make), std::move(done)});
    return true;
}

void finish_file_writes() {
    if (background.load()) writer().wait_idle();
}
