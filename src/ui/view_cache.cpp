#include "view_cache.h"

#include <algorithm>
#include <cmath>

#include "display.h"
#include "time_slice.h"
#include "track_picture.h"
#include "window_pixels.h"

namespace {

// The resampled pixels' layout. An opaque window's texture takes the
// output's own layout where it is known, else RGB888 (the same bytes with
// the alpha byte unused), so that plain copies are row copies.
constexpr uint32_t CACHE_FORMAT = SDL_PIXELFORMAT_ARGB8888;
// Rows a worker resamples between looks at whether it is still wanted.
constexpr int JOB_BAND_ROWS = 64;
// Decompressed tiles a worker keeps: a band's lower tiles, which the next
// band reads again.
constexpr int JOB_TILES = 64;

// Windows being made beside one still shown, of all caches (main thread
// only): one at a time, so two viewports zooming out together hold one
// extra window at most, not two.
int windows_beside = 0;

// The window texture last let go of, kept for the next window of its size
// and layout (main thread only): making a window texture anew cost 7-11 ms
// of a frame at 2560 x 1440, SDL clearing 8 MB of freshly mapped memory,
// each time a zoom settled. With one window made beside those shown at a
// time it holds no more than the window being made did, so the peak of
// memory stays; it goes with any cache's source (a new track's picture is
// decoded without it) and with any cache.
struct {
    TexturePtr tex;
    WindowShape shape;
} spare;

// The last window texture made, for the spare made ahead.
WindowShape last_made;

void drop_spare_texture() {
    spare.tex.reset();
    spare.shape = WindowShape{};
}

SDL_Texture* create_window_texture(const WindowShape& s) {
    return SDL_CreateTexture(s.renderer, s.format, SDL_TEXTUREACCESS_STREAMING, s.w, s.h);
}

// A streaming texture for a window: the spare when it fits, else a new one
// (the spare goes first, so that two are never held beside the windows).
SDL_Texture* window_texture(const WindowShape& want) {
    if (spare.tex && spare.shape == want) {
        SDL_Texture* t = spare.tex.release();
        drop_spare_texture();
        return t;
    }
    drop_spare_texture();
    last_made = want;
    return create_window_texture(want);
}

void keep_spare(TexturePtr tex, const WindowShape& shape) {
    if (!tex) return;
    spare.tex = std::move(tex);
    spare.shape = shape;
}

// Splits world pixels [k0, k1) where they wrap around a window `len` long:
// fn(world start, texture start, count) for each run.
template <class Fn>
void wrapped_runs(int k0, int k1, int len, Fn fn) {
    for (int k = k0; k < k1;) {
        const int t = k % len;
        const int n = std::min(k1 - k, len - t);
        fn(k, t, n);
        k += n;
    }
}

// Draws in output pixels for as long as it lives: the cache's rectangles
// are whole output pixels, which logical coordinates at a scale of 1.5 or
// 0.97 cannot name.
struct OutputPixels {
    SDL_Renderer* renderer;
    float sx = 1, sy = 1;
    explicit OutputPixels(SDL_Renderer* r) : renderer(r) {
        SDL_RenderGetScale(renderer, &sx, &sy);
        SDL_RenderSetScale(renderer, 1, 1);
    }
    ~OutputPixels() { SDL_RenderSetScale(renderer, sx, sy); }
};

}  // namespace

void ViewCache::drop_spare() { drop_spare_texture(); }

bool ViewCache::make_spare_ahead(SDL_Renderer* renderer) {
    if (spare.tex || !renderer || last_made.renderer != renderer || last_made.w <= 0) return false;
    keep_spare(TexturePtr(create_window_texture(last_made)), last_made);
    return spare.tex != nullptr;
}

namespace {

// The tiles every cache's strips come from (strips are resampled on the
// main thread only).
PictureReader& strip_reader() {
    static PictureReader reader(2 * VIEW_CACHE_TILES);
    return reader;
}

}  // namespace

ViewCache::ViewCache() : reader_(strip_reader()) {}

ViewCache::~ViewCache() {
    stop_job();
    drop_spare();
}

void ViewCache::set_source(std::shared_ptr<const PictureSource> source) {
    stop_job();
    drop_spare();
    tex_.reset();
    held_ = Window{};
    steady_ = 0;
    last_draw_ = CacheDraw::None;
    std::vector<uint8_t>().swap(strip_);
    reader_.clear();
    source_ = std::move(source);
}

size_t ViewCache::bytes() const {
    size_t n = tex_ ? static_cast<size_t>(held_.w) * held_.h * 4 : 0;
    if (job_tex_) n += static_cast<size_t>(job_.w) * job_.h * 4;
    return n + reader_.bytes();
}

