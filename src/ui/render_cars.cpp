// Cars and skid marks, and a player's viewport of the track with both cars,
// the ghost and the skids in it.
#include "render.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <iterator>
#include <vector>

#include "assets.h"
#include "camera.h"
#include "display.h"
#include "track.h"
#include "turned_copy.h"
#include "view_cache.h"
#include "window_pixels.h"

SurfacePtr downscale_box(SDL_Surface* src, int w, int h) {
    if (!src || w < 1 || h < 1 || src->w < 1 || src->h < 1) return nullptr;
    // Another layout is read through its format a band of rows at a time,
    // the rows one target row covers: a converted copy of a whole track
    // picture would be 26 MB more. A palette or a colour key (which a
    // whole conversion turns into alpha) cannot be converted by rows.
    SurfacePtr whole;
    if (SDL_ISPIXELFORMAT_INDEXED(src->format->format) || SDL_HasColorKey(src)) {
        whole.reset(SDL_ConvertSurfaceFormat(src, SDL_PIXELFORMAT_RGBA32, 0));
        if (!whole) return nullptr;
        src = whole.get();
    }
    const bool direct = src->format->format == SDL_PIXELFORMAT_RGBA32;
    if (SDL_LockSurface(src) != 0) return nullptr;
    std::vector<uint8_t> band;
    const int band_pitch = src->w * 4;
    SurfacePtr dst = downscale_rows(
        src->w, src->h,
        [&](int first, int n, int* pitch) -> const uint8_t* {
            const uint8_t* rows =
                static_cast<const uint8_t*>(src->pixels) + static_cast<size_t>(first) * src->pitch;
            *pitch = src->pitch;
            if (direct) return rows;
            band.resize(static_cast<size_t>(n) * band_pitch);
            if (SDL_ConvertPixels(src->w, n, src->format->format, rows, src->pitch,
                                  SDL_PIXELFORMAT_RGBA32, band.data(), band_pitch) != 0)
                return nullptr;
            *pitch = band_pitch;
            return band.data();
        },
        w, h);
    SDL_UnlockSurface(src);
    return dst;
}

SurfacePtr downscale_rows(int src_w, int src_h, const RowBand& band, int w, int h) {
    if (w < 1 || h < 1 || src_w < 1 || src_h < 1) return nullptr;
    SurfacePtr dst(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32));
    if (!dst) return nullptr;
    const double sx = static_cast<double>(src_w) / w, sy = static_cast<double>(src_h) / h;

    // The footprint of one target column (or row) in source columns and their
    // overlap weights, shared by every pixel in that column.
    struct Span {
        int first = 0;
        std::vector<double> weight;
    };
    auto spans = [](int n, double step, int limit) {
        std::vector<Span> out(n);
        for (int i = 0; i < n; ++i) {
            double a = i * step, b = (i + 1) * step;
            int c0 = std::max(0, static_cast<int>(std::floor(a))),
                c1 = std::min(limit, static_cast<int>(std::ceil(b)));
            out[i].first = c0;
            for (int c = c0; c < c1; ++c)
                out[i].weight.push_back(std::min(b, static_cast<double>(c) + 1) -
                                        std::max(a, static_cast<double>(c)));
        }
        return out;
    };
    std::vector<Span> cols = spans(w, sx, src_w), rows = spans(h, sy, src_h);

    for (int j = 0; j < h; ++j) {
        uint8_t* out = static_cast<uint8_t*>(dst->pixels) + static_cast<size_t>(j) * dst->pitch;
        int pitch = 0;
        const int nrows = static_cast<int>(rows[j].weight.size());
        const uint8_t* first = nrows > 0 ? band(rows[j].first, nrows, &pitch) : nullptr;
        if (nrows > 0 && !first) return nullptr;
        for (int i = 0; i < w; ++i) {
            double W = 0, A = 0, R = 0, G = 0, B = 0;
            for (size_t rr = 0; rr < rows[j].weight.size(); ++rr) {
                const uint8_t* line = first + static_cast<size_t>(rr) * pitch;
                for (size_t cc = 0; cc < cols[i].weight.size(); ++cc) {
                    const uint8_t* px = line + static_cast<size_t>(cols[i].first + cc) * 4;
                    double a = rows[j].weight[rr] * cols[i].weight[cc];
                    double al = px[3] * a;
                    W += a;
                    A += al;
                    R += px[0] * al;
                    G += px[1] * al;
                    B += px[2] * al;
                }
            }
            uint8_t* o = out + static_cast<size_t>(i) * 4;
            if (A > 0) {
                // The sums carry rounding noise (an opaque block may come out
                // at 254.9999); the epsilon keeps truncation from losing a
                // whole step.
                auto clamp8 = [](double v) {
                    return static_cast<uint8_t>(std::clamp(v + 1e-6, 0.0, 255.0));
                };
                o[0] = clamp8(R / A);
                o[1] = clamp8(G / A);
                o[2] = clamp8(B / A);
                o[3] = clamp8(A / W);
            } else {
                o[0] = o[1] = o[2] = o[3] = 0;
            }
        }
    }
    return dst;
}

