// A viewport's part of the track picture, kept at exactly the size it is
// drawn at, so that a steady frame draws it as a few plain copies: SDL's
// software renderer then copies rows instead of filtering every pixel of a
// world too large to keep whole (the chase camera's 5840 x 4320 pixels at
// 2560 x 1440).
//
// The cache is a texture a margin larger than the viewport, holding a
// window of the world picture at the viewport's scale. It wraps around on
// both axes: world pixel (u, v) sits at texture pixel (u mod width, v mod
// height), so as the camera scrolls only the strips newly come into view
// are resampled from the decoded picture, a few tens of pixels wide a
// frame. Whatever needs the whole window anew (the first frame, a camera
// jump, another scale, another viewport size) is resampled on a worker
// while the frame shows the old window scaled, or the overview scaled.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "handles.h"
#include "track_picture.h"

// One axis of the world picture on the output, in output (physical) pixels.
struct CacheAxis {
    int screen = 0;  // first output pixel shown, from the renderer's viewport corner
    int len = 0;     // output pixels shown
    int first = 0;   // the world picture's pixel shown at `screen`
    int world = 0;   // the world picture's length at this scale
    // The world picture's length once the view's zoom has eased to where it
    // is going (0: where it is). While the view zooms out the window is made
    // at that scale at once, so it covers every frame of the way.
    int goal = 0;
};

// Margin around the viewport, output pixels a side: room for a frame or two
// of scrolling at top speed while a new window is made.
constexpr int VIEW_CACHE_MARGIN = 32;
// At most this many pixels are resampled on the frame itself (a couple of
// milliseconds); a larger move waits for the worker.
constexpr long VIEW_CACHE_STRIP_PIXELS = 200000;
// Decompressed tiles of the picture kept for a cache's strips: a column and
// a row of tiles along each edge of the largest window, two deep. The
// caches share their tiles (twice this many): the two viewports often show
// the same stretch of track, cars side by side, and each tile is then
// decompressed once for both.
constexpr int VIEW_CACHE_TILES = 96;
// A scale is steady once it has held this many frames: only then is the
// window made anew at it (while it changes, frames are drawn scaled).
constexpr int VIEW_CACHE_STEADY_FRAMES = 3;

// What a window's texture is made for: the renderer, the pixel layout and
// the size (textures of one shape are interchangeable).
struct WindowShape {
    SDL_Renderer* renderer = nullptr;
    uint32_t format = 0;
    int w = 0, h = 0;
    bool operator==(const WindowShape& o) const {
        return renderer == o.renderer && format == o.format && w == o.w && h == o.h;
    }
};

// How a viewport's picture was drawn in the last frame.
enum class CacheDraw { None, Plain, ScaledCache, Overview };

class ViewCache {
public:
    ViewCache();
    ~ViewCache();
    ViewCache(const ViewCache&) = delete;
    ViewCache& operator=(const ViewCache&) = delete;

    // The picture to draw from; null lets go of it, and of everything made
    // from it (a worker under way is stopped first).
    void set_source(std::shared_ptr<const PictureSource> source);
    const std::shared_ptr<const PictureSource>& source() const { return source_; }
    // The frame's step for one viewport: takes in a finished window, scrolls
    // or asks for a new one, and draws the view: plain copies when the
    // window holds it at its scale, else the window scaled when it covers
    // the view, else the overview (ow x oh, the whole world) scaled.
    void draw(SDL_Renderer* renderer, const CacheAxis& x, const CacheAxis& y,
              SDL_Texture* overview, int ow, int oh);
    // The same step without drawing; true when the window holds the view
    // at its scale (the next draw is plain copies).
    bool prepare(SDL_Renderer* renderer, const CacheAxis& x, const CacheAxis& y);
    // Waits for a window under way and takes it in (tests and tools).
    void finish();
    // The window holds the view at its scale.
    bool holds(const CacheAxis& x, const CacheAxis& y) const;
    CacheDraw last_draw() const { return last_draw_; }
    // Bytes of pixels held: the window's texture and a window being made.
    size_t bytes() const;
    // Lets go of the window texture kept for the next window (every cache
    // shares one; see view_cache.cpp), as a track load begins or the menu
    // opens: they then have that memory.
    static void drop_spare();
    // Makes that texture ahead, at the size and layout of the last window
    // made, unless one is held (in the frames before a race starts, so that
    // its first frames make none). True when it was made now.
    static bool make_spare_ahead(SDL_Renderer* renderer);

private:
    // A window of the world picture: world pixels [x, x + w) x [y, y + h)
    // of a world of world_w x world_h (0: none).
    struct Window {
        int world_w = 0, world_h = 0;
        int x = 0, y = 0, w = 0, h = 0;
    };
    // The window to make for the view at a world of tw x th pixels, centred
    // on the view.
    Window wanted(const CacheAxis& x, const CacheAxis& y, int tw, int th) const;
    void update(SDL_Renderer* renderer, const CacheAxis& x, const CacheAxis& y);
    void take_job();
    void start_job(SDL_Renderer* renderer, const Window& w);
    void stop_job();
    // Moves the window to `to` (same world and size) by resampling the
    // strips newly inside it; false when that is more than a frame's share.
    bool scroll_to(const Window& to);
    // Resamples world rectangle r into the texture at its wrapped place.
    bool fill(const SDL_Rect& r);
    void draw_plain(SDL_Renderer* renderer, const CacheAxis& x, const CacheAxis& y);
    bool draw_scaled(SDL_Renderer* renderer, const CacheAxis& x, const CacheAxis& y);
    void draw_overview(SDL_Renderer* renderer, const CacheAxis& x, const CacheAxis& y,
                       SDL_Texture* overview, int ow, int oh);

    std::shared_ptr<const PictureSource> source_;
    TexturePtr tex_;
    Window held_;  // what tex_ holds
    CacheDraw last_draw_ = CacheDraw::None;
    int last_key_[4] = {0, 0, 0, 0};  // world w, h and view w, h of the last frame
    int steady_ = 0;                  // frames the key has held
    std::vector<uint8_t> strip_;      // reused for the strips
    // The strips' tiles: those along the window's edges, which the strips
    // of the next frames read again (at most 1.2 MB at three bytes a pixel).
    PictureReader& reader_;  // the main thread's, shared by all caches (view_cache.cpp)

    // The worker making a whole window, in wrapped order, into job_tex_
    // (locked while it works; shown once it is done).
    std::thread worker_;
    std::atomic<bool> job_done_{true};
    std::atomic<bool> job_cancel_{false};
    bool job_running_ = false;
    bool job_ok_ = false;
    bool job_beside_ = false;  // made while tex_ is shown: counted in windows_beside
    Window job_;
    TexturePtr job_tex_;
    WindowShape tex_shape_, job_shape_;  // tex_'s and job_tex_'s
};
