#include "track_picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "assets.h"
#include "display.h"
#include "png_rows.h"
#include "time_slice.h"

#include <lz4.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

namespace {

// One output pixel's two neighbours on an axis of the picture.
struct Tap {
    int i0, i1;  // the two pixels (columns: their byte offsets in a row)
    uint32_t f;  // weight of the second, 0-256
};

// One row of the linear filter between source rows r0 and r1 (weight fy of
// r1), in two passes: the rows blended into v (at most 255 x 256, so 16
// bits hold it), then for each output pixel its two neighbours in v; the
// sum is the four neighbours' weighted sum as a single blend would have it,
// to the bit. r0, r1 and the taps' offsets start at the first source byte
// used; vlen bytes are used. Each source byte goes to its place `to` in the
// ARGB result; alpha 255 at alpha_at when the source has none (alpha_at <
// 0: it has).
// v[k] = r0[k] * gy + r1[k] * fy for k < n.
void blend_rows(const uint8_t* r0, const uint8_t* r1, uint32_t gy, uint32_t fy, int n,
                uint16_t* v) {
    int k = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    const __m128i wg = _mm_set1_epi16(static_cast<short>(gy));
    const __m128i wf = _mm_set1_epi16(static_cast<short>(fy));
    for (; k + 16 <= n; k += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + k));
        // 16-bit products wrap around, but the sum is at most 255 x 256.
        const __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), wg),
                                         _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), wf));
        const __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), wg),
                                         _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), wf));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + k), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + k + 8), hi);
    }
#endif
    for (; k < n; ++k) v[k] = static_cast<uint16_t>(r0[k] * gy + r1[k] * fy);
}

// The second pass for a source whose byte k goes to bit S[k] of the
// result's 32-bit word (alpha 255 at bit A when the source has none, A < 0
// when it has): each pixel goes out as one word, the shifts known here.
template <int BPP, int S0, int S1, int S2, int S3, int A>
void blend_columns(const uint16_t* v, const Tap* tx, int n, uint8_t* o) {
    constexpr uint32_t opaque = A >= 0 ? 0xffu << (A >= 0 ? A : 0) : 0u;
    for (int x = 0; x < n; ++x, o += 4) {
        const Tap u = tx[x];
        const uint32_t fx = u.f, gx = 256 - fx;
        const uint16_t* p0 = v + u.i0;
        const uint16_t* p1 = v + u.i1;
        uint32_t px = opaque;
        px |= ((p0[0] * gx + p1[0] * fx + 32768) >> 16) << S0;
        px |= ((p0[1] * gx + p1[1] * fx + 32768) >> 16) << S1;
        px |= ((p0[2] * gx + p1[2] * fx + 32768) >> 16) << S2;
        if (BPP == 4) px |= ((p0[3] * gx + p1[3] * fx + 32768) >> 16) << S3;
        std::memcpy(o, &px, 4);
    }
}

// Any other layout: the shifts read from `shift`.
template <int BPP>
void blend_columns_any(const uint16_t* v, const Tap* tx, int n, const uint32_t* shift,
                       uint32_t opaque, uint8_t* o) {
    for (int x = 0; x < n; ++x, o += 4) {
        const Tap u = tx[x];
        const uint32_t fx = u.f, gx = 256 - fx;
        uint32_t px = opaque;
        for (int k = 0; k < BPP; ++k)
            px |= ((v[u.i0 + k] * gx + v[u.i1 + k] * fx + 32768) >> 16) << shift[k];
        std::memcpy(o, &px, 4);
    }
}

// How often resample_picture halves a picture of sw x sh for a w x h result.
int halvings_for(int sw, int sh, int w, int h) {
    int n = 0;
    while (sw >= 2 * w && sh >= 2 * h) {
        sw = (sw + 1) / 2;
        sh = (sh + 1) / 2;
        ++n;
    }
    return n;
}

// Level-0 pixels of a picture of full_w x full_h: the surface holds the
// pixels [x0, x0 + s->w) x [y0, y0 + s->h) of it (the whole, or a block
// read out of the kept tiles).
struct Block {
    SDL_Surface* s = nullptr;
    int x0 = 0, y0 = 0;
    int full_w = 0, full_h = 0;
};