TexturePtr car_texture_from_surface(SDL_Renderer* renderer, SDL_Surface* surface) {
    if (!surface || surface->w <= 0 || surface->h <= 0) return nullptr;
    SurfacePtr converted;
    SDL_Surface* src = surface;
    if (surface->format->format != SDL_PIXELFORMAT_RGBA32) {
        converted.reset(SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_RGBA32, 0));
        if (!converted) return nullptr;
        src = converted.get();
    }
    int L = 44;
    int out_w = 0, out_h = 0, log_w = 0, log_h = 0;
    if (renderer && SDL_GetRendererOutputSize(renderer, &out_w, &out_h) == 0) {
        SDL_RenderGetLogicalSize(renderer, &log_w, &log_h);
        if (out_h > 0 && log_h > 0)
            L = std::max(32, static_cast<int>(std::lround(44.0 * out_h / log_h)));
    }
    const int sw = src->w, sh = src->h;
    int tw, th;
    bool unchanged;
    if (sw < sh) {
        th = std::min(L, sh);
        tw = std::max(1, static_cast<int>(std::lround(static_cast<double>(th) * sw / sh)));
        unchanged = tw == sw && sh <= L;
    } else {
        tw = std::min(L, sw);
        th = std::max(1, static_cast<int>(std::lround(static_cast<double>(tw) * sh / sw)));
        unchanged = sw <= L && th == sh;
    }
    TexturePtr tex;
    if (unchanged) {
        tex.reset(SDL_CreateTextureFromSurface(renderer, src));
    } else {
        SurfacePtr dst = downscale_box(src, tw, th);
        if (!dst) return nullptr;
        tex.reset(SDL_CreateTextureFromSurface(renderer, dst.get()));
    }
    if (!tex) return tex;
    SDL_SetTextureScaleMode(tex.get(), SDL_ScaleModeLinear);
    SDL_SetTextureBlendMode(tex.get(), SDL_BLENDMODE_BLEND);
    return tex;
}

TexturePtr load_car_texture(SDL_Renderer* renderer, const char* path) {
    SurfacePtr loaded(load_picture(path));
    if (!loaded) return nullptr;
    SurfacePtr rgba(SDL_ConvertSurfaceFormat(loaded.get(), SDL_PIXELFORMAT_RGBA32, 0));
    loaded.reset();
    if (!rgba) return nullptr;
    return car_texture_from_surface(renderer, rgba.get());
}

namespace {

uint8_t mul_alpha(uint8_t a, uint8_t alpha) { return static_cast<uint8_t>((a * alpha + 127) / 255); }

// Whether a car reaching `reach` pixels from (sx, sy) misses the drawing
// area. Such a car is invisible anyway, and SDL's software renderer
// overflows on a rectangle millions of pixels away.
bool car_out_of_sight(SDL_Renderer* renderer, float sx, float sy, double reach) {
    SDL_Rect vp{0, 0, 0, 0};
    SDL_RenderGetViewport(renderer, &vp);
    if (vp.w <= 0 || vp.h <= 0) return false;  // no size to judge by: draw
    // Drawing coordinates count from the viewport's corner.
    const double r = reach + 2;
    return !(sx > -r && sx < vp.w + r && sy > -r && sy < vp.h + r);
}

// The pixels of `sprite` as SDL holds them (ARGB8888), read back once
// through a render target and kept; null where they cannot be.
const SDL_Surface* sprite_pixels(SDL_Renderer* renderer, SpriteTurns& turns, SDL_Texture* sprite) {
    for (const SpriteTurns::Source& s : turns.sources)
        if (s.sprite == sprite && s.pixels) return s.pixels.get();
    int w = 0, h = 0;
    if (SDL_QueryTexture(sprite, nullptr, nullptr, &w, &h) != 0 || w < 1 || h < 1) return nullptr;
    TexturePtr target(SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h));
    SurfacePtr pixels(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888));
    if (!target || !pixels) return nullptr;
    SDL_BlendMode mode = SDL_BLENDMODE_BLEND;
    SDL_GetTextureBlendMode(sprite, &mode);
    Uint8 r = 0, g = 0, b = 0, a = 0;
    SDL_GetRenderDrawColor(renderer, &r, &g, &b, &a);
    if (SDL_SetRenderTarget(renderer, target.get()) != 0) return nullptr;
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 0);
    SDL_RenderClear(renderer);
    SDL_SetRenderDrawColor(renderer, r, g, b, a);
    SDL_SetTextureBlendMode(sprite, SDL_BLENDMODE_NONE);
    SDL_SetTextureColorMod(sprite, 255, 255, 255);
    SDL_SetTextureAlphaMod(sprite, 255);
    const bool ok = SDL_RenderCopy(renderer, sprite, nullptr, nullptr) == 0 &&
                    SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels->pixels,
                                         pixels->pitch) == 0;
    SDL_SetTextureBlendMode(sprite, mode);
    SDL_SetRenderTarget(renderer, nullptr);
    if (!ok) return nullptr;
    SpriteTurns::Source& slot = turns.sources[turns.next_source];
    turns.next_source = (turns.next_source + 1) % static_cast<int>(std::size(turns.sources));
    slot.sprite = sprite;
    slot.pixels = std::move(pixels);
    return slot.pixels.get();
}

