#include "track_picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "assets.h"
#include "display.h"

namespace {

// The renderer's own pixel order (Mesa's software rasteriser has a fast
// path for copies from textures in this layout).
constexpr uint32_t PICTURE_FORMAT = SDL_PIXELFORMAT_ARGB8888;

// About 2 MB of pixels per frame: a few milliseconds of copying at most.
constexpr size_t UPLOAD_BAND_BYTES = 2u << 20;

// Byte offsets of the channels in a 24- or 32-bit pixel (little-endian
// memory order); false for other layouts.
struct Channels {
    int bpp = 0, r = 0, g = 0, b = 0, a = -1;
};

bool channels_of(const SDL_PixelFormat* f, Channels& c) {
    if (SDL_BYTEORDER != SDL_LIL_ENDIAN) return false;
    if (f->BytesPerPixel != 3 && f->BytesPerPixel != 4) return false;
    if (f->palette) return false;
    c.bpp = f->BytesPerPixel;
    c.r = f->Rshift / 8;
    c.g = f->Gshift / 8;
    c.b = f->Bshift / 8;
    c.a = f->Amask ? f->Ashift / 8 : -1;
    return true;
}

bool all_opaque(SDL_Surface* s) {
    Channels c;
    if (!channels_of(s->format, c)) return false;
    if (c.a < 0) return true;
    for (int y = 0; y < s->h; ++y) {
        const auto* row = static_cast<const uint8_t*>(s->pixels) + static_cast<size_t>(y) * s->pitch;
        for (int x = 0; x < s->w; ++x)
            if (row[x * c.bpp + c.a] != 255) return false;
    }
    return true;
}

}  // namespace

SurfacePtr halve_picture(SDL_Surface* src) {
    if (!src || src->w < 1 || src->h < 1) return nullptr;
    Channels c;
    if (!channels_of(src->format, c)) return nullptr;
    const int w = (src->w + 1) / 2, h = (src->h + 1) / 2;
    SurfacePtr dst(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, PICTURE_FORMAT));
    Channels oc;
    if (!dst || !channels_of(dst->format, oc)) return nullptr;
    if (SDL_MUSTLOCK(src)) SDL_LockSurface(src);
    const auto* sp = static_cast<const uint8_t*>(src->pixels);
    for (int y = 0; y < h; ++y) {
        const uint8_t* r0 = sp + static_cast<size_t>(2 * y) * src->pitch;
        const uint8_t* r1 = sp + static_cast<size_t>(std::min(2 * y + 1, src->h - 1)) * src->pitch;
        auto* out = static_cast<uint8_t*>(dst->pixels) + static_cast<size_t>(y) * dst->pitch;
        for (int x = 0; x < w; ++x) {
            const int x0 = 2 * x * c.bpp, x1 = std::min(2 * x + 1, src->w - 1) * c.bpp;
            const uint8_t* px[4] = {r0 + x0, r0 + x1, r1 + x0, r1 + x1};
            uint32_t sa = 0, sr = 0, sg = 0, sb = 0;
            for (const uint8_t* p : px) {
                const uint32_t a = c.a >= 0 ? p[c.a] : 255;
                sa += a;
                sr += p[c.r] * a;
                sg += p[c.g] * a;
                sb += p[c.b] * a;
            }
            uint8_t* o = out + x * 4;
            if (sa == 0) {
                o[0] = o[1] = o[2] = o[3] = 0;
                continue;
            }
            o[oc.r] = static_cast<uint8_t>((sr + sa / 2) / sa);
            o[oc.g] = static_cast<uint8_t>((sg + sa / 2) / sa);
            o[oc.b] = static_cast<uint8_t>((sb + sa / 2) / sa);
            o[oc.a] = static_cast<uint8_t>((sa + 2) / 4);
        }
    }
    if (SDL_MUSTLOCK(src)) SDL_UnlockSurface(src);
    return dst;
}

