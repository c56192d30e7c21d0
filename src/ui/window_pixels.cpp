// Drawing straight into the window's own pixels where SDL's software
// renderer would take a slow way: see window_pixels.h.
#include "window_pixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "display.h"
#include "pixel_rows.h"

namespace {

// The pixels the software renderer draws into: the window's own surface.
// Null for any other renderer, a render target, or a surface renderer
// (which has no window).
SDL_Surface* software_output(SDL_Renderer* renderer) {
    if (!is_software_renderer(renderer) || SDL_GetRenderTarget(renderer)) return nullptr;
    SDL_Window* window = SDL_RenderGetWindow(renderer);
    SDL_Surface* out = window ? SDL_GetWindowSurface(window) : nullptr;
    // Four bytes a pixel with the colours in the low three: the top byte
    // (alpha or unused) is left as it is.
    if (!out || out->format->BytesPerPixel != 4 || out->format->Amask & 0x00FFFFFF) return nullptr;
    const Uint32 colours = out->format->Rmask | out->format->Gmask | out->format->Bmask;
    return colours == 0x00FFFFFF ? out : nullptr;
}

// rect (the renderer's coordinates; null = its whole viewport) in the
// output's pixels, clipped to it.
SDL_Rect output_rect(SDL_Renderer* renderer, const SDL_Rect* rect, const SDL_Surface* out) {
    SDL_Rect vp;
    SDL_RenderGetViewport(renderer, &vp);
    const SDL_Rect want = output_pixels(renderer, rect ? *rect : SDL_Rect{0, 0, vp.w, vp.h});
    const SDL_Rect all{0, 0, out->w, out->h};
    SDL_Rect clipped{0, 0, 0, 0};
    SDL_IntersectRect(&want, &all, &clipped);
    return clipped;
}

// Where the renderer draws, in the window's pixels: its viewport, within
// the window and the clip rectangle.
SDL_Rect drawable_area(SDL_Renderer* renderer, const SDL_Surface* out) {
    SDL_Rect area = output_rect(renderer, nullptr, out);
    if (SDL_RenderIsClipEnabled(renderer)) {
        SDL_Rect clip, kept{0, 0, 0, 0};
        SDL_RenderGetClipRect(renderer, &clip);
        const SDL_Rect c = output_rect(renderer, &clip, out);
        SDL_IntersectRect(&area, &c, &kept);
        area = kept;
    }
    return area;
}

// dst (output pixels from the viewport's corner, at the renderer's scale
// 1) in the window's pixels, clipped as the renderer clips: to the window,
// the viewport and the clip rectangle. origin gets dst's corner there.
SDL_Rect clipped_output(SDL_Renderer* renderer, const SDL_Surface* out, const SDL_Rect& dst,
                        SDL_Point* origin) {
    SDL_Rect vp;
    SDL_RenderGetViewport(renderer, &vp);
    *origin = SDL_Point{vp.x + dst.x, vp.y + dst.y};
    const SDL_Rect to = output_rect(renderer, &dst, out), area = drawable_area(renderer, out);
    SDL_Rect kept{0, 0, 0, 0};
    SDL_IntersectRect(&to, &area, &kept);
    return kept;
}

}  // namespace

SDL_Rect output_pixels(SDL_Renderer* renderer, const SDL_Rect& r) {
    SDL_Rect vp;
    float sx = 1, sy = 1;
    SDL_RenderGetViewport(renderer, &vp);
    SDL_RenderGetScale(renderer, &sx, &sy);
    const int x0 = static_cast<int>((vp.x + r.x) * sx), y0 = static_cast<int>((vp.y + r.y) * sy);
    const int x1 = static_cast<int>((vp.x + r.x + r.w) * sx);
    const int y1 = static_cast<int>((vp.y + r.y + r.h) * sy);
    return SDL_Rect{x0, y0, x1 - x0, y1 - y0};
}