// `sprite` turned by `deg` at w x h output pixels, from the cache or made
// into it; null where it cannot be (then the caller turns it as it draws).
// The sprite is turned about its centre into a square whose centre is the
// sprite's, on the processor (turn_into), unblended: the square then holds
// the pixels to blend onto the frame. Its texture, for drawing where they
// cannot be blended straight in, is filled from them when it is first drawn.
TurnedSprite* turned_sprite(SDL_Renderer* renderer, SpriteTurns& turns, SDL_Texture* sprite,
                                  int w, int h, double deg) {
    TurnedSprite* slot = nullptr;
    for (TurnedSprite& t : turns.slots) {
        if (t.tex && t.sprite == sprite && t.w == w && t.h == h && t.deg == deg) {
            t.used = ++turns.clock;
            return &t;
        }
        if (!slot || t.used < slot->used) slot = &t;
    }
    const SDL_Surface* source = sprite_pixels(renderer, turns, sprite);
    if (!source) return nullptr;
    const int side = static_cast<int>(std::ceil(std::hypot(w, h))) + 2;
    if (!slot->tex || slot->side != side || !slot->pixels) {
        slot->tex.reset(SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                          SDL_TEXTUREACCESS_STREAMING, side, side));
        slot->pixels.reset(SDL_CreateRGBSurfaceWithFormat(0, side, side, 32, SDL_PIXELFORMAT_ARGB8888));
        slot->side = side;
        if (!slot->tex || !slot->pixels) {
            slot->tex.reset();
            return nullptr;
        }
        SDL_SetTextureBlendMode(slot->tex.get(), SDL_BLENDMODE_BLEND);
    }
    slot->sprite = nullptr;  // until it holds the turned sprite
    // Centred where SDL's turned copy into the square put it: its corner
    // at a whole pixel, half the sprite on from there.
    const double cx = (side - w) / 2 + w * 0.5, cy = (side - h) / 2 + h * 0.5;
    slot->tex_current = false;
    if (!turn_into(source, w, h, deg * M_PI / 180.0, slot->pixels.get(), cx, cy)) return nullptr;
    slot->sprite = sprite;
    slot->w = w;
    slot->h = h;
    slot->deg = deg;
    slot->used = ++turns.clock;
    return slot;
}

}  // namespace

