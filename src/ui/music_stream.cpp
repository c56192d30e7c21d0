#include "music_stream.h"

#include <mpg123.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "time_slice.h"
#include "util.h"

namespace {

mpg123_handle* handle(void* mh) { return static_cast<mpg123_handle*>(mh); }

// How often an idle worker looks for a restart the mixer asked for (the
// mixer never wakes it: the audio thread takes no lock). The ring holds
// seconds, so this costs nothing in pace.
constexpr auto POLL = std::chrono::milliseconds(20);

}  // namespace

std::unique_ptr<Mp3Reader> Mp3Reader::open(const std::string& path, int rate, bool quiet) {
    if (mpg123_init() != MPG123_OK) {
        if (!quiet) fprintf(stderr, "mpg123_init failed\n");
        return nullptr;
    }
    int err = MPG123_OK;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    if (!mh) {
        if (!quiet) fprintf(stderr, "mpg123_new failed: %s\n", mpg123_plain_strerror(err));
        mpg123_exit();
        return nullptr;
    }
    std::unique_ptr<Mp3Reader> r(new Mp3Reader);
    r->path_ = path;
    r->rate_ = rate;
    r->quiet_ = quiet;
    r->mh_ = mh;
    // One output format only; libmpg123 resamples and mixes stereo down.
    mpg123_format_none(mh);
    mpg123_format(mh, rate, MPG123_MONO, MPG123_ENC_SIGNED_16);
    mpg123_param2(mh, MPG123_FORCE_RATE, rate, 0.0);
    // Our own messages name the file; the library's resync notes would only
    // repeat them less clearly.
    mpg123_param2(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);

    // The file is opened by us, and only when it is a regular file: a FIFO
    // in its place would block the decoder for good.
    r->fd_ = open_regular_fd(path);
    if (r->fd_ < 0 || mpg123_open_fd(mh, r->fd_) != MPG123_OK) {
        if (!quiet)
            fprintf(stderr, "mpg123_open(%s) failed: %s\n", path.c_str(),
                    r->fd_ < 0 ? mpg123_plain_strerror(MPG123_BAD_FILE) : mpg123_strerror(mh));
        return nullptr;  // the destructor releases what was made
    }
    return r;
}

Mp3Reader::~Mp3Reader() {
    if (mh_) {
        mpg123_close(handle(mh_));
        mpg123_delete(handle(mh_));
        mpg123_exit();
    }
    if (fd_ >= 0) ::close(fd_);
}

size_t Mp3Reader::read(int16_t* out, size_t max, bool* ended) {
    *ended = false;
    size_t got = 0;
    while (got == 0 && max > 0) {
        size_t done = 0;
        const int r = mpg123_read(handle(mh_), reinterpret_cast<unsigned char*>(out), max * 2, &done);
        got = done / 2;
        if (r == MPG123_DONE) {
            *ended = true;
            break;
        }
        if (r == MPG123_OK || r == MPG123_NEW_FORMAT) continue;
        if (!quiet_)
            fprintf(stderr, "mpg123_read(%s) error: %s\n", path_.c_str(), mpg123_strerror(handle(mh_)));
        *ended = true;
        break;
    }
    return got;
}

MusicStream::MusicStream() : ring_(new int16_t[RING]) {}

MusicStream::~MusicStream() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stop_ = true;
    }
    wake_.notify_one();
    if (worker_.joinable()) worker_.join();
}

bool MusicStream::play(const std::string& path, int rate) {
    std::unique_ptr<Mp3Reader> reader = Mp3Reader::open(path, rate);
    std::vector<int16_t> first;
    if (reader) {
        first.resize(PIECE);
        bool ended = false;
        first.resize(reader->read(first.data(), PIECE, &ended));
        // A tune shorter than a piece loops from a fresh start.
        if (first.empty()) reader.reset();
        else if (ended) reader = Mp3Reader::open(path, rate, true);
    }
    const bool any = !first.empty();
    {
        std::lock_guard<std::mutex> lock(m_);
        next_ = std::move(reader);
        next_first_ = std::move(first);
        has_next_ = true;
        ++plays_;
        if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
    }
    wake_.notify_one();
    return any;
}

bool MusicStream::taken_up() const {
    std::lock_guard<std::mutex> lock(m_);
    return plays_taken_ == plays_ && rewind_seen_.load(std::memory_order_acquire) ==
                                         rewind_serial_.load(std::memory_order_acquire);
}

