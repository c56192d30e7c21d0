#include "turned_copy.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Rows per copy: the band texture stays small (640 KB at 2560 wide), and
// each band is one blended copy of just the columns its rows cover.
constexpr int BAND_ROWS = 64;

// The columns [*from, *to) of output row `y` whose pixel centres fall inside
// the picture: texel x = a + x * gx within [0, tw), texel y = b + x * gy
// within [0, th).
void covered_run(double a, double gx, double b, double gy, double tw, double th, int ow, int* from,
                 int* to) {
    double lo = 0, hi = ow;
    auto limit = [&](double base, double g, double size) {
        if (g == 0) {
            if (base < 0 || base >= size) hi = lo;
            return;
        }
        double t0 = (0 - base) / g, t1 = (size - base) / g;
        if (t0 > t1) std::swap(t0, t1);
        lo = std::max(lo, t0);
        hi = std::min(hi, t1);
    };
    limit(a, gx, tw);
    limit(b, gy, th);
    // Pixel x covers centre x + 0.5, already in a and b: whole x from lo.
    // A row nearly along an edge puts the limits far outside the output:
    // they are brought within it before they become whole pixels.
    lo = std::clamp(lo, 0.0, static_cast<double>(ow));
    hi = std::clamp(hi, lo, static_cast<double>(ow));
    *from = static_cast<int>(std::ceil(lo));
    *to = static_cast<int>(std::ceil(hi));
}

}  // namespace

bool draw_turned(SDL_Renderer* renderer, TurnedCopy& state, SDL_Surface* picture, double cx,
                 double cy, double w, double h, double angle) {
    if (!picture || picture->format->format != SDL_PIXELFORMAT_ARGB8888) {
        SDL_SetError("draw_turned: the picture is not ARGB8888");
        return false;
    }
    if (w <= 0 || h <= 0 || picture->w <= 0 || picture->h <= 0) return true;
    int ow = 0, oh = 0;
    if (SDL_GetRendererOutputSize(renderer, &ow, &oh) != 0) return false;
    if (ow <= 0 || oh <= 0) return true;
    if (!state.band || state.band_w != ow) {
        state.band.reset(SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                           SDL_TEXTUREACCESS_STREAMING, ow, BAND_ROWS));
        state.band_w = state.band ? ow : 0;
        if (!state.band) return false;
        SDL_SetTextureBlendMode(state.band.get(), SDL_BLENDMODE_BLEND);
    }

    const int tw = picture->w, th = picture->h;
    const double ca = std::cos(angle), sa = std::sin(angle);
    // Output pixel centre (x + 0.5, y + 0.5), turned back about the centre,
    // gives the texel: tx = ax + x * gx, ty = ay + x * gy along a row.
    const double gx = ca * tw / w, gy = -sa * th / h;
    const double hy = std::abs(sa) * w / 2 + std::abs(ca) * h / 2;
    const int y0 = std::clamp(static_cast<int>(std::floor(cy - hy)), 0, oh);
    const int y1 = std::clamp(static_cast<int>(std::ceil(cy + hy)), y0, oh);

    const auto* src = static_cast<const uint8_t*>(picture->pixels);
    int from[BAND_ROWS], to[BAND_ROWS];
    double ax[BAND_ROWS], ay[BAND_ROWS];
    for (int top = y0; top < y1; top += BAND_ROWS) {
        const int rows = std::min(BAND_ROWS, y1 - top);
        int left = ow, right = 0;
        for (int i = 0; i < rows; ++i) {
            const double dy = top + i + 0.5 - cy, dx = 0.5 - cx;
            ax[i] = (dx * ca + dy * sa) / w * tw + tw / 2.0;
            ay[i] = (-dx * sa + dy * ca) / h * th + th / 2.0;
            covered_run(ax[i], gx, ay[i], gy, tw, th, ow, &from[i], &to[i]);
            if (from[i] < to[i]) {
                left = std::min(left, from[i]);
                right = std::max(right, to[i]);
            }
        }
        if (left >= right) continue;
        const SDL_Rect area{left, 0, right - left, rows};
        void* pixels = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(state.band.get(), &area, &pixels, &pitch) != 0) return false;
        for (int i = 0; i < rows; ++i) {
            auto* out = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) + i * pitch);
            // An empty row is all clear.
            const int a = from[i] < to[i] ? from[i] : left, b = from[i] < to[i] ? to[i] : left;
            std::memset(out, 0, static_cast<size_t>(a - left) * 4);
            for (int x = a; x < b; ++x) {
                const int tx = std::clamp(static_cast<int>(ax[i] + x * gx), 0, tw - 1);
                const int ty = std::clamp(static_cast<int>(ay[i] + x * gy), 0, th - 1);
                out[x - left] =
                    reinterpret_cast<const uint32_t*>(src + static_cast<size_t>(ty) * picture->pitch)[tx];
            }
            std::memset(out + (b - left), 0, static_cast<size_t>(right - b) * 4);
        }
        SDL_UnlockTexture(state.band.get());
        const SDL_Rect dst{left, top, right - left, rows};
        if (SDL_RenderCopy(renderer, state.band.get(), &area, &dst) != 0) return false;
    }
    return true;
}