void draw_car_at(SDL_Renderer* renderer, float sx, float sy, double angle, SDL_Texture* tex,
                 SDL_Color body, SDL_Color stripe, uint8_t alpha, double zoom, SpriteTurns* turns) {
    // A ghost's heading comes straight from its trace file. A car with no
    // direction has no shape to draw, and the software renderer's rotated
    // copy crashes on a NaN or infinite angle.
    if (!std::isfinite(angle)) return;
    const double z = zoom;
    if (tex) {
        int tw = 0, th = 0;
        SDL_QueryTexture(tex, nullptr, nullptr, &tw, &th);
        const float scale = static_cast<float>(CAR_SPRITE_SCALE * z);
        const int w = std::max(1, static_cast<int>(std::lround(11 * scale)));
        const int h = tw > 0 ? static_cast<int>(std::lround(static_cast<double>(th) * w / tw))
                             : std::max(1, static_cast<int>(std::lround(22 * scale)));
        if (car_out_of_sight(renderer, sx, sy, std::max(w, h) + 2)) return;
        // A huge finite heading would overflow to an infinite rotation.
        const double a = std::fabs(angle) > 64 * M_PI ? std::remainder(angle, 2 * M_PI) : angle;
        const double deg = a * 180.0 / M_PI + 90.0;
        // Turned once, then copied twice in output pixels (no scaling on the
        // way), where the renderer draws on the processor into the window.
        float scale_x = 1, scale_y = 1;
        SDL_RenderGetScale(renderer, &scale_x, &scale_y);
        // Headings are kept to a quarter degree, a fifth of a pixel at the
        // nose of a car 100 pixels long: a car going straight, or the same
        // car in the other viewport, then finds its sprite turned already.
        TurnedSprite* turned =
            turns && is_software_renderer(renderer) && !SDL_GetRenderTarget(renderer)
                ? turned_sprite(renderer, *turns, tex,
                                std::max(1, static_cast<int>(std::lround(w * scale_x))),
                                std::max(1, static_cast<int>(std::lround(h * scale_y))),
                                std::round(deg * 4) / 4)
                : nullptr;
        if (turned) {
            // The texture, where the pixels cannot be blended straight in.
            auto texture = [turned]() -> SDL_Texture* {
                SDL_Texture* t = turned->tex.get();
                if (!turned->tex_current)
                    turned->tex_current = SDL_UpdateTexture(t, nullptr, turned->pixels->pixels,
                                                            turned->pixels->pitch) == 0;
                return t;
            };
            const float half = turned->side * 0.5f;
            const float cx = sx * scale_x, cy = sy * scale_y;
            SDL_RenderSetScale(renderer, 1, 1);
            const SDL_Rect shadow{static_cast<int>(std::lround(cx + scale_x - half)),
                                  static_cast<int>(std::lround(cy + 2 * scale_y - half)),
                                  turned->side, turned->side};
            const SDL_Rect car{static_cast<int>(std::lround(cx - half)),
                               static_cast<int>(std::lround(cy - half)), turned->side, turned->side};
            const uint8_t shade = static_cast<uint8_t>((alpha * 110 + 127) / 255);
            const SDL_Surface* px = turned->pixels.get();
            if (!blend_argb(renderer, px, shadow, shade, true)) {
                SDL_Texture* t = texture();
                SDL_SetTextureColorMod(t, 0, 0, 0);
                SDL_SetTextureAlphaMod(t, shade);
                SDL_RenderCopy(renderer, t, nullptr, &shadow);
                SDL_SetTextureColorMod(t, 255, 255, 255);
            }
            if (!blend_argb(renderer, px, car, alpha, false)) {
                SDL_Texture* t = texture();
                SDL_SetTextureAlphaMod(t, alpha);
                SDL_RenderCopy(renderer, t, nullptr, &car);
            }
            SDL_RenderSetScale(renderer, scale_x, scale_y);
            return;
        }
        SDL_FRect dst{sx - w * 0.5f, sy - h * 0.5f, float(w), float(h)};
        SDL_FRect shadow{dst.x + 1, dst.y + 2, dst.w, dst.h};
        SDL_SetTextureColorMod(tex, 0, 0, 0);
        SDL_SetTextureAlphaMod(tex, static_cast<uint8_t>((alpha * 110 + 127) / 255));
        SDL_RenderCopyExF(renderer, tex, nullptr, &shadow, deg, nullptr, SDL_FLIP_NONE);
        SDL_SetTextureColorMod(tex, 255, 255, 255);
        SDL_SetTextureAlphaMod(tex, alpha);
        SDL_RenderCopyExF(renderer, tex, nullptr, &dst, deg, nullptr, SDL_FLIP_NONE);
        SDL_SetTextureAlphaMod(tex, 255);
        return;
    }
    // No sprite: body, nose stripe and a darker cabin as three quadrilaterals.
    const double Lh = 13.2 * z, Wh = 6.6 * z;
    if (car_out_of_sight(renderer, sx, sy, Lh + Wh)) return;
    const double fx = std::cos(angle), fy = std::sin(angle);
    const double rx = -fy, ry = fx;
    struct Piece {
        double c[4][2];
        SDL_Color col;
    };
    const SDL_Color body_c{body.r, body.g, body.b, mul_alpha(body.a, alpha)};
    const SDL_Color stripe_c{stripe.r, stripe.g, stripe.b, mul_alpha(stripe.a, alpha)};
    const SDL_Color cabin_c{uint8_t(body.r / 2), uint8_t(body.g / 2), uint8_t(body.b / 2),
                            body_c.a};
    const Piece pieces[3] = {
        {{{-Lh, -Wh}, {Lh, -Wh}, {Lh, Wh}, {-Lh, Wh}}, body_c},
        {{{0.2 * Lh, -Wh}, {Lh, -0.6 * Wh}, {Lh, 0.6 * Wh}, {0.2 * Lh, Wh}}, stripe_c},
        {{{-0.4 * Lh, -0.55 * Wh}, {0.1 * Lh, -0.55 * Wh}, {0.1 * Lh, 0.55 * Wh},
          {-0.4 * Lh, 0.55 * Wh}},
         cabin_c},
    };
    SDL_Vertex verts[12];
    int idx[18];
    for (int p = 0; p < 3; ++p) {
        for (int k = 0; k < 4; ++k) {
            const double a = pieces[p].c[k][0], b = pieces[p].c[k][1];
            verts[p * 4 + k] = SDL_Vertex{
                {static_cast<float>(sx + a * fx + b * rx), static_cast<float>(sy + a * fy + b * ry)},
                pieces[p].col,
                {0, 0}};
        }
        const int base = p * 4;
        const int tri[6] = {0, 1, 2, 0, 2, 3};
        for (int k = 0; k < 6; ++k) idx[p * 6 + k] = base + tri[k];
    }
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    SDL_RenderGeometry(renderer, nullptr, verts, 12, idx, 18);
}

