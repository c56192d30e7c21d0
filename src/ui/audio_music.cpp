// Music and effects from MP3 files: the tunes streamed (music_stream.h),
// the effects decoded whole and swapped in under the device lock.
#include "audio.h"

#include <cstdio>

bool Audio::load_music(const std::string& path) {
    const bool any = music.play(path, rate);
    // Said the way the effects say it: a damaged tune would otherwise just
    // be silence with no hint why.
    if (!any) fprintf(stderr, "load_music(%s): no samples\n", path.c_str());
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
    std::unique_ptr<Mp3Reader> reader = Mp3Reader::open(path, rate);
    if (!reader) return samples;
    int16_t chunk[8192];  // 16384 bytes a read
    for (bool ended = false; !ended;) {
        const size_t n = reader->read(chunk, 8192, &ended);
        samples.insert(samples.end(), chunk, chunk + n);
    }
    return samples;
}