// The pixels [x0, x1) x [y0, y1) of the picture halved n times (n >= 1), as
// halve_picture would give them from the whole picture: each halving only
// reads the block of the level below that its part covers. A block starts
// at an even pixel and holds whole pairs, except at the picture's last odd
// column or row, which halve_picture pairs with itself there as well.
SurfacePtr halved_part(const Block& src, int n, int x0, int y0, int x1, int y1) {
    int lw = src.full_w, lh = src.full_h;  // the level below's size
    for (int k = 1; k < n; ++k) {
        lw = (lw + 1) / 2;
        lh = (lh + 1) / 2;
    }
    const int bx0 = 2 * x0, by0 = 2 * y0;
    const int bx1 = std::min(2 * x1, lw), by1 = std::min(2 * y1, lh);
    SurfacePtr below;
    SDL_Surface* from = src.s;
    int ox = bx0 - src.x0, oy = by0 - src.y0;
    if (n > 1) {
        below = halved_part(src, n - 1, bx0, by0, bx1, by1);
        if (!below) return nullptr;
        from = below.get();
        ox = oy = 0;
    }
    const int bpp = from->format->BytesPerPixel;
    SurfacePtr view(SDL_CreateRGBSurfaceWithFormatFrom(
        static_cast<uint8_t*>(from->pixels) + static_cast<size_t>(oy) * from->pitch + ox * bpp,
        bx1 - bx0, by1 - by0, from->format->BitsPerPixel, from->pitch, from->format->format));
    if (!view) return nullptr;
    return halve_picture(view.get());
}

// How resample_part reads a picture of full_w x full_h for a w x h result:
// the halvings, the filter's taps of the part on the level filtered, and
// the block of that level they read.
struct PartPlan {
    int n = 0;  // halvings
    std::vector<Tap> tx, ty;
    int bx0 = 0, bx1 = 0, by0 = 0, by1 = 0;  // the level's block read
    int full_w = 0, full_h = 0;
    // The level-0 pixels that block comes from (a halving pairs the last
    // odd pixel of the picture with itself).
    SDL_Rect source() const {
        const int x0 = bx0 << n, y0 = by0 << n;
        return SDL_Rect{x0, y0, std::min(bx1 << n, full_w) - x0, std::min(by1 << n, full_h) - y0};
    }
};

bool plan_part(int full_w, int full_h, int w, int h, const SDL_Rect& part, PartPlan& p) {
    if (full_w < 1 || full_h < 1 || w < 1 || h < 1) return false;
    if (part.x < 0 || part.y < 0 || part.w < 1 || part.h < 1 || part.x + part.w > w ||
        part.y + part.h > h)
        return false;
    // The level resample_picture filters from: the picture halved while it
    // is at least twice the size wanted (the filter below only ever blends
    // the two nearest pixels of each axis).
    p.n = halvings_for(full_w, full_h, w, h);
    int lw = full_w, lh = full_h;
    for (int k = 0; k < p.n; ++k) {
        lw = (lw + 1) / 2;
        lh = (lh + 1) / 2;
    }
    // Linear filtering as the renderer's own: the centre of each new pixel
    // is mapped into the picture and the four pixels around it are blended,
    // with 8-bit weights; the edges repeat their last pixel.
    auto taps = [](int src_n, int dst_n, int first, int count) {
        std::vector<Tap> t(static_cast<size_t>(count));
        const double step = static_cast<double>(src_n) / dst_n;
        for (int k = 0; k < count; ++k) {
            const int i = first + k;
            const double q = std::clamp((i + 0.5) * step - 0.5, 0.0, src_n - 1.0);
            const int i0 = static_cast<int>(q);
            const int i1 = std::min(i0 + 1, src_n - 1);
            t[static_cast<size_t>(k)] = {i0, i1,
                                         static_cast<uint32_t>(std::lround((q - i0) * 256))};
        }
        return t;
    };
    p.tx = taps(lw, w, part.x, part.w);
    p.ty = taps(lh, h, part.y, part.h);
    p.bx0 = p.tx.front().i0;
    p.bx1 = p.tx.back().i1 + 1;
    p.by0 = p.ty.front().i0;
    p.by1 = p.ty.back().i1 + 1;
    p.full_w = full_w;
    p.full_h = full_h;
    return true;
}