uint8_t skid_alpha(uint32_t age_ms) {
    return age_ms < SKID_LIFE_MS ? static_cast<uint8_t>(230 - (age_ms * 230) / SKID_LIFE_MS) : 0;
}

namespace {

// The bounds of a trail's points in blocks of `block`, cells.
struct TrailBlock {
    double x0, x1, y0, y1;
};

// The blocks of `trail`, worked out once for all the viewports that draw it
// in a frame: the trail is thousands of points scattered over the deque's
// pieces, and reading them is most of what drawing it costs. Points never
// change once laid, so a trail of the same length with the same first and
// last point is the same trail.
const std::vector<TrailBlock>& trail_blocks(const std::deque<SkidPoint>& trail, size_t block) {
    struct Kept {
        const std::deque<SkidPoint>* trail = nullptr;
        size_t n = 0;
        SkidPoint first, last;
        std::vector<TrailBlock> blocks;
    };
    static thread_local Kept kept[2];
    static thread_local int next = 0;
    auto same = [](const SkidPoint& a, const SkidPoint& b) {
        return a.x == b.x && a.y == b.y && a.t_ms == b.t_ms;
    };
    for (const Kept& k : kept)
        if (k.trail == &trail && k.n == trail.size() && same(k.first, trail.front()) &&
            same(k.last, trail.back()))
            return k.blocks;
    Kept& k = kept[next];
    next = 1 - next;
    k.trail = &trail;
    k.n = trail.size();
    k.first = trail.front();
    k.last = trail.back();
    k.blocks.clear();
    size_t i = 0;
    for (const SkidPoint& P : trail) {
        if (i++ % block == 0) {
            k.blocks.push_back({P.x, P.x, P.y, P.y});
            continue;
        }
        TrailBlock& b = k.blocks.back();
        b.x0 = std::min(b.x0, P.x);
        b.x1 = std::max(b.x1, P.x);
        b.y0 = std::min(b.y0, P.y);
        b.y1 = std::max(b.y1, P.y);
    }
    return k.blocks;
}

}  // namespace

