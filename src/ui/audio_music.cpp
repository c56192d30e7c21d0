// Music and effects from MP3 files: decoding (ahead on a background thread
// for the tunes) and swapping the samples in under the device lock.
#include "audio.h"

#include <mpg123.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "util.h"

void Audio::prepare_music(const std::vector<std::string>& paths) {
    MusicAhead& a = *ahead_;
    std::lock_guard<std::mutex> lock(a.m);
    if (a.rate != rate) {
        a.tunes.clear();
        a.rate = rate;
    }
    for (const std::string& p : paths)
        if (!a.tunes.count(p) && p != a.decoding &&
            std::find(a.todo.begin(), a.todo.end(), p) == a.todo.end())
            a.todo.push_back(p);
    if (a.todo.empty() || a.running) return;  // nothing new, or the worker takes it up
    if (a.worker.joinable()) a.worker.join();  // done with its last list
    a.stop = false;
    a.running = true;
    a.worker = std::thread([this, &a] {
        std::unique_lock<std::mutex> lock(a.m);
        while (!a.stop && !a.todo.empty()) {
            a.decoding = a.todo.front();
            a.todo.erase(a.todo.begin());
            const std::string path = a.decoding;
            const int r = a.rate;
            lock.unlock();
            std::vector<int16_t> samples = decode_mp3_mono(path, r);
            lock.lock();
            if (r == a.rate) a.tunes[path] = std::move(samples);
            a.decoding.clear();
            a.ready.notify_all();
        }
        a.running = false;
        a.ready.notify_all();
    });
}

bool Audio::take_prepared(const std::string& path, std::vector<int16_t>& out) {
    MusicAhead& a = *ahead_;
    std::unique_lock<std::mutex> lock(a.m);
    if (a.rate != rate) return false;
    // A tune still being decoded ahead is waited for: that is never longer
    // than decoding it here.
    a.ready.wait(lock, [&] {
        return a.tunes.count(path) || (a.decoding != path &&
                                       std::find(a.todo.begin(), a.todo.end(), path) == a.todo.end());
    });
    auto it = a.tunes.find(path);
    if (it == a.tunes.end()) return false;
    out = it->second;  // kept for the next time the tune comes round
    return true;
}

void Audio::stop_preparing() {
    MusicAhead& a = *ahead_;
    {
        std::lock_guard<std::mutex> lock(a.m);
        a.stop = true;
        a.todo.clear();
    }
    if (a.worker.joinable()) a.worker.join();
    std::lock_guard<std::mutex> lock(a.m);
    a.tunes.clear();
}

bool Audio::load_music(const std::string& path) {
    std::vector<int16_t> samples;
    if (!take_prepared(path, samples)) samples = decode_mp3_mono(path, rate);
    bool any = !samples.empty();
    // Said the way the effects say it: a damaged tune would otherwise just
    // be silence with no hint why.
    if (!any) fprintf(stderr, "load_music(%s): no samples\n", path.c_str());
    if (device != 0)
        SDL_LockAudioDevice(device);
    music.swap(samples);
    music_pos = 0;
    if (device != 0)
        SDL_UnlockAudioDevice(device);
    // The old tune is freed here, outside the lock.
    return any;
}

bool Audio::load_sfx(int slot, const std::string& path) {
    if (slot < 0 || slot >= SFX_SLOTS)
        return false;
    // A file already in its slot (every menu visit asks again) is only parked.
    const bool held = !sfx[slot].empty() && sfx_source[slot] == path;
    std::vector<int16_t> samples;
    if (!held) {
        samples = decode_mp3_mono(path, rate);
        if (samples.empty()) {
            fprintf(stderr, "load_sfx[%d](%s): no samples\n", slot, path.c_str());
            return false;
        }
    }
    if (device != 0)
        SDL_LockAudioDevice(device);
    if (!held) {
        sfx[slot].swap(samples);
        sfx_source[slot] = path;
    }
    // Parked at its end: loading never starts playback.
    sfx_pos[slot] = sfx[slot].size();
    if (device != 0)
        SDL_UnlockAudioDevice(device);
    return true;
}

std::vector<int16_t> Audio::decode_mp3_mono(const std::string& path, int rate) {
    std::vector<int16_t> samples;
    if (mpg123_init() != MPG123_OK) {
        fprintf(stderr, "mpg123_init failed\n");
        return samples;
    }
    int err = MPG123_OK;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    if (!mh) {
        fprintf(stderr, "mpg123_new failed: %s\n", mpg123_plain_strerror(err));
        mpg123_exit();
        return samples;
    }
    // One output format only; libmpg123 resamples and mixes stereo down.
    mpg123_format_none(mh);
    mpg123_format(mh, rate, MPG123_MONO, MPG123_ENC_SIGNED_16);
    mpg123_param2(mh, MPG123_FORCE_RATE, rate, 0.0);
    // Our own messages name the file; the library's resync notes would only
    // repeat them less clearly.
    mpg123_param2(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);

    // The file is opened by us, and only when it is a regular file: a FIFO
    // in its place would block the decoder for good.
    const int fd = open_regular_fd(path);
    if (fd < 0 || mpg123_open_fd(mh, fd) != MPG123_OK) {
        fprintf(stderr, "mpg123_open(%s) failed: %s\n", path.c_str(),
                fd < 0 ? mpg123_plain_strerror(MPG123_BAD_FILE) : mpg123_strerror(mh));
        if (fd >= 0) ::close(fd);
        mpg123_delete(mh);
        mpg123_exit();
        return samples;
    }

    unsigned char chunk[16384];
    for (;;) {
        size_t done = 0;
        int r = mpg123_read(mh, chunk, sizeof chunk, &done);
        if (done >= 2) {
            size_t n = done / 2;
            size_t old = samples.size();
            samples.resize(old + n);
            memcpy(samples.data() + old, chunk, n * 2);
        }
        if (r == MPG123_DONE)
            break;
        if (r == MPG123_OK || r == MPG123_NEW_FORMAT)
            continue;
        fprintf(stderr, "mpg123_read(%s) error: %s\n", path.c_str(), mpg123_strerror(mh));
        break;
    }
    mpg123_close(mh);
    ::close(fd);
    mpg123_delete(mh);
    mpg123_exit();
    return samples;
}