bool ViewCache::holds(const CacheAxis& x, const CacheAxis& y) const {
    return tex_ && held_.world_w == x.world && held_.world_h == y.world && x.first >= held_.x &&
           x.first + x.len <= held_.x + held_.w && y.first >= held_.y &&
           y.first + y.len <= held_.y + held_.h;
}

ViewCache::Window ViewCache::wanted(const CacheAxis& x, const CacheAxis& y, int tw,
                                    int th) const {
    auto place = [](const CacheAxis& a, int t, int* at, int* len) {
        const double centre = (a.first + a.len * 0.5) * t / a.world;
        *len = std::min(t, a.len + 2 * VIEW_CACHE_MARGIN);
        *at = std::clamp(static_cast<int>(std::lround(centre - *len * 0.5)), 0, t - *len);
    };
    Window w;
    w.world_w = tw;
    w.world_h = th;
    place(x, tw, &w.x, &w.w);
    place(y, th, &w.y, &w.h);
    return w;
}

void ViewCache::stop_job() {
    if (worker_.joinable()) {
        job_cancel_.store(true);
        worker_.join();
    }
    job_running_ = false;
    if (job_tex_) SDL_UnlockTexture(job_tex_.get());
    job_tex_.reset();
    if (job_beside_) --windows_beside;
    job_beside_ = false;
}