SurfacePtr resample_picture(SDL_Surface* src, int w, int h) {
    if (!src || src->w < 1 || src->h < 1 || w < 1 || h < 1) return nullptr;
    Channels c;
    if (!channels_of(src->format, c)) return nullptr;
    // Halve first while the picture is at least twice the size wanted: the
    // filter below only ever blends the two nearest pixels of each axis.
    SurfacePtr halved;
    while (src->w >= 2 * w && src->h >= 2 * h) {
        halved = halve_picture(src);
        if (!halved) return nullptr;
        src = halved.get();
        channels_of(src->format, c);
    }
    // Halved to the size wanted (output scale 1 of a picture at two pixels
    // a cell): that copy is the result, no second one beside it.
    if (halved && src->w == w && src->h == h) return halved;
    SurfacePtr dst(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, PICTURE_FORMAT));
    Channels oc;
    if (!dst || !channels_of(dst->format, oc)) return nullptr;
    if (src->w == w && src->h == h) {
        if (SDL_ConvertPixels(w, h, src->format->format, src->pixels, src->pitch, PICTURE_FORMAT,
                              dst->pixels, dst->pitch) != 0)
            return nullptr;
        return dst;
    }
    // Linear filtering as the renderer's own: the centre of each new pixel
    // is mapped into the picture and the four pixels around it are blended,
    // with 8-bit weights; the edges repeat their last pixel.
    struct Tap {
        int i0, i1;    // byte offset (x) or row (y) of the two pixels
        uint32_t f;    // weight of the second, 0-256
    };
    auto taps = [](int src_n, int dst_n, int unit) {
        std::vector<Tap> t(static_cast<size_t>(dst_n));
        const double step = static_cast<double>(src_n) / dst_n;
        for (int i = 0; i < dst_n; ++i) {
            const double p = std::clamp((i + 0.5) * step - 0.5, 0.0, src_n - 1.0);
            const int i0 = static_cast<int>(p);
            const int i1 = std::min(i0 + 1, src_n - 1);
            t[static_cast<size_t>(i)] = {i0 * unit, i1 * unit,
                                         static_cast<uint32_t>(std::lround((p - i0) * 256))};
        }
        return t;
    };
    const std::vector<Tap> tx = taps(src->w, w, c.bpp);
    const std::vector<Tap> ty = taps(src->h, h, 1);
    if (SDL_MUSTLOCK(src)) SDL_LockSurface(src);
    const auto* sp = static_cast<const uint8_t*>(src->pixels);
    const int chans[4] = {c.r, c.g, c.b, c.a};
    const int outs[4] = {oc.r, oc.g, oc.b, oc.a};
    const int nch = c.a >= 0 ? 4 : 3;
    for (int y = 0; y < h; ++y) {
        const Tap& v = ty[static_cast<size_t>(y)];
        const uint8_t* r0 = sp + static_cast<size_t>(v.i0) * src->pitch;
        const uint8_t* r1 = sp + static_cast<size_t>(v.i1) * src->pitch;
        auto* out = static_cast<uint8_t*>(dst->pixels) + static_cast<size_t>(y) * dst->pitch;
        const uint32_t fy = v.f, gy = 256 - fy;
        for (int x = 0; x < w; ++x) {
            const Tap& u = tx[static_cast<size_t>(x)];
            const uint32_t fx = u.f, gx = 256 - fx;
            uint8_t* o = out + x * 4;
            for (int k = 0; k < nch; ++k) {
                const int ch = chans[k];
                const uint32_t top = r0[u.i0 + ch] * gx + r0[u.i1 + ch] * fx;
                const uint32_t bottom = r1[u.i0 + ch] * gx + r1[u.i1 + ch] * fx;
                o[outs[k]] = static_cast<uint8_t>((top * gy + bottom * fy + 32768) >> 16);
            }
            if (nch == 3) o[oc.a] = 255;
        }
    }
    if (SDL_MUSTLOCK(src)) SDL_UnlockSurface(src);
    return dst;
}

