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
void covered_run(double a, double gx, double b, double gy, int tw, int th, int ow, int* from,
                 int* to) {
    double lo = 0, hi = ow;
    auto limit = [&](double base, double g, int size) {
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