void draw_skids(SDL_Renderer* renderer, const PlayerView& owner, int scroll_x, int scroll_y,
                uint32_t now_ms, const SDL_Rect& clip, double zoom) {
    if (owner.skids.empty()) return;
    // Per-point screen data shared by both wheels, and the geometry buffers:
    // all reused between frames so a full trail costs no allocation per frame.
    struct Mark {
        double x, y;    // car centre on screen
        double ux, uy;  // offset from the centre to the right wheel
        uint8_t alpha;
        bool joined;    // joined to the previous point (no gap)
        uint8_t out;    // where it lies outside the viewport, with both wheels (outcode bits)
    };
    static thread_local std::vector<Mark> marks;
    static thread_local std::vector<ColourQuad> quads;
    static thread_local std::vector<SDL_Vertex> verts;
    static thread_local std::vector<int> idx;
    const size_t n = owner.skids.size();
    marks.resize(n);
    quads.clear();

    const double z = zoom;
    const double s = PIXELS_PER_CELL * z;
    const double o = 4.455 * CAR_SPRITE_SCALE * z;
    const double hw = std::max(0.5, CAR_SPRITE_SCALE * z * 2.2 * 0.5);
    const double ox = clip.x - scroll_x, oy = clip.y - scroll_y;
    // Both wheels of a point outside this box lie outside the viewport.
    const double reach = o + hw + 1;
    const double out_x0 = clip.x - reach, out_x1 = clip.x + clip.w + reach;
    const double out_y0 = clip.y - reach, out_y1 = clip.y + clip.h + reach;
    // Both wheels of a point never drawn here: a piece with an end like that
    // is passed over (it shares the bit with itself).
    constexpr uint8_t NOT_HERE = 0x10;
    auto mark = [&](size_t k) {
        const SkidPoint& P = owner.skids[k];
        Mark& m = marks[k];
        m.x = P.x * s + ox;
        m.y = P.y * s + oy;
        m.ux = o * P.wheel_x;
        m.uy = o * P.wheel_y;
        m.alpha = skid_alpha(now_ms - P.t_ms);
        m.joined = false;
        m.out = static_cast<uint8_t>((m.x < out_x0) | (m.x > out_x1) << 1 | (m.y < out_y0) << 2 |
                                     (m.y > out_y1) << 3);
        if (k > 0) {
            const SkidPoint& prev = owner.skids[k - 1];
            const double dx = P.x - prev.x, dy = P.y - prev.y;
            m.joined = dx * dx + dy * dy <= 0.36;  // further apart: a gap between segments
        }
    };
    // The trail in blocks of points: a block whose bounds lie outside the
    // viewport is not worked out point by point (most of a trail at speed
    // lies behind the view). A block shown also works out the first point
    // of the next, which its last piece ends at.
    constexpr size_t BLOCK = 32;
    const std::vector<TrailBlock>& blocks = trail_blocks(owner.skids, BLOCK);
    bool last_shown = false;
    for (size_t b = 0; b < n; b += BLOCK) {
        const size_t e = std::min(n, b + BLOCK);
        const TrailBlock& box = blocks[b / BLOCK];
        const double x0 = box.x0, x1 = box.x1, y0 = box.y0, y1 = box.y1;
        const bool shown = x1 * s + ox >= out_x0 && x0 * s + ox <= out_x1 && y1 * s + oy >= out_y0 &&
                           y0 * s + oy <= out_y1;
        if (shown) {
            for (size_t k = last_shown ? b + 1 : b; k < std::min(n, e + 1); ++k) mark(k);
        } else {
            for (size_t k = last_shown ? b + 1 : b; k < e; ++k) marks[k].out = NOT_HERE;
        }
        last_shown = shown;
    }

    const double cull_x0 = clip.x - hw, cull_x1 = clip.x + clip.w + hw;
    const double cull_y0 = clip.y - hw, cull_y1 = clip.y + clip.h + hw;
    auto add_quad = [&](double px, double py, uint8_t pa, double qx, double qy, uint8_t qa) {
        const double lx = qx - px, ly = qy - py;
        const double len = std::sqrt(lx * lx + ly * ly);
        if (len < 1e-6) return;
        if (std::max(px, qx) < cull_x0 || std::min(px, qx) > cull_x1 ||
            std::max(py, qy) < cull_y0 || std::min(py, qy) > cull_y1)
            return;  // wholly outside the viewport
        const double nx = -ly / len * hw, ny = lx / len * hw;
        // One alpha for the whole quad, the mean of its ends': the software
        // renderer fills a triangle of one colour span by span, but blends
        // every pixel's own colour when its corners differ. Runs differ by a
        // few alpha steps at most, which the eye does not tell apart.
        const SDL_Color c{25, 25, 25, static_cast<uint8_t>((pa + qa + 1) / 2)};
        quads.push_back({{{float(px + nx), float(py + ny)},
                          {float(px - nx), float(py - ny)},
                          {float(qx - nx), float(qy - ny)},
                          {float(qx + nx), float(qy + ny)}},
                         c});
    };
    // Marks lie 0.15 cells apart, a fraction of a pixel on a large track, so
    // runs of consecutive pieces are joined into one quad while that cannot
    // be seen: every wheel point of the run lies inside the ellipse with foci
    // at the run's ends and major axis the run's path length S, so none is
    // further than sqrt(S^2 - C^2) / 2 from the chord C; runs stay within a
    // quarter pixel of the path, and within a few alpha steps so the fade
    // keeps its shape. This spares the renderer thousands of tiny triangles.
    constexpr double TOL_PX = 0.25;
    constexpr int MAX_ALPHA_STEP = 12;
    auto dist = [](double ax, double ay, double bx, double by) {
        return std::sqrt((bx - ax) * (bx - ax) + (by - ay) * (by - ay));
    };
    for (int side = -1; side <= 1; side += 2) {
        size_t i = 0;
        while (i + 1 < n) {
            // A piece with both ends beyond the same edge, or faded out,
            // draws nothing; nor does one with an end not worked out.
            if (((marks[i].out | marks[i + 1].out) & NOT_HERE) || !marks[i + 1].joined ||
                (marks[i].out & marks[i + 1].out) != 0 ||
                (marks[i].alpha == 0 && marks[i + 1].alpha == 0)) {
                ++i;
                continue;
            }
            const Mark& P = marks[i];
            const double px = P.x + side * P.ux, py = P.y + side * P.uy;
            const Mark& Q = marks[i + 1];
            double qx = Q.x + side * Q.ux, qy = Q.y + side * Q.uy;
            uint8_t qa = Q.alpha;
            double path = dist(px, py, qx, qy);
            size_t j = i + 1;
            while (j + 1 < n && !(marks[j + 1].out & NOT_HERE) && marks[j + 1].joined) {
                const Mark& R = marks[j + 1];
                const double rx = R.x + side * R.ux, ry = R.y + side * R.uy;
                const double path2 = path + dist(qx, qy, rx, ry);
                const double chord2 = dist(px, py, rx, ry);
                if (path2 * path2 - chord2 * chord2 > 4 * TOL_PX * TOL_PX ||
                    std::abs(int(R.alpha) - int(P.alpha)) > MAX_ALPHA_STEP)
                    break;
                qx = rx;
                qy = ry;
                qa = R.alpha;
                path = path2;
                ++j;
            }
            add_quad(px, py, P.alpha, qx, qy, qa);
            i = j;
        }
    }
    if (quads.empty()) return;
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    SDL_RenderSetClipRect(renderer, &clip);
    if (!fill_quads(renderer, quads.data(), quads.size())) {
        verts.clear();
        idx.clear();
        for (const ColourQuad& q : quads) {
            const int base = static_cast<int>(verts.size());
            for (const SDL_FPoint& p : q.p) verts.push_back({p, q.c, {0, 0}});
            const int tri[6] = {0, 1, 2, 0, 2, 3};
            for (int t : tri) idx.push_back(base + t);
        }
        SDL_RenderGeometry(renderer, nullptr, verts.data(), static_cast<int>(verts.size()),
                           idx.data(), static_cast<int>(idx.size()));
    }
    SDL_RenderSetClipRect(renderer, nullptr);
}