void picture_size_for(double need_w, double need_h, int* w, int* h) {
    double fw = std::max(need_w, 1.0), fh = std::max(need_h, 1.0);
    if (fw * fh > static_cast<double>(MAX_KEPT_PICTURE_PIXELS)) {
        const double k = std::sqrt(static_cast<double>(MAX_KEPT_PICTURE_PIXELS) / (fw * fh));
        fw *= k;
        fh *= k;
    }
    *w = std::max(1, static_cast<int>(std::lround(fw)));
    *h = std::max(1, static_cast<int>(std::lround(fh)));
    while (static_cast<long>(*w) * *h > MAX_KEPT_PICTURE_PIXELS) {
        *w = std::max(1, *w - 1);
        *h = std::max(1, *h - 1);
    }
}

TrackPicture::~TrackPicture() {
    has_queued_ = false;
    join();
}

void TrackPicture::join() {
    if (worker_.joinable()) worker_.join();
}

void TrackPicture::launch(const Job& job) {
    if (!worker_done_.load()) {
        // One decode at a time: the newest wish waits for the running one.
        queued_ = job;
        has_queued_ = true;
        return;
    }
    join();
    worker_done_.store(false);
    worker_ = std::thread([this, job] {
        SurfacePtr pic(load_picture(job.path));
        int full_w = 0, full_h = 0, w = 0, h = 0;
        bool opaque = false;
        if (pic) {
            full_w = pic->w;
            full_h = pic->h;
            picture_size_for(job.need_w, job.need_h, &w, &h);
            // A world too large to keep whole at its size on screen is
            // enlarged by the renderer as it draws either way: from the
            // picture at its own size that costs no enlarged copy.
            if (job.need_w * job.need_h > static_cast<double>(MAX_KEPT_PICTURE_PIXELS) &&
                w >= full_w && h >= full_h) {
                w = full_w;
                h = full_h;
            }
            const bool same = w == full_w && h == full_h;
            // A 24-bit picture shown at its own size stays so until uploaded,
            // where each band is widened on its way: a whole widened copy
            // beside the decoded one would add a third to the memory peak.
            if (!same || (pic->format->format != PICTURE_FORMAT &&
                          pic->format->format != SDL_PIXELFORMAT_RGB24 &&
                          pic->format->format != SDL_PIXELFORMAT_BGR24))
                pic = resample_picture(pic.get(), w, h);
            if (pic) opaque = all_opaque(pic.get());
        }
        {
            std::lock_guard<std::mutex> lock(result_mutex_);
            result_ = std::move(pic);
            result_id_ = job.id;
            result_full_w_ = full_w;
            result_full_h_ = full_h;
            result_w_ = w;
            result_h_ = h;
            result_opaque_ = opaque;
        }
        // A failed load leaves SDL's error text in this thread's local
        // storage, which SDL frees by itself only for threads it made.
        SDL_TLSCleanup();
        worker_done_.store(true);
    });
}

void TrackPicture::start(const std::string& path, double need_w, double need_h) {
    path_ = path;
    failed_ = false;
    shown_ = false;
    full_w_ = full_h_ = 0;
    size_w_ = size_h_ = 0;
    upload_src_.reset();
    upload_tex_.reset();
    current_id_ = 0;
    has_queued_ = false;
    if (path_.empty()) return;
    held_need_w_ = need_w;
    held_need_h_ = need_h;
    current_id_ = ++next_id_;
    launch(Job{path_, need_w, need_h, current_id_});
}

void TrackPicture::request(double need_w, double need_h) {
    if (path_.empty() || failed_ || full_w_ <= 0) return;
    if (need_w == held_need_w_ && need_h == held_need_h_) return;
    held_need_w_ = need_w;
    held_need_h_ = need_h;
    int w = 0, h = 0;
    picture_size_for(need_w, need_h, &w, &h);
    if (w == size_w_ && h == size_h_ && current_id_ != 0 && !has_queued_) {
        return;  // the texture shown or on its way already fits
    }
    current_id_ = ++next_id_;
    launch(Job{path_, need_w, need_h, current_id_});
}