void tint_rect(SDL_Renderer* renderer, const SDL_Rect* rect, SDL_Color c) {
    if (!renderer || c.a == 0) return;
    SDL_Surface* out = c.a < 255 ? software_output(renderer) : nullptr;
    if (!out) {
        // At full strength a plain fill: the pixels blending gives, without
        // SDL's blend of each one (31 ms for a fade's last frame at 2560 x
        // 1440).
        SDL_SetRenderDrawBlendMode(renderer, c.a == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
        SDL_SetRenderDrawColor(renderer, c.r, c.g, c.b, c.a);
        SDL_RenderFillRect(renderer, rect);
        SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
        return;
    }
    SDL_RenderFlush(renderer);  // what was drawn before lies under the colour
    // Clipped as the renderer clips a fill: the window, viewport and clip rectangle.
    const SDL_Rect want = output_rect(renderer, rect, out), area = drawable_area(renderer, out);
    SDL_Rect r{0, 0, 0, 0};
    if (!SDL_IntersectRect(&want, &area, &r)) return;
    Uint16 k = 0, add[3];
    tint_factors(c, c.a, &k, add);
    for (int y = r.y; y < r.y + r.h; ++y) {
        Uint32* px = reinterpret_cast<Uint32*>(static_cast<Uint8*>(out->pixels) +
                                               static_cast<size_t>(y) * out->pitch) + r.x;
        tint_row(px, r.w, k, add);
    }
}

void darken(SDL_Renderer* renderer, const SDL_Rect* rect, uint8_t alpha) {
    tint_rect(renderer, rect, SDL_Color{0, 0, 0, alpha});
}

RunPicture run_picture(const SDL_Surface* surface) {
    RunPicture pic;
    if (!surface || surface->format->BytesPerPixel != 4 || surface->w > 65535) return pic;
    pic.w = surface->w;
    pic.h = surface->h;
    pic.row_start.reserve(static_cast<size_t>(pic.h) + 1);
    for (int y = 0; y < pic.h; ++y) {
        pic.row_start.push_back(static_cast<uint32_t>(pic.runs.size()));
        const auto* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(surface->pixels) +
                                                          static_cast<size_t>(y) * surface->pitch);
        for (int x = 0; x < pic.w;) {
            int n = 1;
            while (x + n < pic.w && row[x + n] == row[x]) ++n;
            SDL_Color c;
            SDL_GetRGBA(row[x], surface->format, &c.r, &c.g, &c.b, &c.a);
            size_t colour = 0;
            while (colour < pic.colours.size() &&
                   std::memcmp(&pic.colours[colour], &c, sizeof c) != 0)
                ++colour;
            if (colour == pic.colours.size()) {
                if (colour == 255) return RunPicture{};  // not a picture of a few colours
                pic.colours.push_back(c);
            }
            if (c.a != 0)
                pic.runs.push_back(RunPicture::Run{static_cast<uint16_t>(x), static_cast<uint16_t>(n),
                                                   static_cast<uint8_t>(colour)});
            x += n;
        }
    }
    pic.row_start.push_back(static_cast<uint32_t>(pic.runs.size()));
    return pic;
}

bool blend_runs(SDL_Renderer* renderer, const SDL_Rect& rect, const RunPicture& pic,
                uint8_t alpha_mod) {
    SDL_Surface* out = renderer ? software_output(renderer) : nullptr;
    if (!out || pic.w <= 0) return false;
    // Its own pixels on the output: the picture must have been made at the
    // size it is drawn at (a rounding's pixel either way).
    SDL_Rect vp;
    SDL_RenderGetViewport(renderer, &vp);
    float sx = 1, sy = 1;
    SDL_RenderGetScale(renderer, &sx, &sy);
    const int x0 = static_cast<int>(std::lround((vp.x + rect.x) * sx));
    const int y0 = static_cast<int>(std::lround((vp.y + rect.y) * sy));
    const int w = static_cast<int>(std::lround(rect.w * sx)), h = static_cast<int>(std::lround(rect.h * sy));
    if (std::abs(w - pic.w) > 1 || std::abs(h - pic.h) > 1) return false;
    SDL_RenderFlush(renderer);  // what was drawn before lies under it
    struct Factors {
        Uint16 k, add[3];
    };
    std::vector<Factors> f(pic.colours.size());
    for (size_t i = 0; i < f.size(); ++i) {
        const SDL_Color& c = pic.colours[i];
        tint_factors(c, static_cast<uint8_t>((c.a * alpha_mod + 127) / 255), &f[i].k, f[i].add);
    }
    // Clipped as the renderer clips: the window, viewport and clip rectangle.
    const SDL_Rect area = drawable_area(renderer, out);
    const int left = std::max(x0, area.x), right = std::min({x0 + pic.w, x0 + w, area.x + area.w});
    const int rows = std::min({pic.h, h, area.y + area.h - y0});
    for (int j = std::max(0, area.y - y0); j < rows; ++j) {
        Uint32* line = reinterpret_cast<Uint32*>(static_cast<Uint8*>(out->pixels) +
                                                 static_cast<size_t>(y0 + j) * out->pitch);
        for (uint32_t r = pic.row_start[static_cast<size_t>(j)]; r < pic.row_start[static_cast<size_t>(j) + 1]; ++r) {
            const RunPicture::Run& run = pic.runs[r];
            const int a = std::max(x0 + run.x, left), b = std::min(x0 + run.x + run.n, right);
            if (a < b) tint_row(line + a, b - a, f[run.colour].k, f[run.colour].add);
        }
    }
    return true;
}