void ViewCache::start_job(SDL_Renderer* renderer, const Window& w) {
    // The window is made straight into a texture of its own, locked until
    // the worker is done: no copy of it beside the texture, no upload, and
    // the texture shown meanwhile stays as it is.
    if (tex_ && windows_beside > 0) return;  // another waits its turn: next frame
    const bool opaque = source_->opaque;
    job_shape_ = WindowShape{
        renderer, opaque ? opaque_texture_format(renderer, SDL_PIXELFORMAT_RGB888) : CACHE_FORMAT,
        w.w, w.h};
    job_tex_.reset(window_texture(job_shape_));
    void* pixels = nullptr;
    int pitch = 0;
    if (!job_tex_ || SDL_LockTexture(job_tex_.get(), nullptr, &pixels, &pitch) != 0) {
        job_tex_.reset();
        return;
    }
    SDL_SetTextureBlendMode(job_tex_.get(), opaque ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
    // Drawn scaled only while a zoom eases, by at most 1.4 times, for a
    // few tenths of a second: nearest sampling costs half of filtering
    // there (both viewports filtered at 2560 x 1440 missed the frame).
    SDL_SetTextureScaleMode(job_tex_.get(), SDL_ScaleModeNearest);
    job_ = w;
    job_ok_ = false;
    job_beside_ = tex_ != nullptr;
    if (job_beside_) ++windows_beside;
    job_cancel_.store(false);
    job_done_.store(false);
    job_running_ = true;
    worker_ = std::thread([this, source = source_, w, out = static_cast<uint8_t*>(pixels), pitch] {
        become_background_thread();
        // Each band reads the lower tiles of the band before it again.
        PictureReader reader(JOB_TILES);
        bool ok = true;
        wrapped_runs(w.y, w.y + w.h, w.h, [&](int wy, int ty, int ny) {
            wrapped_runs(w.x, w.x + w.w, w.w, [&](int wx, int tx, int nx) {
                for (int b = 0; b < ny && ok; b += JOB_BAND_ROWS) {
                    if (job_cancel_.load()) {
                        ok = false;
                        break;
                    }
                    const SDL_Rect part{wx, wy + b, nx, std::min(JOB_BAND_ROWS, ny - b)};
                    uint8_t* at = out + static_cast<size_t>(ty + b) * pitch + tx * 4;
                    ok = resample_part(*source, reader, w.world_w, w.world_h, part, at, pitch);
                }
            });
        });
        job_ok_ = ok;
        SDL_TLSCleanup();
        job_done_.store(true);
    });
}

void ViewCache::take_job() {
    if (!job_running_ || !job_done_.load()) return;
    if (worker_.joinable()) worker_.join();
    job_running_ = false;
    SDL_UnlockTexture(job_tex_.get());
    if (job_beside_) --windows_beside;
    job_beside_ = false;
    if (!job_ok_) {
        job_tex_.reset();
        return;
    }
    keep_spare(std::move(tex_), tex_shape_);
    tex_ = std::move(job_tex_);
    tex_shape_ = job_shape_;
    held_ = job_;
}

bool ViewCache::fill(const SDL_Rect& r) {
    if (r.w <= 0 || r.h <= 0) return true;
    const int pitch = r.w * 4;
    strip_.resize(static_cast<size_t>(pitch) * r.h);
    if (!resample_part(*source_, reader_, held_.world_w, held_.world_h, r, strip_.data(), pitch))
        return false;
    wrapped_runs(r.y, r.y + r.h, held_.h, [&](int wy, int ty, int ny) {
        wrapped_runs(r.x, r.x + r.w, held_.w, [&](int wx, int tx, int nx) {
            const SDL_Rect at{tx, ty, nx, ny};
            SDL_UpdateTexture(tex_.get(), &at,
                              strip_.data() + static_cast<size_t>(wy - r.y) * pitch +
                                  static_cast<size_t>(wx - r.x) * 4,
                              pitch);
        });
    });
    return true;
}

bool ViewCache::scroll_to(const Window& to) {
    const int dx = to.x - held_.x, dy = to.y - held_.y;
    if (std::abs(dx) >= held_.w || std::abs(dy) >= held_.h) return false;
    const long cost = static_cast<long>(std::abs(dx)) * held_.h + static_cast<long>(std::abs(dy)) * held_.w;
    if (cost > VIEW_CACHE_STRIP_PIXELS) return false;
    // The columns come in over the rows held, then the rows over the new columns.
    const SDL_Rect cols = dx > 0 ? SDL_Rect{held_.x + held_.w, held_.y, dx, held_.h}
                                 : SDL_Rect{to.x, held_.y, -dx, held_.h};
    if (!fill(cols)) return false;
    held_.x = to.x;
    const SDL_Rect rows = dy > 0 ? SDL_Rect{held_.x, held_.y + held_.h, held_.w, dy}
                                 : SDL_Rect{held_.x, to.y, held_.w, -dy};
    if (!fill(rows)) return false;
    held_.y = to.y;
    return true;
}

void ViewCache::update(SDL_Renderer* renderer, const CacheAxis& x, const CacheAxis& y) {
    take_job();
    const int key[4] = {x.world, y.world, x.len, y.len};
    steady_ = std::equal(key, key + 4, last_key_) ? steady_ + 1 : 0;
    std::copy(key, key + 4, last_key_);
    if (!source_ || x.len <= 0 || y.len <= 0 || x.world < x.len || y.world < y.len) return;
    // Zooming out, the window is made at the scale the view is going to: at
    // any scale on the way it then covers the view, drawn scaled.
    const bool zooming_out = x.goal > 0 && y.goal > 0 && x.goal < x.world && y.goal < y.world;
    const int tw = zooming_out ? x.goal : x.world, th = zooming_out ? y.goal : y.world;
    const Window want = wanted(x, y, tw, th);
    // The window follows the view at whatever scale it holds, strip by
    // strip: the least move that brings the view back inside.
    bool lost = !tex_;
    if (tex_) {
        const double fx = static_cast<double>(held_.world_w) / x.world;
        const double fy = static_cast<double>(held_.world_h) / y.world;
        const int x0 = std::max(0, static_cast<int>(std::floor(x.first * fx)));
        const int x1 = std::min(held_.world_w, static_cast<int>(std::ceil((x.first + x.len) * fx)));
        const int y0 = std::max(0, static_cast<int>(std::floor(y.first * fy)));
        const int y1 = std::min(held_.world_h, static_cast<int>(std::ceil((y.first + y.len) * fy)));
        if (x1 - x0 > held_.w || y1 - y0 > held_.h) {
            lost = true;  // zoomed out past what the window holds
        } else {
            // An axis the view has left is centred on the view again, not
            // moved by the least amount: the strip then comes in a margin
            // wide every few frames instead of a few pixels every frame, and
            // a narrow strip costs nearly as much as a wide one (each of its
            // rows is a fresh walk through the picture's memory).
            Window to = held_;
            auto recentre = [](int k0, int k1, int at, int len, int world) {
                if (k0 >= at && k1 <= at + len) return at;
                return std::clamp((k0 + k1 - len) / 2, 0, world - len);
            };
            to.x = recentre(x0, x1, to.x, to.w, held_.world_w);
            to.y = recentre(y0, y1, to.y, to.h, held_.world_h);
            if ((to.x != held_.x || to.y != held_.y) && !scroll_to(to)) lost = true;  // a jump
        }
    }
    if (job_running_) return;
    const bool right = tex_ && held_.world_w == want.world_w && held_.world_h == want.world_h &&
                       held_.w == want.w && held_.h == want.h;
    // Another scale or size is made anew once it holds still (a window
    // drags, a zoom eases in), at once when the view is lost or zooms out.
    if ((!right && (zooming_out || steady_ + 1 >= VIEW_CACHE_STEADY_FRAMES)) || lost)
        start_job(renderer, want);
}

bool ViewCache::prepare(SDL_Renderer* renderer, const CacheAxis& x, const CacheAxis& y) {
    update(renderer, x, y);
    return holds(x, y);
}

void ViewCache::finish() {
    if (!job_running_) return;
    worker_.join();
    job_done_.store(true);
    take_job();
}

void ViewCache::draw(SDL_Renderer* renderer, const CacheAxis& x, const CacheAxis& y,
                     SDL_Texture* overview, int ow, int oh) {
    update(renderer, x, y);
    last_draw_ = CacheDraw::None;
    if (x.len <= 0 || y.len <= 0) return;
    OutputPixels physical(renderer);
    if (holds(x, y)) {
        draw_plain(renderer, x, y);
        last_draw_ = CacheDraw::Plain;
    } else if (draw_scaled(renderer, x, y)) {
        last_draw_ = CacheDraw::ScaledCache;
    } else if (overview && ow > 0 && oh > 0) {
        draw_overview(renderer, x, y, overview, ow, oh);
        last_draw_ = CacheDraw::Overview;
    }
}

void ViewCache::draw_plain(SDL_Renderer* renderer, const CacheAxis& x, const CacheAxis& y) {
    wrapped_runs(y.first, y.first + y.len, held_.h, [&](int wy, int ty, int ny) {
        wrapped_runs(x.first, x.first + x.len, held_.w, [&](int wx, int tx, int nx) {
            const SDL_Rect src{tx, ty, nx, ny};
            const SDL_Rect dst{x.screen + (wx - x.first), y.screen + (wy - y.first), nx, ny};
            copy_opaque(renderer, tex_.get(), src, dst);
        });
    });
}

bool ViewCache::draw_scaled(SDL_Renderer* renderer, const CacheAxis& x, const CacheAxis& y) {
    if (!tex_ || held_.world_w <= 0 || x.world <= 0 || y.world <= 0) return false;
    // The view in the window's world pixels; drawn from it when the window
    // covers it (to within half a pixel).
    const double fx = static_cast<double>(held_.world_w) / x.world;
    const double fy = static_cast<double>(held_.world_h) / y.world;
    const double ax = x.first * fx, bx = (x.first + x.len) * fx;
    const double ay = y.first * fy, by = (y.first + y.len) * fy;
    if (ax < held_.x - 0.5 || bx > held_.x + held_.w + 0.5 || ay < held_.y - 0.5 ||
        by > held_.y + held_.h + 0.5)
        return false;
    auto on_screen = [](const CacheAxis& a, double from, double f, int k) {
        const int d = a.screen + static_cast<int>(std::lround((k - from) / f));
        return std::clamp(d, a.screen, a.screen + a.len);
    };
    const int kx0 = std::max(held_.x, static_cast<int>(std::floor(ax)));
    const int kx1 = std::min(held_.x + held_.w, static_cast<int>(std::ceil(bx)));
    const int ky0 = std::max(held_.y, static_cast<int>(std::floor(ay)));
    const int ky1 = std::min(held_.y + held_.h, static_cast<int>(std::ceil(by)));
    wrapped_runs(ky0, ky1, held_.h, [&](int wy, int ty, int ny) {
        const int d0y = on_screen(y, ay, fy, wy), d1y = on_screen(y, ay, fy, wy + ny);
        if (d1y <= d0y) return;
        wrapped_runs(kx0, kx1, held_.w, [&](int wx, int tx, int nx) {
            const int d0x = on_screen(x, ax, fx, wx), d1x = on_screen(x, ax, fx, wx + nx);
            if (d1x <= d0x) return;
            const SDL_Rect src{tx, ty, nx, ny};
            const SDL_Rect dst{d0x, d0y, d1x - d0x, d1y - d0y};
            SDL_RenderCopy(renderer, tex_.get(), &src, &dst);
        });
    });
    return true;
}

void ViewCache::draw_overview(SDL_Renderer* renderer, const CacheAxis& x, const CacheAxis& y,
                              SDL_Texture* overview, int ow, int oh) {
    // The overview's pixels under the view, stretched over exactly the view:
    // a destination reaching past the output would make the software
    // renderer scale into a temporary picture of its whole size.
    auto span = [](const CacheAxis& a, int n, int* s0, int* s1) {
        *s0 = std::clamp(static_cast<int>(std::floor(static_cast<double>(a.first) * n / a.world)),
                         0, n - 1);
        *s1 = std::clamp(
            static_cast<int>(std::ceil(static_cast<double>(a.first + a.len) * n / a.world)),
            *s0 + 1, n);
    };
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    span(x, ow, &x0, &x1);
    span(y, oh, &y0, &y1);
    const SDL_Rect src{x0, y0, x1 - x0, y1 - y0};
    const SDL_Rect dst{x.screen, y.screen, x.len, y.len};
    SDL_RenderCopy(renderer, overview, &src, &dst);
}