// resample_part's filter over a planned part, reading level 0 from `src`.
bool resample_planned(const Block& src, PartPlan& p, const SDL_Rect& part, uint8_t* out,
                      int pitch) {
    Channels c;
    if (!channels_of(src.s->format, c)) return false;
    SurfacePtr level;
    SDL_Surface* from = src.s;
    int col0 = p.bx0 - src.x0, oy = src.y0;  // where the block starts in `from`
    if (p.n > 0) {
        level = halved_part(src, p.n, p.bx0, p.by0, p.bx1, p.by1);
        if (!level) return false;
        from = level.get();
        channels_of(from->format, c);
        col0 = 0;
        oy = p.by0;
    }
    std::vector<Tap>& tx = p.tx;
    const std::vector<Tap>& ty = p.ty;
    for (Tap& t : tx) {
        t.i0 = (t.i0 - p.bx0) * c.bpp;
        t.i1 = (t.i1 - p.bx0) * c.bpp;
    }
    // Where each byte of a source pixel goes in the result's 32-bit word
    // (ARGB8888 little-endian: blue the low byte). A four-byte pixel
    // without alpha has a padding byte: it goes to the alpha bits, which
    // are then set opaque.
    uint32_t shift[4] = {24, 24, 24, 24};
    shift[c.r] = 16;
    shift[c.g] = 8;
    shift[c.b] = 0;
    const uint32_t opaque = c.a >= 0 ? 0u : 0xff000000u;
    // The layouts pictures decode to get the shifts built in.
    void (*columns)(const uint16_t*, const Tap*, int, uint8_t*) = nullptr;
    const bool rgb = c.r == 0 && c.g == 1 && c.b == 2, bgr = c.b == 0 && c.g == 1 && c.r == 2;
    if (c.bpp == 3 && rgb) columns = blend_columns<3, 16, 8, 0, 0, 24>;
    if (c.bpp == 3 && bgr) columns = blend_columns<3, 0, 8, 16, 0, 24>;
    if (c.bpp == 4 && c.a == 3 && rgb) columns = blend_columns<4, 16, 8, 0, 24, -1>;
    if (c.bpp == 4 && c.a == 3 && bgr) columns = blend_columns<4, 0, 8, 16, 24, -1>;
    const int vlen = (p.bx1 - p.bx0) * c.bpp;
    std::vector<uint16_t> blended(static_cast<size_t>(vlen));
    if (SDL_MUSTLOCK(from)) SDL_LockSurface(from);
    const auto* sp = static_cast<const uint8_t*>(from->pixels) + col0 * c.bpp;
    for (int y = 0; y < part.h; ++y) {
        const Tap& t = ty[static_cast<size_t>(y)];
        const uint8_t* r0 = sp + static_cast<size_t>(t.i0 - oy) * from->pitch;
        const uint8_t* r1 = sp + static_cast<size_t>(t.i1 - oy) * from->pitch;
        uint8_t* o = out + static_cast<size_t>(y) * pitch;
        // Rows first, then columns: the sum is the four neighbours' weighted
        // sum as one blend would have it, to the bit (no rounding between).
        blend_rows(r0, r1, 256 - t.f, t.f, vlen, blended.data());
        if (columns)
            columns(blended.data(), tx.data(), part.w, o);
        else if (c.bpp == 3)
            blend_columns_any<3>(blended.data(), tx.data(), part.w, shift, opaque, o);
        else
            blend_columns_any<4>(blended.data(), tx.data(), part.w, shift, opaque, o);
    }
    if (SDL_MUSTLOCK(from)) SDL_UnlockSurface(from);
    return true;
}

}  // namespace