size_t MusicStream::ready_ahead() const {
    if (!taken_up()) return 0;
    const uint64_t from = std::max(read_.load(std::memory_order_acquire),
                                   start_at_.load(std::memory_order_acquire));
    const uint64_t to = written_.load(std::memory_order_acquire);
    return to > from ? static_cast<size_t>(to - from) : 0;
}

bool MusicStream::begin() {
    // What is written is read before the serial: samples of a tune begun
    // after the serial was read cannot be among them.
    const uint64_t w = written_.load(std::memory_order_acquire);
    const uint32_t serial = start_serial_.load(std::memory_order_acquire);
    bool restarted = false;
    if (serial != start_seen_) {
        start_seen_ = serial;
        rpos_ = std::max(rpos_, start_at_.load(std::memory_order_relaxed));
        waiting_ = false;
        restarted = true;
    }
    rend_ = waiting_ ? rpos_ : std::max(w, rpos_);
    return restarted;
}

const int16_t* MusicStream::run(size_t max, size_t* n) const {
    const size_t at = static_cast<size_t>(rpos_ % RING);
    *n = static_cast<size_t>(std::min<uint64_t>({max, rend_ - rpos_, RING - at}));
    return ring_.get() + at;
}

void MusicStream::rewind() {
    waiting_ = true;
    rend_ = rpos_;
    rewind_serial_.fetch_add(1, std::memory_order_release);
}

size_t MusicStream::room() const {
    return RING - static_cast<size_t>(w_ - read_.load(std::memory_order_acquire));
}

bool MusicStream::step() {
    // A restart: the tune from a fresh decoder, after everything decoded so
    // far, which the mixer then skips.
    const uint32_t asked = rewind_serial_.load(std::memory_order_acquire);
    if (asked != rewind_seen_.load(std::memory_order_relaxed)) {
        if (cur_) cur_ = Mp3Reader::open(cur_->path(), cur_->rate(), true);
        pending_.clear();
        pass_samples_ = 0;
        start_at_.store(w_, std::memory_order_relaxed);
        start_serial_.fetch_add(1, std::memory_order_release);
        rewind_seen_.store(asked, std::memory_order_release);
        return true;
    }
    if (!pending_.empty()) {
        if (room() < pending_.size()) return false;
        const size_t at = static_cast<size_t>(w_ % RING);
        const size_t first = std::min(pending_.size(), RING - at);
        std::memcpy(ring_.get() + at, pending_.data(), first * sizeof(int16_t));
        std::memcpy(ring_.get(), pending_.data() + first, (pending_.size() - first) * sizeof(int16_t));
        w_ += pending_.size();
        written_.store(w_, std::memory_order_release);
        pending_.clear();
        return true;
    }
    if (!cur_ || w_ - read_.load(std::memory_order_acquire) >= RING / 2) return false;
    bool ended = false;
    pending_.resize(PIECE);
    pending_.resize(cur_->read(pending_.data(), PIECE, &ended));
    pass_samples_ += pending_.size();
    if (ended) {
        // Round again from the top, right after the last sample: no gap. A
        // tune that gave nothing at all is not tried again and again.
        if (pass_samples_ == 0) cur_.reset();
        else cur_ = Mp3Reader::open(cur_->path(), cur_->rate(), true);
        pass_samples_ = 0;
    }
    return true;
}

void MusicStream::work() {
    become_background_thread();
    std::unique_lock<std::mutex> lock(m_);
    while (!stop_) {
        if (has_next_) {
            cur_ = std::move(next_);
            pending_ = std::move(next_first_);
            pass_samples_ = pending_.size();
            has_next_ = false;
            const uint32_t taken = plays_;
            // A restart asked for the tune before this one is moot.
            const uint32_t asked = rewind_serial_.load(std::memory_order_acquire);
            start_at_.store(w_, std::memory_order_relaxed);
            start_serial_.fetch_add(1, std::memory_order_release);
            rewind_seen_.store(asked, std::memory_order_release);
            lock.unlock();
            step();  // its first piece, at once
            lock.lock();
            plays_taken_ = taken;
            continue;
        }
        lock.unlock();
        const bool busy = step();
        lock.lock();
        if (!busy) wake_.wait_for(lock, POLL, [this] { return stop_ || has_next_; });
    }
}