void copy_opaque(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect& src,
                 const SDL_Rect& dst) {
    SDL_Surface* out = software_output(renderer);
    Uint32 format = 0;
    int tw = 0, th = 0;
    SDL_BlendMode blend = SDL_BLENDMODE_BLEND;
    Uint8 r = 0, g = 0, b = 0, a = 0;
    float sx = 0, sy = 0;
    SDL_RenderGetScale(renderer, &sx, &sy);
    const bool direct = out && sx == 1 && sy == 1 && src.w == dst.w && src.h == dst.h &&
                        SDL_QueryTexture(texture, &format, nullptr, &tw, &th) == 0 &&
                        format == out->format->format && SDL_GetTextureBlendMode(texture, &blend) == 0 &&
                        blend == SDL_BLENDMODE_NONE && SDL_GetTextureColorMod(texture, &r, &g, &b) == 0 &&
                        (r & g & b) == 255 && SDL_GetTextureAlphaMod(texture, &a) == 0 && a == 255;
    void* pixels = nullptr;
    int pitch = 0;
    SDL_Rect whole{0, 0, tw, th}, part;
    if (!direct || !SDL_IntersectRect(&src, &whole, &part) || !SDL_RectEquals(&part, &src) ||
        SDL_LockTexture(texture, nullptr, &pixels, &pitch) != 0) {
        SDL_RenderCopy(renderer, texture, &src, &dst);
        return;
    }
    SDL_RenderFlush(renderer);  // what was queued before lies under it
    SDL_Point origin;
    const SDL_Rect to = clipped_output(renderer, out, dst, &origin);
    const int from_x = src.x + (to.x - origin.x), from_y = src.y + (to.y - origin.y);
    Uint8* into = static_cast<Uint8*>(out->pixels) + static_cast<size_t>(to.y) * out->pitch +
                  static_cast<size_t>(to.x) * 4;
    const Uint8* from = static_cast<const Uint8*>(pixels) + static_cast<size_t>(from_y) * pitch +
                        static_cast<size_t>(from_x) * 4;
    // Up to a 1280 x 720 window, the frame, the caches it is copied from
    // and the X server's copy of it fit the processor's caches together
    // (11 MB): there the copy stays in them. At 1920 x 1080 and beyond
    // they do not, and it is written straight to memory.
    const bool past_caches = static_cast<long>(out->w) * out->h >= 2'000'000;
    stream_rows(into, out->pitch, from, pitch, to.w * 4, to.h,
                past_caches ? widest_row_width() : RowWidth::Plain);
    SDL_UnlockTexture(texture);
}

bool blend_argb(SDL_Renderer* renderer, const SDL_Surface* src, const SDL_Rect& dst,
                uint8_t alpha_mod, bool black) {
    SDL_Surface* out = software_output(renderer);
    float sx = 0, sy = 0;
    SDL_RenderGetScale(renderer, &sx, &sy);
    if (!out || !src || sx != 1 || sy != 1 || src->format->format != SDL_PIXELFORMAT_ARGB8888 ||
        dst.w != src->w || dst.h != src->h)
        return false;
    SDL_RenderFlush(renderer);  // what was queued before lies under it
    SDL_Point origin;
    const SDL_Rect to = clipped_output(renderer, out, dst, &origin);
    const Uint16 mod = static_cast<Uint16>(alpha_mod + (alpha_mod >> 7));
    for (int y = 0; y < to.h; ++y) {
        const auto* from = reinterpret_cast<const Uint32*>(
                               static_cast<const Uint8*>(src->pixels) +
                               static_cast<size_t>(to.y - origin.y + y) * src->pitch) +
                           (to.x - origin.x);
        Uint32* into = reinterpret_cast<Uint32*>(static_cast<Uint8*>(out->pixels) +
                                                 static_cast<size_t>(to.y + y) * out->pitch) + to.x;
        blend_row(into, from, to.w, mod, black);
    }
    return true;
}