bool resample_part(SDL_Surface* src, int w, int h, const SDL_Rect& part, uint8_t* out, int pitch) {
    if (!src) return false;
    Channels c;
    if (!channels_of(src->format, c)) return false;
    PartPlan plan;
    if (!plan_part(src->w, src->h, w, h, part, plan)) return false;
    return resample_planned(Block{src, 0, 0, src->w, src->h}, plan, part, out, pitch);
}

namespace {

// LZ4: a tile comes back about three and a half times as fast as from
// zstd's fastest level (2.1 against 0.6 GB/s here), for a picture 40 %
// larger (9.3 against 6.6 MB for the largest track). The strips of a
// scrolling view read tiles every few frames, the picture is compressed
// once a track.
constexpr int COMPRESS_THREADS = 4;

std::atomic<uint64_t> next_source_id{0};

// work(k0, k1) over [0, n) shared by a few threads, each a run of its own;
// false when any run is.
template <class Work>
bool on_threads(int n, Work work) {
    const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1,
                                   std::max(1, std::min(COMPRESS_THREADS, n)));
    auto from = [&](int k) { return k * n / threads; };
    std::vector<std::thread> helpers;
    std::vector<char> ok(static_cast<size_t>(threads), 0);
    for (int k = 1; k < threads; ++k)
        helpers.emplace_back([&, k] { ok[static_cast<size_t>(k)] = work(from(k), from(k + 1)); });
    ok[0] = work(0, from(1));
    for (std::thread& t : helpers) t.join();
    return std::all_of(ok.begin(), ok.end(), [](char k) { return k != 0; });
}

// An empty kept picture of w x h in `format` (24- or 32-bit).
std::shared_ptr<PictureSource> empty_source(int w, int h, uint32_t format) {
    auto src = std::make_shared<PictureSource>();
    src->id = ++next_source_id;
    src->w = w;
    src->h = h;
    src->format = format;
    src->tiles_x = (w + PICTURE_TILE - 1) / PICTURE_TILE;
    src->tiles_y = (h + PICTURE_TILE - 1) / PICTURE_TILE;
    src->tiles.resize(static_cast<size_t>(src->tiles_x) * src->tiles_y);
    return src;
}

