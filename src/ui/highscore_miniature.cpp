// The track miniatures of the high-score card: the track picture shrunk by
// block averages, flattened onto white, with the record lap's route stamped
// over it.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "assets.h"
#include "handles.h"
#include "highscore_pdf.h"

namespace {

Uint8* pixel_at(SDL_Surface* s, int x, int y) {
    return static_cast<Uint8*>(s->pixels) + static_cast<size_t>(y) * s->pitch + x * 4;
}

// Plain mean of each channel over the source block of every destination
// pixel; alpha is averaged like the colours, not used as a weight. This is
// the miniature's own filter, not downscale_box's area average: the
// miniatures of every PDF written so far come out of it.
SurfacePtr shrink_by_blocks(SDL_Surface* src, int w, int h) {
    SurfacePtr dst(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32));
    if (!dst) return nullptr;
    const int w0 = src->w, h0 = src->h;
    const double fx = static_cast<double>(w0) / w, fy = static_cast<double>(h0) / h;
    auto span = [](int i, double f, int limit, int& lo, int& hi) {
        lo = static_cast<int>(i * f);
        hi = std::max(lo + 1, std::min(static_cast<int>(std::ceil((i + 1) * f)), limit));
    };
    std::vector<int> col_lo(w), col_hi(w);
    for (int x = 0; x < w; ++x) span(x, fx, w0, col_lo[x], col_hi[x]);
    for (int y = 0; y < h; ++y) {
        int y_lo, y_hi;
        span(y, fy, h0, y_lo, y_hi);
        for (int x = 0; x < w; ++x) {
            uint64_t sum[4] = {0, 0, 0, 0};
            for (int sy = y_lo; sy < y_hi; ++sy) {
                const Uint8* p = pixel_at(src, col_lo[x], sy);
                for (int sx = col_lo[x]; sx < col_hi[x]; ++sx, p += 4)
                    for (int c = 0; c < 4; ++c) sum[c] += p[c];
            }
            const uint64_t n = static_cast<uint64_t>(y_hi - y_lo) * (col_hi[x] - col_lo[x]);
            Uint8* d = pixel_at(dst.get(), x, y);
            for (int c = 0; c < 4; ++c) d[c] = static_cast<Uint8>(sum[c] / n);
        }
    }
    return dst;
}

// lround for a channel value in [0, 255]: halves go up. Exact, and much
// cheaper than the library call in the disk loop.
inline Uint8 round_channel(double v) {
    const int whole = static_cast<int>(v);
    return static_cast<Uint8>(whole + (v - whole >= 0.5 ? 1 : 0));
}

void flatten_onto_white(SDL_Surface* s) {
    for (int y = 0; y < s->h; ++y) {
        Uint8* p = pixel_at(s, 0, y);
        for (int x = 0; x < s->w; ++x, p += 4) {
            const double a = p[3] / 255.0;
            for (int c = 0; c < 3; ++c)
                p[c] = round_channel(p[c] * a + (1 - a) * 255);
            p[3] = 255;
        }
    }
}

// Range [t0, t1] of the segment p + t d (0 <= t <= 1) inside the box;
// false when it misses the box.
bool clip_segment(double px, double py, double dx, double dy, double lo_x, double lo_y,
                  double hi_x, double hi_y, double& t0, double& t1) {
    t0 = 0;
    t1 = 1;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {px - lo_x, hi_x - px, py - lo_y, hi_y - py};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
    }
    return t0 <= t1;
}

void stamp_disk_times(SDL_Surface* s, double cx, double cy, double r, int times);

void paint_route(SDL_Surface* s, const std::vector<SDL_FPoint>& points, int grid_w,
                 int grid_h) {
    const double sx = static_cast<double>(s->w) / grid_w;
    const double sy = static_cast<double>(s->h) / grid_h;
    const double r = std::max(1.2, s->w / 220.0);
    // Stamps outside this box paint nothing; skipping them keeps a stray
    // point far off the track from costing one stamp per pixel of distance.
    const double margin = r + 2;
    const double lo_x = -margin, lo_y = -margin, hi_x = s->w + margin, hi_y = s->h + margin;

    // Each segment starts where the last one ended, so stamps often come
    // in identical pairs: they are painted in one pass.
    double pend_x = 0, pend_y = 0;
    int pending = 0;
    auto stamp = [&](double x, double y) {
        if (pending > 0 && x == pend_x && y == pend_y) {
            ++pending;
            return;
        }
        if (pending > 0) stamp_disk_times(s, pend_x, pend_y, r, pending);
        pend_x = x;
        pend_y = y;
        pending = 1;
    };

    double px = points[0].x * sx, py = points[0].y * sy;
    stamp(px, py);
    for (size_t i = 1; i < points.size(); ++i) {
        const double cx = points[i].x * sx, cy = points[i].y * sy;
        const double dx = cx - px, dy = cy - py;
        const double len = std::hypot(dx, dy);
        // Lengths beyond this come only from a damaged trace.
        if (std::isfinite(len) && len < 1e12) {
            const int64_t n = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(len)));
            double t0, t1;
            if (clip_segment(px, py, dx, dy, lo_x, lo_y, hi_x, hi_y, t0, t1)) {
                const int64_t k0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(t0 * n)));
                const int64_t k1 = std::min<int64_t>(n, static_cast<int64_t>(std::ceil(t1 * n)));
                for (int64_t k = k0; k <= k1; ++k) {
                    const double t = static_cast<double>(k) / n;
                    stamp(px + t * dx, py + t * dy);
                }
            }
        }
        px = cx;
        py = cy;
    }
    if (pending > 0) stamp_disk_times(s, pend_x, pend_y, r, pending);
}

}  // namespace