namespace {

struct ViewAxis {
    int dst = 0, dst_len = 0;  // destination on screen
    int src = 0, src_len = 0;  // source in the picture
    int origin = 0;            // screen position of world coordinate 0
    int scroll = 0;
    bool whole_src = false;
};

ViewAxis view_axis(double centre, double s, int world, int rect_pos, int rect_len, int pic_len) {
    ViewAxis a;
    if (world > rect_len) {
        a.scroll = static_cast<int>(centre * s) - rect_len / 2;
        a.scroll = std::min(std::max(a.scroll, 0), world - rect_len);
        a.dst = rect_pos;
        a.dst_len = rect_len;
        a.src = static_cast<int>(static_cast<double>(a.scroll) * pic_len / world);
        a.src_len = static_cast<int>(static_cast<double>(rect_len) * pic_len / world);
        a.origin = rect_pos - a.scroll;
    } else {
        a.dst = rect_pos + ((rect_len - world) >> 1);
        a.dst_len = world;
        a.src = 0;
        a.src_len = pic_len;
        a.origin = a.dst;
        a.scroll = 0;
    }
    return a;
}

// The same axis in output pixels, where the viewport's cache draws it: the
// placement SDL gives the logical rectangles (corner truncated, length
// rounded up, in float as SDL works it), and the world picture's pixel under
// the first one as the copy from a whole world picture would take it.
CacheAxis output_axis(const ViewAxis& a, int world, int rect_pos, int rect_len, float scale) {
    CacheAxis c;
    c.world = std::max(1, static_cast<int>(std::lround(world * static_cast<double>(scale))));
    if (world > rect_len) {
        c.screen = static_cast<int>(static_cast<float>(rect_pos) * scale);
        c.len = static_cast<int>(std::ceil(static_cast<float>(rect_len) * scale));
        c.first = static_cast<int>(static_cast<double>(a.scroll) * c.world / world);
    } else {
        c.screen = static_cast<int>(static_cast<float>(a.dst) * scale);
        c.len = static_cast<int>(std::ceil(static_cast<float>(world) * scale));
        c.first = 0;
    }
    c.len = std::min(c.len, c.world);
    c.first = std::clamp(c.first, 0, c.world - c.len);
    return c;
}

}  // namespace

namespace {

// Where render_viewport puts the world for this view: its scale, the
// world's size in logical pixels and each axis' placement, with the picture
// copied from at pic_w x pic_h pixels (0: the world's own size).
struct Placement {
    double s = 1;
    int W = 1, H = 1;
    ViewAxis ax, ay;
};

Placement place_world(const Track& track, const PlayerView& view, const PlayerLook& look,
                      const CarState& car, int pic_w = 0, int pic_h = 0) {
    const SDL_Rect& r = look.rect;
    Placement p;
    p.s = view_scale(view);
    p.W = std::max(1, static_cast<int>(std::lround(track.width * p.s)));
    p.H = std::max(1, static_cast<int>(std::lround(track.height * p.s)));
    p.ax = view_axis(view.cam_valid ? view.cam_x : car.x, p.s, p.W, r.x, r.w,
                     pic_w > 0 ? pic_w : p.W);
    p.ay = view_axis(view.cam_valid ? view.cam_y : car.y, p.s, p.H, r.y, r.h,
                     pic_h > 0 ? pic_h : p.H);
    return p;
}

}  // namespace