// Compresses the tiles of tile row ty from `rows`, the picture's rows from
// ty * PICTURE_TILE on, `pitch` bytes apart: each tile's rows one after the
// other, as wide as the tile is.
bool compress_tile_row(PictureSource& src, int ty, const uint8_t* rows, int pitch) {
    const int bpp = SDL_BYTESPERPIXEL(src.format);
    std::vector<uint8_t> raw(static_cast<size_t>(PICTURE_TILE) * PICTURE_TILE * bpp);
    std::vector<uint8_t> packed(static_cast<size_t>(LZ4_compressBound(static_cast<int>(raw.size()))));
    const int h = std::min(PICTURE_TILE, src.h - ty * PICTURE_TILE);
    for (int tx = 0; tx < src.tiles_x; ++tx) {
        const int x0 = tx * PICTURE_TILE;
        const size_t row = static_cast<size_t>(std::min(PICTURE_TILE, src.w - x0)) * bpp;
        for (int y = 0; y < h; ++y)
            std::memcpy(raw.data() + y * row, rows + static_cast<size_t>(y) * pitch + x0 * bpp, row);
        const int n = LZ4_compress_default(reinterpret_cast<const char*>(raw.data()),
                                           reinterpret_cast<char*>(packed.data()),
                                           static_cast<int>(row * h), static_cast<int>(packed.size()));
        if (n <= 0) return false;
        src.tiles[static_cast<size_t>(ty) * src.tiles_x + tx].assign(
            packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return true;
}

}  // namespace

std::shared_ptr<PictureSource> make_picture_source(SDL_Surface* pic) {
    Channels c;
    if (!pic || pic->w < 1 || pic->h < 1 || !channels_of(pic->format, c)) return nullptr;
    std::shared_ptr<PictureSource> src = empty_source(pic->w, pic->h, pic->format->format);
    src->opaque = all_opaque(pic);
    if (SDL_MUSTLOCK(pic)) SDL_LockSurface(pic);
    auto compress_rows = [&](int ty0, int ty1) {
        for (int ty = ty0; ty < ty1; ++ty)
            if (!compress_tile_row(*src, ty,
                                            static_cast<const uint8_t*>(pic->pixels) +
                                                static_cast<size_t>(ty) * PICTURE_TILE * pic->pitch,
                                            pic->pitch))
                return false;
        return true;
    };
    // A few threads share the rows: one alone takes some 100 ms for the
    // largest picture, all of it black frames after a track switch.
    const bool ok = on_threads(src->tiles_y, compress_rows);
    if (SDL_MUSTLOCK(pic)) SDL_UnlockSurface(pic);
    return ok ? src : nullptr;
}

PictureTiler::PictureTiler(int w, int h, uint32_t format) {
    const int bpp = SDL_BYTESPERPIXEL(format);
    if (w >= 1 && h >= 1 && (bpp == 3 || bpp == 4)) src_ = empty_source(w, h, format);
}

PictureTiler::~PictureTiler() {
    while (!bands_.empty()) take_oldest();
}

bool PictureTiler::take_oldest() {
    const Band b = bands_.front().get();
    bands_.pop_front();
    ok_ = ok_ && b.ok;
    opaque_ = opaque_ && b.opaque;
    return ok_;
}

bool PictureTiler::add_band(const uint8_t* rows, int pitch) {
    if (!src_ || !ok_ || next_ >= src_->tiles_y) return false;
    SDL_PixelFormat* f = SDL_AllocFormat(src_->format);
    Channels c;
    const bool known = f && channels_of(f, c);
    if (f) SDL_FreeFormat(f);
    if (!known) return false;
    // Compressing takes about as long as decoding: the band is compressed
    // on a thread of its own while the next decodes, a few at a time.
    while (bands_.size() >= COMPRESS_THREADS)
        if (!take_oldest()) return false;
    const int ty = next_++;
    const int h = std::min(PICTURE_TILE, src_->h - ty * PICTURE_TILE);
    std::vector<uint8_t> copy(rows, rows + static_cast<size_t>(h - 1) * pitch +
                                        static_cast<size_t>(src_->w) * c.bpp);
    bands_.push_back(std::async(
        std::launch::async, [src = src_.get(), ty, h, pitch, c, copy = std::move(copy)] {
            Band b;
            for (int y = 0; y < h && b.opaque && c.a >= 0; ++y)
                for (int x = 0; x < src->w; ++x)
                    if (copy[static_cast<size_t>(y) * pitch + x * c.bpp + c.a] != 255) {
                        b.opaque = false;
                        break;
                    }
            b.ok = compress_tile_row(*src, ty, copy.data(), pitch);
            return b;
        }));
    return true;
}

std::shared_ptr<PictureSource> PictureTiler::finish() {
    while (!bands_.empty()) take_oldest();
    if (!src_ || !ok_ || next_ != src_->tiles_y) return nullptr;
    src_->opaque = opaque_;
    return std::move(src_);
}

PictureReader::PictureReader(int max_tiles) : max_tiles_(std::max(1, max_tiles)) {}

PictureReader::~PictureReader() = default;

void PictureReader::clear() { std::vector<Slot>().swap(slots_); }

size_t PictureReader::bytes() const {
    size_t n = 0;
    for (const Slot& s : slots_) n += s.px.capacity();
    return n;
}

const uint8_t* PictureReader::tile(const PictureSource& src, int index) {
    ++clock_;
    Slot* slot = nullptr;
    for (Slot& s : slots_)
        if (s.source == src.id && s.index == index) {
            s.used = clock_;
            return s.px.data();
        }
    if (static_cast<int>(slots_.size()) < max_tiles_) {
        slots_.emplace_back();
        slot = &slots_.back();
    } else {
        slot = &*std::min_element(slots_.begin(), slots_.end(),
                                  [](const Slot& a, const Slot& b) { return a.used < b.used; });
    }
    const std::vector<uint8_t>& packed = src.tiles[static_cast<size_t>(index)];
    slot->source = 0;
    // A tile's size follows from where it lies; anything else in its
    // place is a fault, not a picture.
    const int x0 = index % src.tiles_x * PICTURE_TILE, y0 = index / src.tiles_x * PICTURE_TILE;
    const int size = std::min(PICTURE_TILE, src.w - x0) * std::min(PICTURE_TILE, src.h - y0) *
                     SDL_BYTESPERPIXEL(src.format);
    slot->px.resize(static_cast<size_t>(size));
    const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(packed.data()),
                                      reinterpret_cast<char*>(slot->px.data()),
                                      static_cast<int>(packed.size()), size);
    if (n != size) return nullptr;
    slot->source = src.id;
    slot->index = index;
    slot->used = clock_;
    return slot->px.data();
}

