// The music, played from a small ring of samples that a worker thread keeps
// a few seconds ahead of the mixer: it decodes the tune piece by piece and
// starts it over at its end, so a tune holds a quarter of a megabyte
// however long it is, a loop has no gap, and no frame waits for a decoder.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// An MP3 file decoded as mono signed 16-bit samples at a forced rate, a
// piece at a time (libmpg123 resamples and mixes stereo down).
class Mp3Reader {
public:
    // The file opened for decoding, or null after printing why not. `quiet`
    // drops the messages (a tune opened again at its end has said them).
    static std::unique_ptr<Mp3Reader> open(const std::string& path, int rate, bool quiet = false);
    ~Mp3Reader();
    Mp3Reader(const Mp3Reader&) = delete;
    Mp3Reader& operator=(const Mp3Reader&) = delete;

    // Up to `max` samples into out; *ended once the file is done or a read
    // failed (what came before the failure is kept).
    size_t read(int16_t* out, size_t max, bool* ended);
    const std::string& path() const { return path_; }
    int rate() const { return rate_; }

private:
    Mp3Reader() = default;
    std::string path_;
    int rate_ = 0;
    bool quiet_ = false;
    int fd_ = -1;
    void* mh_ = nullptr;  // the mpg123 handle
};

class MusicStream {
public:
    // Ring size in samples: 5.9 s at 22050 Hz. The worker keeps half of it
    // filled, so the other half takes a new tune's first piece while the
    // mixer has not yet let go of the old one.
    static constexpr size_t RING = size_t{1} << 17;
    static constexpr size_t PIECE = 4096;  // samples decoded at a time

    MusicStream();
    ~MusicStream();
    MusicStream(const MusicStream&) = delete;
    MusicStream& operator=(const MusicStream&) = delete;

    // Main thread: the tune at path, decoded at rate, plays from its
    // beginning in place of the one before and loops. The file is opened
    // and its first piece decoded here (well under a millisecond), so the
    // answer is known at once: false when it gives no samples, and the
    // music is then silent.
    bool play(const std::string& path, int rate);
    // The worker has taken up the tune last given to play and every restart
    // the mixer asked for: the mixer's next buffer plays what is current.
    bool taken_up() const;
    // Samples of the current tune that the mixer will find ready at its
    // next buffer (0 until taken_up).
    size_t ready_ahead() const;

    // Audio thread, once per buffer, in this order: begin takes up a tune
    // or a restart the worker has made ready and says so (it then plays
    // from its first sample); run and consume take the samples ready, a
    // contiguous run at a time; end gives the room back to the worker.
    bool begin();
    const int16_t* run(size_t max, size_t* n) const;
    void consume(size_t n) { rpos_ += n; }
    // The tune from its beginning again; nothing plays until the worker
    // has decoded it anew.
    void rewind();
    void end() { read_.store(rpos_, std::memory_order_release); }

private:
    void work();
    // Decodes or writes one step; false when there was nothing to do.
    bool step();
    size_t room() const;

    std::unique_ptr<int16_t[]> ring_;
    // Positions count samples since the stream began; ring index = pos % RING.
    std::atomic<uint64_t> written_{0};      // worker: end of what is decoded
    std::atomic<uint64_t> read_{0};         // mixer: end of what is played or skipped
    std::atomic<uint64_t> start_at_{0};     // worker: where the current tune begins
    std::atomic<uint32_t> start_serial_{0}; // worker: bumped after start_at_ moves
    std::atomic<uint32_t> rewind_serial_{0};// mixer: bumped to ask for a restart
    std::atomic<uint32_t> rewind_seen_{0};  // worker: the last restart served

    // Mixer only.
    uint64_t rpos_ = 0, rend_ = 0;
    uint32_t start_seen_ = 0;
    bool waiting_ = false;

    // Shared with the main thread under m_.
    mutable std::mutex m_;
    std::condition_variable wake_;
    std::unique_ptr<Mp3Reader> next_;  // a tune given to play, not yet taken up
    std::vector<int16_t> next_first_;  // and its first piece
    bool has_next_ = false;
    uint32_t plays_ = 0, plays_taken_ = 0;
    bool stop_ = false;

    // Worker only.
    std::unique_ptr<Mp3Reader> cur_;
    std::vector<int16_t> pending_;  // decoded, waiting for room in the ring
    uint64_t pass_samples_ = 0;  // decoded since the tune last began
    uint64_t w_ = 0;
    std::thread worker_;
};
