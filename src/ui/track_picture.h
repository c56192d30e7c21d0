// The track's picture as the race draws it: decoded on a worker thread so a
// track change never stalls a frame, resampled there once to exactly the
// size the screen shows it at (output scale and zoom), and uploaded a band
// of rows per frame.
//
// Drawn pixel for pixel, every frame is a plain copy: at any other size the
// software renderer filters every pixel of both viewports in every frame
// (three quarters of a frame's work at 1920 x 1080, where the output scale
// is 1.5).
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "render.h"

// Halves a picture in both directions (odd sizes round up, the last row or
// column averaged with itself): each pixel is the alpha-weighted mean of the
// 2 x 2 block it replaces, so transparent pixels do not darken the edges.
// The result is ARGB8888; null when the source is not 24- or 32-bit.
SurfacePtr halve_picture(SDL_Surface* src);

// The picture at w x h pixels, ARGB8888: halved while it is at least twice
// that size, then filtered linearly as the renderer would when drawing it at
// that size (each new pixel's centre mapped into the picture, its four
// neighbours blended). Null when the source is not 24- or 32-bit.
SurfacePtr resample_picture(SDL_Surface* src, int w, int h);

// The size at which a picture is kept for a world covering need_w x need_h
// physical pixels: exactly that, rounded, unless that would hold more than
// MAX_KEPT_PICTURE_PIXELS, in which case the largest size of the same shape
// within them (the renderer then scales it when drawing; a picture smaller
// than that is then kept at its own size).
constexpr long MAX_KEPT_PICTURE_PIXELS = 3200L * 2400L;  // 30 MB at 4 bytes a pixel
void picture_size_for(double need_w, double need_h, int* w, int* h);

class TrackPicture {
public:
    TrackPicture() = default;
    ~TrackPicture();
    TrackPicture(const TrackPicture&) = delete;
    TrackPicture& operator=(const TrackPicture&) = delete;

    // Starts loading the picture at path (empty: no picture) for a world
    // that covers need_w x need_h physical pixels. Whatever was loading
    // before is forgotten.
    void start(const std::string& path, double need_w, double need_h);
    // Once per frame: takes a finished decode, uploads the next band of it,
    // and asks for another reduction when the zoom or the window changed
    // what the screen needs. Returns a texture when one has just become
    // complete (with its size in w, h), else an empty handle.
    TexturePtr update(SDL_Renderer* renderer, double need_w, double need_h, int* w, int* h);
    // Blocks until the current load has finished and returns what update
    // would hand out once all bands are in (for tests and tools).
    TexturePtr finish(SDL_Renderer* renderer, int* w, int* h);
    // A picture is on its way: its file exists and is being decoded or uploaded.
    bool pending() const { return !path_.empty() && !failed_ && !shown_; }
    // The texture update handed out last was for the current path.
    void mark_shown() { shown_ = true; }

private:
    struct Job {
        std::string path;
        double need_w = 0, need_h = 0;
        uint64_t id = 0;
    };
    void launch(const Job& job);
    void join();
    void request(double need_w, double need_h);
    bool take_result();
    // Uploads the next band (all of them when `all`); the texture once complete.
    TexturePtr upload_band(SDL_Renderer* renderer, bool all, int* w, int* h);

    std::string path_;
    uint64_t next_id_ = 0;
    uint64_t current_id_ = 0;  // the job whose result is wanted
    bool failed_ = false;
    bool shown_ = false;
    double held_need_w_ = 0, held_need_h_ = 0;  // what the last requested job was for
    int full_w_ = 0, full_h_ = 0;               // the picture's own size, once known
    int size_w_ = 0, size_h_ = 0;               // of the texture shown or uploading

    // The worker: one decode at a time, joined before the next starts.
    std::thread worker_;
    std::atomic<bool> worker_done_{true};
    std::mutex result_mutex_;
    SurfacePtr result_;
    uint64_t result_id_ = 0;
    int result_full_w_ = 0, result_full_h_ = 0, result_w_ = 0, result_h_ = 0;
    bool result_opaque_ = false;
    Job queued_;
    bool has_queued_ = false;

    // Upload in bands of rows, so no frame copies megabytes at once.
    SurfacePtr upload_src_;
    TexturePtr upload_tex_;
    int upload_row_ = 0;
    bool upload_opaque_ = false;
};