bool PictureReader::read(const PictureSource& src, const SDL_Rect& r, uint8_t* out, int pitch) {
    if (r.x < 0 || r.y < 0 || r.w < 1 || r.h < 1 || r.x + r.w > src.w || r.y + r.h > src.h)
        return false;
    const int bpp = SDL_BYTESPERPIXEL(src.format);
    for (int ty = r.y / PICTURE_TILE; ty <= (r.y + r.h - 1) / PICTURE_TILE; ++ty)
        for (int tx = r.x / PICTURE_TILE; tx <= (r.x + r.w - 1) / PICTURE_TILE; ++tx) {
            const uint8_t* px = tile(src, ty * src.tiles_x + tx);
            if (!px) return false;
            const int x0 = tx * PICTURE_TILE, y0 = ty * PICTURE_TILE;
            const int tw = std::min(PICTURE_TILE, src.w - x0);
            // The part of the tile inside r.
            const int ax = std::max(r.x, x0), bx = std::min(r.x + r.w, x0 + tw);
            const int ay = std::max(r.y, y0), by = std::min(r.y + r.h, y0 + PICTURE_TILE);
            for (int y = ay; y < by; ++y)
                std::memcpy(out + static_cast<size_t>(y - r.y) * pitch + (ax - r.x) * bpp,
                            px + (static_cast<size_t>(y - y0) * tw + (ax - x0)) * bpp,
                            static_cast<size_t>(bx - ax) * bpp);
        }
    return true;
}

bool resample_part(const PictureSource& src, PictureReader& reader, int w, int h,
                   const SDL_Rect& part, uint8_t* out, int pitch) {
    PartPlan plan;
    if (!plan_part(src.w, src.h, w, h, part, plan)) return false;
    // The level-0 pixels the part is made from, out of their tiles.
    const SDL_Rect r = plan.source();
    // A scrolling view asks for a strip every few frames, its block some
    // 300 KB: such a block's memory is kept for the next one, where a fresh
    // one would be mapped, faulted in and unmapped again each time. A
    // whole window's block (a worker's) is made and let go as before.
    constexpr size_t KEEP_BLOCK_BYTES = size_t{1} << 20;
    thread_local std::vector<uint8_t> kept;
    const int block_pitch = (r.w * SDL_BYTESPERPIXEL(src.format) + 3) & ~3;
    const size_t bytes = static_cast<size_t>(block_pitch) * r.h;
    SurfacePtr block;
    if (bytes <= KEEP_BLOCK_BYTES) {
        if (kept.size() < bytes) kept.resize(bytes);
        block.reset(SDL_CreateRGBSurfaceWithFormatFrom(kept.data(), r.w, r.h,
                                                       SDL_BITSPERPIXEL(src.format), block_pitch,
                                                       src.format));
    } else {
        block.reset(SDL_CreateRGBSurfaceWithFormat(0, r.w, r.h, SDL_BITSPERPIXEL(src.format),
                                                   src.format));
    }
    if (!block || !reader.read(src, r, static_cast<uint8_t*>(block->pixels), block->pitch))
        return false;
    return resample_planned(Block{block.get(), r.x, r.y, src.w, src.h}, plan, part, out, pitch);
}

