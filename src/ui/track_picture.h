// The track's picture as the race draws it: decoded on a worker thread so a
// track change never stalls a frame, and kept as decoded for the viewports'
// caches (view_cache.h), which resample from it exactly the part and size
// each viewport shows, so every steady frame draws it as plain copies. A
// small overview of the whole picture goes up as a texture, a band of rows
// per frame: the stand-in a viewport is drawn from (scaled) while its cache
// is being made.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// The part `part` of resample_picture(src, w, h), pixel for pixel the same,
// written as ARGB8888 rows of `pitch` bytes to out, without making the
// whole: what a viewport's cache needs of a world too large to keep. False
// when the source is not 24- or 32-bit or the part is not inside w x h.
bool resample_part(SDL_Surface* src, int w, int h, const SDL_Rect& part, uint8_t* out, int pitch);

// Square tiles of the kept picture, pixels a side.
constexpr int PICTURE_TILE = 64;

// The decoded track picture, shared read-only by the viewports' caches and
// their workers; freed when the last of them lets go. Kept compressed in
// tiles: decoded, the largest track's is 19.7 MB at 3 bytes a pixel, so
// about 9.3 MB, and a tile decompresses in a few microseconds.
struct PictureSource {
    uint64_t id = 0;     // unique to this picture (readers key their tiles by it)
    int w = 0, h = 0;    // pixels
    uint32_t format = 0; // the decoded layout: 24- or 32-bit
    bool opaque = true;  // no pixel is see-through
    int tiles_x = 0, tiles_y = 0;
    std::vector<std::vector<uint8_t>> tiles;  // row-major, each compressed
};

// The picture kept (a 24- or 32-bit surface); null when it is of another
// layout or cannot be compressed.
std::shared_ptr<PictureSource> make_picture_source(SDL_Surface* pic);

// Keeps a picture a band of PICTURE_TILE rows at a time, as it decodes, so
// the decoded picture is never held whole (19.7 MB of the largest track).
class PictureTiler {
public:
    // A picture of w x h pixels in `format` (24- or 32-bit).
    PictureTiler(int w, int h, uint32_t format);
    ~PictureTiler();
    PictureTiler(const PictureTiler&) = delete;
    PictureTiler& operator=(const PictureTiler&) = delete;
    // The next band's rows (the last band the rows left), `pitch` bytes
    // apart; false when it cannot be kept.
    bool add_band(const uint8_t* rows, int pitch);
    // The kept picture once every band is in; null before or after a failure.
    std::shared_ptr<PictureSource> finish();

private:
    // A band compressed on a thread of its own while the next one decodes.
    struct Band {
        bool ok = false;
        bool opaque = true;
    };
    bool take_oldest();

    std::shared_ptr<PictureSource> src_;
    int next_ = 0;  // the next band's tile row
    bool ok_ = true;
    bool opaque_ = true;
    std::deque<std::future<Band>> bands_;
};

// Reads pixels out of a kept picture, keeping the tiles it decompressed
// last (a viewport's strips come from the same tiles frame after frame).
// One per thread.
class PictureReader {
public:
    // At most max_tiles decompressed tiles are kept.
    explicit PictureReader(int max_tiles);
    ~PictureReader();
    PictureReader(const PictureReader&) = delete;
    PictureReader& operator=(const PictureReader&) = delete;
    // The pixels r (inside the picture) in its own layout, as rows of
    // `pitch` bytes at out; false when a tile cannot be read.
    bool read(const PictureSource& src, const SDL_Rect& r, uint8_t* out, int pitch);
    // Lets go of every tile kept.
    void clear();
    size_t bytes() const;

private:
    struct Slot {
        uint64_t source = 0;  // PictureSource::id; 0: empty
        int index = -1;
        uint64_t used = 0;
        std::vector<uint8_t> px;
    };
    const uint8_t* tile(const PictureSource& src, int index);
    int max_tiles_ = 0;
    uint64_t clock_ = 0;
    std::vector<Slot> slots_;
};

// resample_part over a kept picture, pixel for pixel the same as over the
// decoded one.
bool resample_part(const PictureSource& src, PictureReader& reader, int w, int h,
                   const SDL_Rect& part, uint8_t* out, int pitch);
// resample_picture of a kept picture, made in bands of rows.
SurfacePtr resample_picture(const PictureSource& src, int w, int h);

// The overview is at most this many pixels (2 MB): frames drawn from it are
// blurred, but there are only a few of them (after a jump of the camera).
constexpr long OVERVIEW_MAX_PIXELS = 500L * 1000L;

class TrackPicture {
public:
    TrackPicture() = default;
    ~TrackPicture();
    TrackPicture(const TrackPicture&) = delete;
    TrackPicture& operator=(const TrackPicture&) = delete;

    // Starts loading the picture at path (empty: no picture). The previous
    // picture is let go of first, so two are never held at once (the
    // viewports' caches must have let go of it too).
    void start(const std::string& path);
    // Once per frame: takes a finished decode and uploads the next band of
    // its overview. Returns the overview texture when it has just become
    // complete (its size in w, h), else an empty handle; source() is then
    // the decoded picture.
    TexturePtr update(SDL_Renderer* renderer, int* w, int* h);
    // Blocks until the current load has finished and returns what update
    // would hand out once all bands are in (for tests and tools).
    TexturePtr finish(SDL_Renderer* renderer, int* w, int* h);
    // A picture is on its way: its file exists and is being decoded or uploaded.
    bool pending() const { return !path_.empty() && !failed_ && !shown_; }
    // The texture update handed out last was for the current path.
    void mark_shown() { shown_ = true; }
    // The decoded picture once its overview is complete; null before.
    const std::shared_ptr<const PictureSource>& source() const { return source_; }

private:
    void launch(const std::string& path, uint64_t id);
    void join();
    bool take_result();
    // Uploads the next band (all of them when `all`); the texture once complete.
    TexturePtr upload_band(SDL_Renderer* renderer, bool all, int* w, int* h);

    std::string path_;
    uint64_t next_id_ = 0;
    uint64_t current_id_ = 0;  // the load whose result is wanted
    bool failed_ = false;
    bool shown_ = false;
    std::shared_ptr<const PictureSource> source_;     // handed out
    std::shared_ptr<const PictureSource> arriving_;   // while its overview goes up

    // The worker: one decode at a time, joined before the next starts.
    std::thread worker_;
    std::atomic<bool> worker_done_{true};
    std::mutex result_mutex_;
    std::shared_ptr<const PictureSource> result_;
    SurfacePtr result_overview_;
    uint64_t result_id_ = 0;

    // The overview goes up in bands of rows, so no frame copies megabytes.
    SurfacePtr upload_src_;
    TexturePtr upload_tex_;
    int upload_row_ = 0;
    bool upload_opaque_ = false;
};