void viewport_picture_axes(SDL_Renderer* renderer, const Track& track, const PlayerView& view,
                           const PlayerLook& look, const CarState& car, CacheAxis* x,
                           CacheAxis* y) {
    const SDL_Rect& r = look.rect;
    const Placement p = place_world(track, view, look, car);
    float sx = 1, sy = 1;
    if (renderer) SDL_RenderGetScale(renderer, &sx, &sy);
    if (!(sx > 0) || !(sy > 0)) sx = sy = 1;
    *x = output_axis(p.ax, p.W, r.x, r.w, sx);
    *y = output_axis(p.ay, p.H, r.y, r.h, sy);
    // Where the speed zoom is going, in the same pixels.
    const double gs = view_goal_scale(view);
    auto goal = [&](int cells, float scale) {
        const long logical = std::max(1L, std::lround(cells * gs));
        return std::max(1, static_cast<int>(std::lround(logical * static_cast<double>(scale))));
    };
    x->goal = gs == p.s ? x->world : goal(track.width, sx);
    y->goal = gs == p.s ? y->world : goal(track.height, sy);
}

void viewport_screen_point(const Track& track, const PlayerView& view, const PlayerLook& look,
                           const CarState& car, double x, double y, float* sx, float* sy) {
    // The same placement as render_viewport's; the picture's size only
    // chooses the part of it copied, not where the world lies.
    const Placement p = place_world(track, view, look, car);
    *sx = static_cast<float>(p.ax.origin + x * p.s);
    *sy = static_cast<float>(p.ay.origin + y * p.s);
}

void render_viewport(SDL_Renderer* renderer, SDL_Texture* picture, int picture_w, int picture_h,
                     const Track& track, const PlayerView& view, const PlayerLook& look,
                     const CarState& car, const PlayerView& other_view,
                     const PlayerLook& other_look, const CarState& other_car,
                     const CarState* ghost, ViewCache* cache) {
    const SDL_Rect& r = look.rect;
    const double z = view_zoom(view);
    const Placement p = place_world(track, view, look, car, picture_w, picture_h);
    const double s = p.s;
    const ViewAxis& ax = p.ax;
    const ViewAxis& ay = p.ay;
    const SDL_Rect dst{ax.dst, ay.dst, ax.dst_len, ay.dst_len};
    if (!SDL_RectEquals(&dst, &r)) {
        SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderFillRect(renderer, &r);
    }
    if (cache) {
        CacheAxis px, py;
        viewport_picture_axes(renderer, track, view, look, car, &px, &py);
        cache->draw(renderer, px, py, picture, picture_w, picture_h);
    } else if (picture) {
        const SDL_Rect src{ax.src, ay.src, ax.src_len, ay.src_len};
        SDL_RenderCopy(renderer, picture, &src, &dst);
    }

    const uint32_t now = SDL_GetTicks();
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    const int skid_sx = ax.scroll - (ax.dst - r.x), skid_sy = ay.scroll - (ay.dst - r.y);
    draw_skids(renderer, view, skid_sx, skid_sy, now, r, z);
    if (other_look.rect.w > 0) draw_skids(renderer, other_view, skid_sx, skid_sy, now, r, z);

    SDL_RenderSetClipRect(renderer, &r);
    // Clamped before the cast: a position beyond float's range has no
    // float, and anything this far out is off screen anyway (see draw_car_at).
    auto on_screen = [](double v) { return static_cast<float>(std::clamp(v, -1e7, 1e7)); };
    auto screen_x = [&](double x) { return on_screen(ax.origin + x * s); };
    auto screen_y = [&](double y) { return on_screen(ay.origin + y * s); };
    // The ghost goes under both cars: it is no obstacle, and a car driving
    // through it stays in plain view.
    if (ghost) {
        SDL_Texture* gt = fancy_ghost && look.ghost_tex ? look.ghost_tex.get()
                          : look.ghost_pale_tex        ? look.ghost_pale_tex.get()
                                                       : look.car_tex.get();
        draw_car_at(renderer, screen_x(ghost->x), screen_y(ghost->y), ghost->heading, gt,
                    look.body_color, look.stripe_color, 128, z, &look.turns);
    }
    if (other_look.rect.w > 0)
        draw_car_at(renderer, screen_x(other_car.x), screen_y(other_car.y), other_car.heading,
                    other_look.car_tex.get(), other_look.body_color, other_look.stripe_color,
                    other_view.car_alpha, z, &other_look.turns);
    draw_car_at(renderer, screen_x(car.x), screen_y(car.y), car.heading, look.car_tex.get(),
                look.body_color, look.stripe_color, view.car_alpha, z, &look.turns);
    SDL_RenderSetClipRect(renderer, nullptr);
}