SurfacePtr resample_picture(const PictureSource& src, int w, int h) {
    if (w < 1 || h < 1) return nullptr;
    SurfacePtr dst(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, PICTURE_FORMAT));
    if (!dst) return nullptr;
    // In bands of rows, shared by a few threads (each tile is decompressed
    // again for it: some 40 ms of the largest picture on one thread). A
    // band's rows read two rows of tiles or so, kept for the next band.
    constexpr int BAND = 16;
    auto rows = [&](int k0, int k1) {
        PictureReader reader(2 * src.tiles_x + 2);
        for (int k = k0; k < k1; ++k) {
            const int y = k * BAND;
            const SDL_Rect part{0, y, w, std::min(BAND, h - y)};
            if (!resample_part(src, reader, w, h, part,
                               static_cast<uint8_t*>(dst->pixels) +
                                   static_cast<size_t>(y) * dst->pitch,
                               dst->pitch))
                return false;
        }
        return true;
    };
    return on_threads((h + BAND - 1) / BAND, rows) ? std::move(dst) : nullptr;
}

SurfacePtr resample_picture(SDL_Surface* src, int w, int h) {
    if (!src || src->w < 1 || src->h < 1 || w < 1 || h < 1) return nullptr;
    Channels c;
    if (!channels_of(src->format, c)) return nullptr;
    // Halved to exactly the size wanted (output scale 1 of a picture at two
    // pixels a cell): that copy is the result, no second one beside it.
    int lw = src->w, lh = src->h;
    const int n = halvings_for(src->w, src->h, w, h);
    for (int k = 0; k < n; ++k) {
        lw = (lw + 1) / 2;
        lh = (lh + 1) / 2;
    }
    if (n > 0 && lw == w && lh == h)
        return halved_part(Block{src, 0, 0, src->w, src->h}, n, 0, 0, w, h);
    SurfacePtr dst(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, PICTURE_FORMAT));
    if (!dst) return nullptr;
    if (!resample_part(src, w, h, SDL_Rect{0, 0, w, h}, static_cast<uint8_t*>(dst->pixels),
                       dst->pitch))
        return nullptr;
    return dst;
}

namespace {

// The overview's size for a picture of w x h: its own, or the largest of the
// same shape within OVERVIEW_MAX_PIXELS.
void overview_size(int w, int h, int* ow, int* oh) {
    *ow = w;
    *oh = h;
    const double px = static_cast<double>(w) * h;
    if (px <= static_cast<double>(OVERVIEW_MAX_PIXELS)) return;
    const double k = std::sqrt(static_cast<double>(OVERVIEW_MAX_PIXELS) / px);
    *ow = std::max(1, static_cast<int>(w * k));
    *oh = std::max(1, static_cast<int>(h * k));
}

}  // namespace

TrackPicture::~TrackPicture() { join(); }

void TrackPicture::join() {
    if (worker_.joinable()) worker_.join();
}

void TrackPicture::launch(const std::string& path, uint64_t id) {
    worker_done_.store(false);
    worker_ = std::thread([this, path, id] {
        // Its helpers (decoding bands, compressing tiles) inherit this.
        become_background_thread();
        // The plain kind of PNG (every shipped picture) is kept as it
        // decodes; any other is decoded whole first.
        std::shared_ptr<PictureSource> source = keep_png_tiles(path);
        SurfacePtr overview;
        if (source) {
            int ow = 0, oh = 0;
            overview_size(source->w, source->h, &ow, &oh);
            overview = resample_picture(*source, ow, oh);
            if (!overview) source.reset();
        }
        SurfacePtr pic(source ? nullptr : load_picture(path));
        Channels c;
        // Kept in the layout decoded when the caches can read it (a 24-bit
        // picture stays at three bytes a pixel: a widened copy would add a
        // third).
        if (pic && !channels_of(pic->format, c))
            pic.reset(SDL_ConvertSurfaceFormat(pic.get(), PICTURE_FORMAT, 0));
        if (pic) {
            int ow = 0, oh = 0;
            overview_size(pic->w, pic->h, &ow, &oh);
            overview = resample_picture(pic.get(), ow, oh);
            if (overview) source = make_picture_source(pic.get());
            if (!source) overview.reset();
        }
        pic.reset();  // only the compressed tiles are kept
        {
            std::lock_guard<std::mutex> lock(result_mutex_);
            result_ = std::move(source);
            result_overview_ = std::move(overview);
            result_id_ = id;
        }
        // A failed load leaves SDL's error text in this thread's local
        // storage, which SDL frees by itself only for threads it made.
        SDL_TLSCleanup();
        worker_done_.store(true);
    });
}