bool turn_into(const SDL_Surface* picture, double w, double h, double angle, SDL_Surface* out,
               double cx, double cy) {
    if (!picture || !out || picture->format->format != SDL_PIXELFORMAT_ARGB8888 ||
        out->format->format != SDL_PIXELFORMAT_ARGB8888 || SDL_MUSTLOCK(out) || SDL_MUSTLOCK(picture))
        return false;
    auto* dst = static_cast<uint8_t*>(out->pixels);
    for (int y = 0; y < out->h; ++y) std::memset(dst + static_cast<size_t>(y) * out->pitch, 0, out->w * 4u);
    const int tw = picture->w, th = picture->h;
    if (w <= 0 || h <= 0) return true;
    const double ca = std::cos(angle), sa = std::sin(angle);
    // Output pixel centre (x + 0.5, y + 0.5), turned back about the centre,
    // gives a point of the picture: u = au + x * gx, v = av + x * gy along a
    // row, in texels from its corner. Pixels whose centre lands within half
    // an output pixel of the picture's edge are left clear, as SDL's smooth
    // turn leaves them; a turn by right angles SDL copies whole.
    const double gx = ca * tw / w, gy = -sa * th / h;
    const double quarters = angle / (M_PI / 2);
    const bool right_angles = std::abs(quarters - std::round(quarters)) < 1e-9;
    const double mx = right_angles ? 0 : 0.5 * tw / w, my = right_angles ? 0 : 0.5 * th / h;
    const auto* src = static_cast<const uint8_t*>(picture->pixels);
    const size_t pitch = static_cast<size_t>(picture->pitch);
    constexpr double ONE = 65536.0;
    const int64_t sx = std::llround(gx * ONE), sy = std::llround(gy * ONE);
    for (int y = 0; y < out->h; ++y) {
        const double dy = y + 0.5 - cy, dx = 0.5 - cx;
        const double au = (dx * ca + dy * sa) / w * tw + tw / 2.0;
        const double av = (-dx * sa + dy * ca) / h * th + th / 2.0;
        int from = 0, to = 0;
        covered_run(au - mx, gx, av - my, gy, std::max(0.0, tw - 2 * mx), std::max(0.0, th - 2 * my),
                    out->w, &from, &to);
        auto* row = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * out->pitch);
        // 16.16 fixed point along the row from texel centres (texel i's at
        // i), as the blend of four texels is; edges clamp to the last texel.
        int64_t fx = static_cast<int64_t>(std::floor((au - 0.5 + from * gx) * ONE));
        int64_t fy = static_cast<int64_t>(std::floor((av - 0.5 + from * gy) * ONE));
        for (int x = from; x < to; ++x, fx += sx, fy += sy) {
            const int64_t ix = fx >> 16, iy = fy >> 16;
            const int x0 = static_cast<int>(std::clamp<int64_t>(ix, 0, tw - 1));
            const int x1 = static_cast<int>(std::clamp<int64_t>(ix + 1, 0, tw - 1));
            const int y0 = static_cast<int>(std::clamp<int64_t>(iy, 0, th - 1));
            const int y1 = static_cast<int>(std::clamp<int64_t>(iy + 1, 0, th - 1));
            const auto* r0 = reinterpret_cast<const uint32_t*>(src + static_cast<size_t>(y0) * pitch);
            const auto* r1 = reinterpret_cast<const uint32_t*>(src + static_cast<size_t>(y1) * pitch);
            const int ex = static_cast<int>(fx & 0xFFFF), ey = static_cast<int>(fy & 0xFFFF);
            uint32_t px = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const int c00 = (r0[x0] >> shift) & 0xFF, c01 = (r0[x1] >> shift) & 0xFF;
                const int c10 = (r1[x0] >> shift) & 0xFF, c11 = (r1[x1] >> shift) & 0xFF;
                const int t1 = (((c01 - c00) * ex) >> 16) + c00;
                const int t2 = (((c11 - c10) * ex) >> 16) + c10;
                px |= static_cast<uint32_t>(((((t2 - t1) * ey) >> 16) + t1) & 0xFF) << shift;
            }
            row[x] = px;
        }
    }
    return true;
}