namespace {

// floor and ceil for values inside the int range; the library versions
// cost more than the rest of a row's set-up.
inline int floor_int(double v) {
    const int i = static_cast<int>(v);
    return v < i ? i - 1 : i;
}
inline int ceil_int(double v) {
    const int i = static_cast<int>(v);
    return v > i ? i + 1 : i;
}

// `times` identical stamps in one pass. Each pixel's blend depends only on
// that pixel, so repeating it in place equals stamping again; a blend that
// changes nothing will change nothing the next time either.
void stamp_disk_times(SDL_Surface* s, double cx, double cy, double r, int times) {
    if (!s || times < 1 || !std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(r)) return;
    // Bounds are clamped as doubles first so far-away centres cannot
    // overflow the conversion to int.
    const double x_lo = std::max(0.0, std::floor(cx - r - 1));
    const double x_hi = std::min(s->w - 1.0, std::ceil(cx + r + 1));
    const double y_lo = std::max(0.0, std::floor(cy - r - 1));
    const double y_hi = std::min(s->h - 1.0, std::ceil(cy + r + 1));
    if (x_lo > x_hi || y_lo > y_hi) return;
    // A route stamps one disk per pixel of its length, so this loop is the
    // miniature's hot spot. Each row visits only the span the disk can
    // cover (a hair wider; the distance test still decides). Pixels fully
    // inside take the route colour by a select instead of a branch (a
    // coverage of 1 blends to exactly that colour), and a pixel already of
    // the route colour stays so under any coverage, so only the rim of a
    // disk over other colours needs the blend.
    const double reach = r + 0.5;
    if (reach <= 0) return;
    const double reach2 = reach * reach;
    const double inner = reach - 1;
    const double inner2 = inner > 0 ? inner * inner : -1;
    const Uint8 route[4] = {ROUTE_R, ROUTE_G, ROUTE_B, 255};
    Uint32 route_px;
    std::memcpy(&route_px, route, 4);
    for (int py = static_cast<int>(y_lo); py <= static_cast<int>(y_hi); ++py) {
        const double dy = py + 0.5 - cy;
        const double room = reach2 - dy * dy;
        if (room <= 0) continue;
        const double half = std::sqrt(room) + 1e-9;
        // Clamped first (the bounds are whole numbers) so a huge radius
        // cannot overflow the conversion.
        const int row_lo = ceil_int(std::max(x_lo, cx - 0.5 - half));
        const int row_hi = floor_int(std::min(x_hi, cx - 0.5 + half));
        Uint8* p = pixel_at(s, 0, py);
        for (int px = row_lo; px <= row_hi; ++px) {
            Uint8* q = p + 4 * px;
            const double dx = px + 0.5 - cx;
            const double d2 = dx * dx + dy * dy;
            Uint32 old;
            std::memcpy(&old, q, 4);
            const Uint32 now = d2 <= inner2 ? route_px : old;
            std::memcpy(q, &now, 4);
            if (now == route_px || d2 >= reach2) continue;
            const double c = std::min(reach - std::sqrt(d2), 1.0);
            if (c <= 0) continue;
            q[3] = 255;
            for (int t = 0; t < times; ++t) {
                bool changed = false;
                for (int i = 0; i < 3; ++i) {
                    const Uint8 v = round_channel(q[i] + (route[i] - q[i]) * c);
                    changed |= v != q[i];
                    q[i] = v;
                }
                if (!changed) break;
            }
        }
    }
}

}  // namespace

void stamp_disk(SDL_Surface* s, double cx, double cy, double r) {
    stamp_disk_times(s, cx, cy, r, 1);
}

SDL_Surface* build_miniature(const std::string& picture_path,
                             const std::vector<SDL_FPoint>& points, int grid_w, int grid_h) {
    SurfacePtr loaded(load_picture(picture_path));
    if (!loaded) return nullptr;
    SurfacePtr pic(SDL_ConvertSurfaceFormat(loaded.get(), SDL_PIXELFORMAT_RGBA32, 0));
    loaded.reset();
    if (!pic || pic->w < 1 || pic->h < 1) return nullptr;

    const int w0 = pic->w, h0 = pic->h;
    const double s = std::min(1.0, static_cast<double>(MINIATURE_MAX_SIDE) / std::max(w0, h0));
    // At most w0 and h0: the picture is never enlarged.
    const int w = std::max(1, static_cast<int>(std::lround(w0 * s)));
    const int h = std::max(1, static_cast<int>(std::lround(h0 * s)));
    if (w != w0 || h != h0) {
        pic = shrink_by_blocks(pic.get(), w, h);
        if (!pic) return nullptr;
    }
    flatten_onto_white(pic.get());
    if (!points.empty() && grid_w >= 1 && grid_h >= 1)
        paint_route(pic.get(), points, grid_w, grid_h);
    return pic.release();
}