void TrackPicture::start(const std::string& path) {
    path_ = path;
    failed_ = false;
    shown_ = false;
    source_.reset();
    arriving_.reset();
    upload_src_.reset();
    upload_tex_.reset();
    current_id_ = 0;
    if (path_.empty()) return;
    current_id_ = ++next_id_;
    // One decode at a time: a newer wish waits for the running one, whose
    // result is then dropped before the next decode begins.
    if (worker_done_.load()) {
        join();
        {
            std::lock_guard<std::mutex> lock(result_mutex_);
            result_.reset();
            result_overview_.reset();
        }
        launch(path_, current_id_);
    }
}

bool TrackPicture::take_result() {
    if (!worker_done_.load()) return false;
    join();
    std::shared_ptr<const PictureSource> got;
    SurfacePtr overview;
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(result_mutex_);
        got = std::move(result_);
        overview = std::move(result_overview_);
        id = result_id_;
        result_id_ = 0;
    }
    if (id == 0) return false;  // nothing new
    if (id != current_id_) {
        // A wish since replaced: let go of its picture, then load the one wanted.
        got.reset();
        overview.reset();
        if (!path_.empty() && current_id_ != 0) launch(path_, current_id_);
        return false;
    }
    if (!got) {
        failed_ = true;  // a picture that cannot be read leaves the raster
        return false;
    }
    arriving_ = std::move(got);
    upload_tex_.reset();
    upload_row_ = 0;
    upload_src_ = std::move(overview);
    upload_opaque_ = arriving_->opaque;
    return true;
}

TexturePtr TrackPicture::upload_band(SDL_Renderer* renderer, bool all, int* w, int* h) {
    if (!upload_src_) return nullptr;
    SDL_Surface* s = upload_src_.get();
    if (!upload_tex_) {
        const Uint32 format =
            upload_opaque_ ? opaque_texture_format(renderer, PICTURE_FORMAT) : PICTURE_FORMAT;
        upload_tex_.reset(SDL_CreateTexture(renderer, format, SDL_TEXTUREACCESS_STATIC, s->w, s->h));
        if (!upload_tex_) {
            upload_src_.reset();
            arriving_.reset();
            failed_ = true;
            return nullptr;
        }
    }
    const int band = std::max<int>(1, static_cast<int>(UPLOAD_BAND_BYTES / std::max(s->pitch, 1)));
    do {
        const int rows = std::min(band, s->h - upload_row_);
        const SDL_Rect r{0, upload_row_, s->w, rows};
        SDL_UpdateTexture(upload_tex_.get(), &r,
                          static_cast<const uint8_t*>(s->pixels) +
                              static_cast<size_t>(upload_row_) * s->pitch,
                          s->pitch);
        upload_row_ += rows;
    } while (all && upload_row_ < s->h);
    if (upload_row_ < s->h) return nullptr;
    SDL_SetTextureScaleMode(upload_tex_.get(), SDL_ScaleModeLinear);
    // An opaque picture drawn without blending looks the same and spares a
    // per-pixel blend.
    SDL_SetTextureBlendMode(upload_tex_.get(),
                            upload_opaque_ ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
    if (w) *w = s->w;
    if (h) *h = s->h;
    upload_src_.reset();
    source_ = std::move(arriving_);
    return std::move(upload_tex_);
}

TexturePtr TrackPicture::update(SDL_Renderer* renderer, int* w, int* h) {
    if (path_.empty()) return nullptr;
    take_result();
    return upload_band(renderer, false, w, h);
}

TexturePtr TrackPicture::finish(SDL_Renderer* renderer, int* w, int* h) {
    while (!path_.empty() && !failed_) {
        if (upload_src_) return upload_band(renderer, true, w, h);
        if (!worker_.joinable()) return nullptr;
        join();
        take_result();
    }
    return nullptr;
}