bool TrackPicture::take_result() {
    if (!worker_done_.load()) return false;
    join();
    SurfacePtr got;
    uint64_t id = 0;
    bool opaque = false;
    int full_w = 0, full_h = 0, w = 0, h = 0;
    {
        std::lock_guard<std::mutex> lock(result_mutex_);
        got = std::move(result_);
        id = result_id_;
        result_id_ = 0;
        full_w = result_full_w_;
        full_h = result_full_h_;
        w = result_w_;
        h = result_h_;
        opaque = result_opaque_;
    }
    if (has_queued_) {
        has_queued_ = false;
        launch(queued_);
    }
    if (id == 0 || id != current_id_) return false;  // nothing new, or a wish since replaced
    if (!got) {
        // A picture that cannot be read leaves the raster; a later reduction
        // that fails keeps the picture already shown.
        if (!shown_) failed_ = true;
        return false;
    }
    full_w_ = full_w;
    full_h_ = full_h;
    size_w_ = w;
    size_h_ = h;
    upload_tex_.reset();
    upload_row_ = 0;
    upload_src_ = std::move(got);
    upload_opaque_ = opaque;
    return true;
}

TexturePtr TrackPicture::upload_band(SDL_Renderer* renderer, bool all, int* w, int* h) {
    if (!upload_src_) return nullptr;
    SDL_Surface* s = upload_src_.get();
    if (!upload_tex_) {
        const Uint32 format =
            upload_opaque_ ? opaque_texture_format(renderer, PICTURE_FORMAT) : PICTURE_FORMAT;
        upload_tex_.reset(SDL_CreateTexture(renderer, format,
                                            SDL_TEXTUREACCESS_STATIC, s->w, s->h));
        if (!upload_tex_) {
            upload_src_.reset();
            if (!shown_) failed_ = true;
            return nullptr;
        }
    }
    const bool widen = s->format->format != PICTURE_FORMAT;
    const int row_bytes = widen ? s->w * 4 : s->pitch;
    const int band = std::max<int>(1, static_cast<int>(UPLOAD_BAND_BYTES / std::max(row_bytes, 1)));
    std::vector<uint8_t> wide;
    do {
        const int rows = std::min(band, s->h - upload_row_);
        const SDL_Rect r{0, upload_row_, s->w, rows};
        const uint8_t* src =
            static_cast<const uint8_t*>(s->pixels) + static_cast<size_t>(upload_row_) * s->pitch;
        if (widen) {
            wide.resize(static_cast<size_t>(rows) * row_bytes);
            if (SDL_ConvertPixels(s->w, rows, s->format->format, src, s->pitch, PICTURE_FORMAT,
                                  wide.data(), row_bytes) != 0) {
                upload_src_.reset();
                upload_tex_.reset();
                if (!shown_) failed_ = true;
                return nullptr;
            }
            SDL_UpdateTexture(upload_tex_.get(), &r, wide.data(), row_bytes);
        } else {
            SDL_UpdateTexture(upload_tex_.get(), &r, src, s->pitch);
        }
        upload_row_ += rows;
    } while (all && upload_row_ < s->h);
    if (upload_row_ < s->h) return nullptr;
    SDL_SetTextureScaleMode(upload_tex_.get(), SDL_ScaleModeLinear);
    // An opaque picture drawn without blending looks the same and spares a
    // per-pixel blend of both viewports every frame.
    SDL_SetTextureBlendMode(upload_tex_.get(),
                            upload_opaque_ ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
    if (w) *w = s->w;
    if (h) *h = s->h;
    upload_src_.reset();
    return std::move(upload_tex_);
}

TexturePtr TrackPicture::update(SDL_Renderer* renderer, double need_w, double need_h, int* w,
                                int* h) {
    if (path_.empty()) return nullptr;
    take_result();
    TexturePtr done = upload_band(renderer, false, w, h);
    request(need_w, need_h);
    return done;
}

TexturePtr TrackPicture::finish(SDL_Renderer* renderer, int* w, int* h) {
    while (!path_.empty() && !failed_) {
        join();
        if (take_result() || upload_src_) return upload_band(renderer, true, w, h);
        if (!has_queued_ && !worker_.joinable()) return nullptr;
    }
    return nullptr;
}