namespace {

// Where shapes may be drawn, in the window's pixels (the window, viewport
// and clip rectangle), and the renderer's coordinates to window pixels.
struct ShapeTarget {
    SDL_Surface* out = nullptr;
    SDL_Rect allowed{0, 0, 0, 0};
    float x0 = 0, y0 = 0, sx = 1, sy = 1;
    bool open(SDL_Renderer* renderer) {
        out = software_output(renderer);
        if (!out) return false;
        SDL_RenderFlush(renderer);  // what was drawn before lies under the shapes
        SDL_Rect vp;
        SDL_RenderGetViewport(renderer, &vp);
        SDL_RenderGetScale(renderer, &sx, &sy);
        x0 = vp.x * sx;
        y0 = vp.y * sy;
        allowed = drawable_area(renderer, out);
        return true;
    }
    // Pixels [x0, x1) of row y whose centres lie in [xl, xr), clipped.
    void span(int y, float xl, float xr, Uint16 k, const Uint16 add[3]) const {
        if (y < allowed.y || y >= allowed.y + allowed.h) return;
        const int a = std::max(allowed.x, static_cast<int>(std::ceil(xl - 0.5f)));
        const int b = std::min(allowed.x + allowed.w, static_cast<int>(std::ceil(xr - 0.5f)));
        if (a >= b) return;
        tint_row(reinterpret_cast<Uint32*>(static_cast<Uint8*>(out->pixels) +
                                           static_cast<size_t>(y) * out->pitch) + a,
                 b - a, k, add);
    }
    // Rows whose centres lie in [top, bottom), clipped.
    void rows(float top, float bottom, int* first, int* end) const {
        *first = std::max(allowed.y, static_cast<int>(std::ceil(top - 0.5f)));
        *end = std::min(allowed.y + allowed.h, static_cast<int>(std::ceil(bottom - 0.5f)));
    }
};

}  // namespace

bool fill_quads(SDL_Renderer* renderer, const ColourQuad* quads, size_t n) {
    ShapeTarget t;
    if (!renderer || !t.open(renderer)) return false;
    for (size_t q = 0; q < n; ++q) {
        const ColourQuad& quad = quads[q];
        if (quad.c.a == 0) continue;
        SDL_FPoint p[4];
        float top = 1e30f, bottom = -1e30f;
        for (int i = 0; i < 4; ++i) {
            p[i] = SDL_FPoint{t.x0 + quad.p[i].x * t.sx, t.y0 + quad.p[i].y * t.sy};
            top = std::min(top, p[i].y);
            bottom = std::max(bottom, p[i].y);
        }
        if (!std::isfinite(top) || !std::isfinite(bottom)) continue;
        Uint16 k = 0, add[3];
        tint_factors(quad.c, quad.c.a, &k, add);
        int first = 0, end = 0;
        t.rows(top, bottom, &first, &end);
        for (int y = first; y < end; ++y) {
            // Where the row's centre line crosses the edges: a convex shape
            // is crossed twice, at its left and its right.
            const float yc = y + 0.5f;
            float xl = 1e30f, xr = -1e30f;
            for (int i = 0; i < 4; ++i) {
                const SDL_FPoint& a = p[i];
                const SDL_FPoint& b = p[(i + 1) % 4];
                if ((a.y <= yc) == (b.y <= yc)) continue;
                const float x = a.x + (yc - a.y) * (b.x - a.x) / (b.y - a.y);
                xl = std::min(xl, x);
                xr = std::max(xr, x);
            }
            if (xl < xr) t.span(y, xl, xr, k, add);
        }
    }
    return true;
}

bool fill_disc(SDL_Renderer* renderer, float cx, float cy, float radius, SDL_Color c) {
    ShapeTarget t;
    if (!renderer || !t.open(renderer)) return false;
    if (c.a == 0 || !(radius > 0) || !std::isfinite(cx) || !std::isfinite(cy)) return true;
    const float x = t.x0 + cx * t.sx, y = t.y0 + cy * t.sy, r = radius * t.sx;
    Uint16 k = 0, add[3];
    tint_factors(c, c.a, &k, add);
    int first = 0, end = 0;
    t.rows(y - r, y + r, &first, &end);
    for (int row = first; row < end; ++row) {
        const float dy = row + 0.5f - y;
        const float half = std::sqrt(std::max(0.0f, r * r - dy * dy));
        t.span(row, x - half, x + half, k, add);
    }
    return true;
}
