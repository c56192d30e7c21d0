#include "render.h"

#include <SDL_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "assets.h"
#include "display.h"
#include "track.h"

int ZOOM_LEVEL = 0;
bool smooth_camera = false;
bool fancy_ghost = false;

namespace {

struct FontSpec {
    TTF_Font* Fonts::*field;
    const char* file;
    int points;  // at display scale 1
};
const char* const MONTSERRAT_BLACK = "art/fonts/Montserrat-Black.otf";
const char* const MONO_BOLD = "art/fonts/LiberationMono-Bold.ttf";
const FontSpec RACE_FONTS[] = {
    {&Fonts::montserrat_13, MONTSERRAT_BLACK, 13}, {&Fonts::mono_14, MONO_BOLD, 14},
    {&Fonts::mono_20, MONO_BOLD, 20},              {&Fonts::mono_90, MONO_BOLD, 90},
    {&Fonts::montserrat_40, MONTSERRAT_BLACK, 40},
    {&Fonts::brush_34, "art/fonts/RocketBrush-DYwyW.otf", 34},
    {&Fonts::montserrat_96, MONTSERRAT_BLACK, 96}, {&Fonts::montserrat_200, MONTSERRAT_BLACK, 200},
};

int font_points(double scale, int nominal) {
    const double s = scale > 0 ? scale : 1.0;
    const int p = static_cast<int>(std::round(s * nominal));
    return p < 6 ? 6 : p;
}

}  // namespace

bool open_race_fonts(Fonts& fonts, double scale, const char** failed) {
    Fonts fresh;  // closes whatever it holds when it goes
    for (const FontSpec& f : RACE_FONTS) {
        fresh.*f.field = open_font_file(f.file, font_points(scale, f.points));
        if (!(fresh.*f.field)) {
            if (failed) *failed = f.file;
            return false;
        }
    }
    for (const FontSpec& f : RACE_FONTS) std::swap(fonts.*f.field, fresh.*f.field);
    fonts.scale = scale;
    return true;
}

double output_scale(SDL_Renderer* renderer) {
    int ow = 0, oh = 0;
    if (!renderer || SDL_GetRendererOutputSize(renderer, &ow, &oh) != 0 || oh < 1) return 0;
    return oh / 720.0;
}

bool refresh_race_fonts(Fonts& fonts, SDL_Renderer* renderer) {
    const double s = output_scale(renderer);
    if (s <= 0 || std::fabs(s - fonts.scale) < 1e-9) return false;
    if (!open_race_fonts(fonts, s, nullptr)) return false;
    // Texts made with the old fonts are of the old size.
    if (fonts.text_cache) fonts.text_cache->clear();
    return true;
}

TextCache::Entry* TextCache::find(const std::string& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    it->second.used = frame_;
    return &it->second;
}

TextCache::Entry& TextCache::insert(const std::string& key, Entry e) {
    // A screen that never ends its frames (or draws hundreds of strings)
    // still keeps the cache bounded.
    constexpr size_t MAX_ENTRIES = 512;
    if (entries_.size() >= MAX_ENTRIES) entries_.clear();
    e.used = frame_;
    Entry& slot = entries_[key];
    slot = std::move(e);
    return slot;
}

void TextCache::end_frame() {
    // A running clock makes a new string every frame; what was not drawn in
    // the last few frames is unlikely to come back soon.
    constexpr uint64_t KEEP_FRAMES = 3;
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (frame_ - it->second.used >= KEEP_FRAMES)
            it = entries_.erase(it);
        else
            ++it;
    }
    ++frame_;
}

Fonts::~Fonts() {
    text_cache.reset();
    TTF_Font* fields[] = {montserrat_200, montserrat_96, brush_34, montserrat_40,
                          mono_90,        mono_20,       mono_14,  montserrat_13};
    for (TTF_Font* f : fields)
        if (f) TTF_CloseFont(f);
}

// ---------------------------------------------------------------------------
// Track raster and camera

namespace {

SDL_Color cell_color(char c) {
    switch (c) {
    case 'g': return {30, 100, 40, 255};
    case '.':
    case '*': return {60, 60, 64, 255};
    case '!': return {240, 240, 240, 255};
    case 'r': return {200, 40, 40, 255};
    case 'w': return {230, 230, 230, 255};
    case 'b': return {170, 170, 210, 255};
    default: return {255, 0, 255, 255};
    }
}

// Cells outside the grid (or beyond a short cell vector) read as grass.
char cell_or_grass(const Track& t, int x, int y) {
    if (!t.inside(x, y)) return 'g';
    const size_t i = static_cast<size_t>(y) * t.width + x;
    return i < t.cells.size() ? t.cells[i] : 'g';
}

}  // namespace

void max_texture_size(SDL_Renderer* renderer, int* max_w, int* max_h) {
    *max_w = *max_h = 4096;
    SDL_RendererInfo info;
    if (renderer && SDL_GetRendererInfo(renderer, &info) == 0) {
        if (info.max_texture_width >= 1) *max_w = info.max_texture_width;
        if (info.max_texture_height >= 1) *max_h = info.max_texture_height;
    }
}

int pixels_per_cell_for(const Track& track, SDL_Renderer* renderer) {
    int max_w = 0, max_h = 0;
    max_texture_size(renderer, &max_w, &max_h);
    return pixels_per_cell_within(track, max_w, max_h);
}

int pixels_per_cell_within(const Track& track, int max_w, int max_h) {
    const int fit = std::min(std::max(max_w / std::max(track.width, 1), 1),
                             std::max(max_h / std::max(track.height, 1), 1));
    const int cap = std::min(track.width, track.height) <= 320 ? 18 : 2;
    return std::min(cap, fit);
}

SurfacePtr build_track_raster(const Track& track, int ppc) {
    ppc = std::max(ppc, 1);
    const int w = track.width * ppc, h = track.height * ppc;
    if (w < 1 || h < 1) return nullptr;
    SurfacePtr out(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888));
    if (!out) return nullptr;
    auto pixel = [&](SDL_Color c) { return SDL_MapRGBA(out->format, c.r, c.g, c.b, 255); };
    uint32_t cell_pixel[256];
    for (int c = 0; c < 256; ++c) cell_pixel[c] = pixel(cell_color(static_cast<char>(c)));
    auto row_at = [&](int y) {
        return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(out->pixels) +
                                           static_cast<size_t>(y) * out->pitch);
    };
    // One row of pixels per row of cells, copied down the cell's height.
    for (int y = 0; y < track.height; ++y) {
        uint32_t* first = row_at(y * ppc);
        for (int x = 0; x < track.width; ++x)
            std::fill_n(first + static_cast<size_t>(x) * ppc, ppc,
                        cell_pixel[static_cast<uint8_t>(cell_or_grass(track, x, y))]);
        for (int k = 1; k < ppc; ++k)
            std::memcpy(row_at(y * ppc + k), first, static_cast<size_t>(w) * 4);
    }
    // Chequered goal line: dark squares where the square's column and row
    // parities agree, so every goal cell starts dark at its top-left corner.
    // When q does not divide the cell the last squares spill into the next cell.
    const int q = ppc < 6 ? 1 : ppc / 3;
    const uint32_t dark = pixel(SDL_Color{20, 20, 20, 255});
    for (int row = track.goal_min_y; row <= track.goal_max_y; ++row) {
        for (int col = track.goal_min_x; col <= track.goal_max_x; ++col) {
            if (cell_or_grass(track, col, row) != '!') continue;
            for (int dy = 0; dy < ppc; dy += q) {
                for (int dx = 0; dx < ppc; dx += q) {
                    if (((dx / q) & 1) != ((dy / q) & 1)) continue;
                    const int x0 = col * ppc + dx, y0 = row * ppc + dy;
                    for (int yy = y0; yy < std::min(y0 + q, h); ++yy)
                        std::fill(row_at(yy) + x0, row_at(yy) + std::min(x0 + q, w), dark);
                }
            }
        }
    }
    return out;
}

TexturePtr track_texture_from_raster(SDL_Renderer* renderer, SDL_Surface* raster) {
    if (!raster) return nullptr;
    TexturePtr tex(SDL_CreateTexture(renderer,
                                     opaque_texture_format(renderer, SDL_PIXELFORMAT_ARGB8888),
                                     SDL_TEXTUREACCESS_TARGET, raster->w, raster->h));
    if (!tex) {
        SDL_Log("CreateTexture %dx%d failed: %s", raster->w, raster->h, SDL_GetError());
        return tex;
    }
    if (SDL_UpdateTexture(tex.get(), nullptr, raster->pixels, raster->pitch) != 0) return nullptr;
    SDL_SetTextureScaleMode(tex.get(), SDL_ScaleModeLinear);
    // The raster is opaque: copying it without blending looks the same and
    // saves a per-pixel blend of the whole viewport every frame.
    SDL_SetTextureBlendMode(tex.get(), SDL_BLENDMODE_NONE);
    return tex;
}

TexturePtr render_build_track_texture(SDL_Renderer* renderer, const Track& track, int* out_w,
                                      int* out_h) {
    const int ppc = std::max(PIXELS_PER_CELL, 1);
    if (out_w) *out_w = track.width * ppc;
    if (out_h) *out_h = track.height * ppc;
    SurfacePtr raster = build_track_raster(track, ppc);
    if (!raster) {
        SDL_Log("CreateTexture %dx%d failed: %s", track.width * ppc, track.height * ppc,
                SDL_GetError());
        return nullptr;
    }
    return track_texture_from_raster(renderer, raster.get());
}

double zoom_factor() { return std::pow(2.0, ZOOM_LEVEL * 0.25); }

namespace {

struct CamAxis {
    double lo, hi, target;
};

// A track no larger than the view stays centred; otherwise the camera keeps
// half a view away from the track's edges.
CamAxis camera_axis(double car, double track_extent, double view_extent) {
    if (view_extent >= track_extent) {
        const double c = track_extent * 0.5;
        return {c, c, c};
    }
    const double lo = view_extent * 0.5, hi = track_extent - view_extent * 0.5;
    return {lo, hi, std::min(std::max(car, lo), hi)};
}

// Critically damped spring (841 s^-2, 58 s^-1), with a braking limit so the
// camera never runs into a track edge faster than it could stop at 80 cells/s^2.
void spring_axis(double& p, double& v, const CamAxis& a, double dt) {
    v += dt * (-841.0 * (p - a.target) - 58.0 * v);
    if (v > 0.0001) {
        const double d = a.hi - p;
        if (d <= 0) {
            v = 0;
            p = std::min(std::max(p, a.lo), a.hi);
            return;
        }
        v = std::min(v, std::sqrt(160.0 * d));
    } else if (v < -0.0001) {
        const double d = p - a.lo;
        if (d <= 0) {
            v = 0;
            p = std::min(std::max(p, a.lo), a.hi);
            return;
        }
        v = std::max(v, -std::sqrt(160.0 * d));
    }
    p += v * dt;
    if (p > a.hi) {
        p = a.hi;
        if (v > 0) v = 0;
    } else if (p < a.lo) {
        p = a.lo;
        if (v < 0) v = 0;
    }
}

}  // namespace

void update_camera(PlayerView& view, const CarState& car, const Track& track, double dt,
                   double view_w, double view_h) {
    const CamAxis ax = camera_axis(car.x, track.width, view_w);
    const CamAxis ay = camera_axis(car.y, track.height, view_h);
    if (!view.cam_valid) {
        view.cam_x = ax.target;
        view.cam_y = ay.target;
        view.cam_vx = view.cam_vy = 0;
        view.cam_valid = true;
        return;
    }
    dt = std::min(dt, 1.0 / 30.0);
    if (!(dt > 0)) return;
    if (!smooth_camera) {
        view.cam_x = ax.target;
        view.cam_y = ay.target;
        view.cam_vx = view.cam_vy = 0;
        return;
    }
    spring_axis(view.cam_x, view.cam_vx, ax, dt);
    spring_axis(view.cam_y, view.cam_vy, ay, dt);
}

// ---------------------------------------------------------------------------
// Cars, skid marks and the viewport

SurfacePtr downscale_box(SDL_Surface* src, int w, int h) {
    if (!src || w < 1 || h < 1 || src->w < 1 || src->h < 1) return nullptr;
    SurfacePtr conv(SDL_ConvertSurfaceFormat(src, SDL_PIXELFORMAT_RGBA32, 0));
    if (!conv) return nullptr;
    SurfacePtr dst(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32));
    if (!dst) return nullptr;
    const double sx = static_cast<double>(conv->w) / w, sy = static_cast<double>(conv->h) / h;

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
    std::vector<Span> cols = spans(w, sx, conv->w), rows = spans(h, sy, conv->h);

    SDL_LockSurface(conv.get());
    SDL_LockSurface(dst.get());
    for (int j = 0; j < h; ++j) {
        uint8_t* out = static_cast<uint8_t*>(dst->pixels) + static_cast<size_t>(j) * dst->pitch;
        for (int i = 0; i < w; ++i) {
            double W = 0, A = 0, R = 0, G = 0, B = 0;
            for (size_t rr = 0; rr < rows[j].weight.size(); ++rr) {
                const uint8_t* line = static_cast<const uint8_t*>(conv->pixels) +
                                      static_cast<size_t>(rows[j].first + rr) * conv->pitch;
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
    SDL_UnlockSurface(dst.get());
    SDL_UnlockSurface(conv.get());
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

}  // namespace

void draw_car_at(SDL_Renderer* renderer, float sx, float sy, double angle, SDL_Texture* tex,
                 SDL_Color body, SDL_Color stripe, uint8_t alpha) {
    // A ghost's heading comes straight from its trace file. A car with no
    // direction has no shape to draw, and the software renderer's rotated
    // copy crashes on a NaN or infinite angle.
    if (!std::isfinite(angle)) return;
    const double z = zoom_factor();
    if (tex) {
        int tw = 0, th = 0;
        SDL_QueryTexture(tex, nullptr, nullptr, &tw, &th);
        const float scale = static_cast<float>(CAR_SPRITE_SCALE * z);
        const int w = std::max(1, static_cast<int>(std::lround(11 * scale)));
        const int h = tw > 0 ? static_cast<int>(std::lround(static_cast<double>(th) * w / tw))
                             : std::max(1, static_cast<int>(std::lround(22 * scale)));
        // A huge finite heading would overflow to an infinite rotation.
        const double a = std::fabs(angle) > 64 * M_PI ? std::remainder(angle, 2 * M_PI) : angle;
        const double deg = a * 180.0 / M_PI + 90.0;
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

void draw_skids(SDL_Renderer* renderer, const PlayerView& owner, int scroll_x, int scroll_y,
                uint32_t now_ms, const SDL_Rect& clip) {
    if (owner.skids.empty()) return;
    // Per-point screen data shared by both wheels, and the geometry buffers:
    // all reused between frames so a full trail costs no allocation per frame.
    struct Mark {
        double x, y;    // car centre on screen
        double ux, uy;  // offset from the centre to the right wheel
        uint8_t alpha;
        bool joined;    // joined to the previous point (no gap)
    };
    static thread_local std::vector<Mark> marks;
    static thread_local std::vector<SDL_Vertex> verts;
    static thread_local std::vector<int> idx;
    const size_t n = owner.skids.size();
    marks.resize(n);
    verts.clear();
    idx.clear();
    verts.reserve(n * 2 * 4);
    idx.reserve(n * 2 * 6);

    const double z = zoom_factor();
    const double s = PIXELS_PER_CELL * z;
    const double o = 4.455 * CAR_SPRITE_SCALE * z;
    const double hw = std::max(0.5, CAR_SPRITE_SCALE * z * 2.2 * 0.5);
    const double ox = clip.x - scroll_x, oy = clip.y - scroll_y;
    const SkidPoint* prev = nullptr;
    size_t i = 0;
    for (const SkidPoint& P : owner.skids) {
        Mark& m = marks[i++];
        m.x = P.x * s + ox;
        m.y = P.y * s + oy;
        // Single precision is ample for an offset of a few pixels, and much cheaper.
        const float a = static_cast<float>(P.angle);
        m.ux = o * -std::sin(a);
        m.uy = o * std::cos(a);
        m.alpha = skid_alpha(now_ms - P.t_ms);
        m.joined = false;
        if (prev) {
            const double dx = P.x - prev->x, dy = P.y - prev->y;
            m.joined = dx * dx + dy * dy <= 0.36;  // further apart: a gap between segments
        }
        prev = &P;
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
        const SDL_Color cp{25, 25, 25, pa}, cq{25, 25, 25, qa};
        const int base = static_cast<int>(verts.size());
        verts.push_back({{float(px + nx), float(py + ny)}, cp, {0, 0}});
        verts.push_back({{float(px - nx), float(py - ny)}, cp, {0, 0}});
        verts.push_back({{float(qx - nx), float(qy - ny)}, cq, {0, 0}});
        verts.push_back({{float(qx + nx), float(qy + ny)}, cq, {0, 0}});
        const int tri[6] = {0, 1, 2, 0, 2, 3};
        for (int t : tri) idx.push_back(base + t);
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
        i = 0;
        while (i + 1 < n) {
            if (!marks[i + 1].joined) {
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
            while (j + 1 < n && marks[j + 1].joined) {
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
    if (idx.empty()) return;
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    SDL_RenderSetClipRect(renderer, &clip);
    SDL_RenderGeometry(renderer, nullptr, verts.data(), static_cast<int>(verts.size()),
                       idx.data(), static_cast<int>(idx.size()));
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

}  // namespace

void render_viewport(SDL_Renderer* renderer, SDL_Texture* picture, int picture_w, int picture_h,
                     const Track& track, const PlayerView& view, const CarState& car,
                     const PlayerView& other_view, const CarState& other_car,
                     const CarState* ghost) {
    const SDL_Rect& r = view.rect;
    const double s = PIXELS_PER_CELL * zoom_factor();
    const int W = std::max(1, static_cast<int>(std::lround(track.width * s)));
    const int H = std::max(1, static_cast<int>(std::lround(track.height * s)));
    const double cx = view.cam_valid ? view.cam_x : car.x;
    const double cy = view.cam_valid ? view.cam_y : car.y;
    const ViewAxis ax = view_axis(cx, s, W, r.x, r.w, picture_w);
    const ViewAxis ay = view_axis(cy, s, H, r.y, r.h, picture_h);
    const SDL_Rect dst{ax.dst, ay.dst, ax.dst_len, ay.dst_len};
    if (!SDL_RectEquals(&dst, &r)) {
        SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderFillRect(renderer, &r);
    }
    if (picture) {
        const SDL_Rect src{ax.src, ay.src, ax.src_len, ay.src_len};
        SDL_RenderCopy(renderer, picture, &src, &dst);
    }

    const uint32_t now = SDL_GetTicks();
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    const int skid_sx = ax.scroll - (ax.dst - r.x), skid_sy = ay.scroll - (ay.dst - r.y);
    draw_skids(renderer, view, skid_sx, skid_sy, now, r);
    if (other_view.rect.w > 0) draw_skids(renderer, other_view, skid_sx, skid_sy, now, r);

    SDL_RenderSetClipRect(renderer, &r);
    auto screen_x = [&](double x) { return static_cast<float>(ax.origin + x * s); };
    auto screen_y = [&](double y) { return static_cast<float>(ay.origin + y * s); };
    if (other_view.rect.w > 0)
        draw_car_at(renderer, screen_x(other_car.x), screen_y(other_car.y), other_car.heading,
                    other_view.car_tex.get(), other_view.body_color, other_view.stripe_color,
                    other_view.car_alpha);
    if (ghost) {
        SDL_Texture* gt = fancy_ghost && view.ghost_tex ? view.ghost_tex.get() : view.car_tex.get();
        draw_car_at(renderer, screen_x(ghost->x), screen_y(ghost->y), ghost->heading, gt,
                    view.body_color, view.stripe_color, 128);
    }
    draw_car_at(renderer, screen_x(car.x), screen_y(car.y), car.heading, view.car_tex.get(),
                view.body_color, view.stripe_color, view.car_alpha);
    SDL_RenderSetClipRect(renderer, nullptr);
}

// ---------------------------------------------------------------------------
// Text drawing

bool logical_text_size(TTF_Font* font, double scale, const char* text, int* w, int* h) {
    if (!font || !text) return false;
    int tw = 0, th = 0;
    if (TTF_SizeUTF8(font, text, &tw, &th) != 0) return false;
    if (scale > 0) {
        tw = static_cast<int>(std::lround(tw / scale));
        th = static_cast<int>(std::lround(th / scale));
    }
    if (w) *w = tw;
    if (h) *h = th;
    return true;
}

namespace {

// Multiplies every pixel's alpha by alpha / 255. False (surface untouched)
// for formats without a 32-bit alpha channel.
bool scale_surface_alpha(SDL_Surface* s, uint8_t alpha) {
    const SDL_PixelFormat* f = s->format;
    if (f->BytesPerPixel != 4 || f->Amask == 0 || SDL_LockSurface(s) != 0) return false;
    for (int y = 0; y < s->h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) +
                                                static_cast<size_t>(y) * s->pitch);
        for (int x = 0; x < s->w; ++x) {
            const uint32_t p = row[x];
            const uint32_t a = (p & f->Amask) >> f->Ashift;
            if (a == 0) continue;
            row[x] = (p & ~f->Amask) | (((a * alpha / 255) << f->Ashift) & f->Amask);
        }
    }
    SDL_UnlockSurface(s);
    return true;
}

}  // namespace

void draw_ttf(SDL_Renderer* renderer, TTF_Font* font, double scale, const char* text, int x,
              int y, SDL_Color color, uint8_t alpha) {
    if (!font || !text || !*text) return;
    SurfacePtr surf(TTF_RenderUTF8_Blended(font, text, color));
    if (!surf) return;
    // The software renderer's alpha-modulated copy is several times slower
    // than a plain blended one, so the opacity goes into the glyph pixels
    // (the same arithmetic the modulation does) before the texture is made.
    const bool baked = alpha < 255 && scale_surface_alpha(surf.get(), alpha);
    TexturePtr tex(SDL_CreateTextureFromSurface(renderer, surf.get()));
    if (!tex) return;
    int w = surf->w, h = surf->h;
    if (scale > 0) {
        w = static_cast<int>(std::lround(surf->w / scale));
        h = static_cast<int>(std::lround(surf->h / scale));
    }
    if (alpha < 255) {
        SDL_SetTextureBlendMode(tex.get(), SDL_BLENDMODE_BLEND);
        if (!baked) SDL_SetTextureAlphaMod(tex.get(), alpha);
    }
    const SDL_Rect dst{x, y, w, h};
    SDL_RenderCopy(renderer, tex.get(), nullptr, &dst);
}

namespace {

// What makes two texts draw alike: the kind of drawing, the font (with its
// size, in case a font is reopened at the same address), the colours and the
// text itself.
std::string text_key(char kind, TTF_Font* font, const void* colours, size_t n, const char* text) {
    std::string key(1, kind);
    const int height = TTF_FontHeight(font);
    key.append(reinterpret_cast<const char*>(&font), sizeof font);
    key.append(reinterpret_cast<const char*>(&height), sizeof height);
    key.append(static_cast<const char*>(colours), n);
    key += text;
    return key;
}

int to_logical(int px, double scale) {
    return scale > 0 ? static_cast<int>(std::lround(px / scale)) : px;
}

}  // namespace

namespace {

// The cached texture of a text, its opacity baked into the glyphs when
// below 255 (each opacity its own entry; see draw_ttf).
SDL_Texture* cached_text_at(SDL_Renderer* renderer, TextCache* cache, TTF_Font* font,
                            const char* text, SDL_Color color, uint8_t alpha, int* w, int* h) {
    if (!cache || !font || !text || !*text) return nullptr;
    const unsigned char look[5] = {color.r, color.g, color.b, color.a, alpha};
    const std::string key = text_key('t', font, look, sizeof look, text);
    TextCache::Entry* e = cache->find(key);
    if (!e) {
        SurfacePtr surf(TTF_RenderUTF8_Blended(font, text, color));
        if (!surf) return nullptr;
        const bool baked = alpha < 255 && scale_surface_alpha(surf.get(), alpha);
        TextCache::Entry made;
        made.tex.reset(SDL_CreateTextureFromSurface(renderer, surf.get()));
        if (!made.tex) return nullptr;
        SDL_SetTextureBlendMode(made.tex.get(), SDL_BLENDMODE_BLEND);
        if (alpha < 255 && !baked) SDL_SetTextureAlphaMod(made.tex.get(), alpha);
        made.w = surf->w;
        made.h = surf->h;
        e = &cache->insert(key, std::move(made));
    }
    if (w) *w = e->w;
    if (h) *h = e->h;
    return e->tex.get();
}

}  // namespace

SDL_Texture* cached_text(SDL_Renderer* renderer, TextCache* cache, TTF_Font* font,
                         const char* text, SDL_Color color, int* w, int* h) {
    return cached_text_at(renderer, cache, font, text, color, 255, w, h);
}

void draw_ttf(SDL_Renderer* renderer, TextCache* cache, TTF_Font* font, double scale,
              const char* text, int x, int y, SDL_Color color, uint8_t alpha) {
    if (!cache) {
        draw_ttf(renderer, font, scale, text, x, y, color, alpha);
        return;
    }
    // As uncached: the opacity goes into the glyph pixels, since the
    // software renderer's alpha-modulated copy is several times slower. A
    // fading text makes a new entry per opacity, as it made a new texture.
    int sw = 0, sh = 0;
    SDL_Texture* tex = cached_text_at(renderer, cache, font, text, color, alpha, &sw, &sh);
    if (!tex) return;
    // The toast draws its entry tinted for the shadow; here it is plain.
    SDL_SetTextureColorMod(tex, 255, 255, 255);
    if (alpha == 255) SDL_SetTextureAlphaMod(tex, 255);
    const SDL_Rect dst{x, y, to_logical(sw, scale), to_logical(sh, scale)};
    SDL_RenderCopy(renderer, tex, nullptr, &dst);
}

namespace {

// Recolours a white text surface: the face colour inside strokes, leaning to
// light on edges facing up-right and to dark on edges facing down-left, by
// comparing the alpha of the two diagonal neighbours d pixels away.
void bevel_surface(SDL_Surface* s, int d, RGB face, RGB light, RGB dark) {
    const SDL_PixelFormat* f = s->format;
    auto px = [s](int x, int y) -> uint32_t& {
        return *reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) +
                                            static_cast<size_t>(y) * s->pitch + x * 4);
    };
    auto alpha_at = [&](int x, int y) -> int {
        if (x < 0 || y < 0 || x >= s->w || y >= s->h) return 0;
        return static_cast<int>((px(x, y) & f->Amask) >> f->Ashift);
    };
    auto mix = [](uint8_t a, uint8_t b, float t) {
        return static_cast<uint32_t>(static_cast<uint8_t>(a + static_cast<int>((b - a) * t)));
    };
    for (int y = 0; y < s->h; ++y) {
        for (int x = 0; x < s->w; ++x) {
            const uint32_t p = px(x, y);
            if ((p & f->Amask) == 0) continue;
            const float e = (alpha_at(x - d, y + d) - alpha_at(x + d, y - d)) / 255.0f;
            const RGB& to = e >= 0 ? light : dark;
            const float t = std::min(std::fabs(e), 1.0f);
            const uint32_t r = mix(face.r, to.r, t), g = mix(face.g, to.g, t),
                           b = mix(face.b, to.b, t);
            px(x, y) = (p & f->Amask) | ((r << f->Rshift) & f->Rmask) |
                       ((g << f->Gshift) & f->Gmask) | ((b << f->Bshift) & f->Bmask);
        }
    }
}

}  // namespace

namespace {

// The bevel's depth in pixels, and the outline's offset in logical pixels,
// of an embossed title at a display scale.
int emboss_bevel(double scale) { return std::max(2, static_cast<int>(std::lround(2 * scale))); }
int emboss_outline(double scale) {
    return std::max(2, static_cast<int>(std::lround(4 / (scale > 0 ? scale : 1.0))));
}

// The two textures of an embossed title: the white mask (outline and
// shadow) and the bevelled face. Either may be missing.
bool make_embossed(SDL_Renderer* renderer, TTF_Font* font, double scale, const char* text,
                   RGB face, RGB light, RGB dark, TextCache::Entry& out) {
    SurfacePtr surf(TTF_RenderUTF8_Blended(font, text, SDL_Color{255, 255, 255, 255}));
    if (!surf) return false;
    out.w = surf->w;
    out.h = surf->h;
    out.tex.reset(SDL_CreateTextureFromSurface(renderer, surf.get()));
    if (surf->format->BytesPerPixel == 4 && SDL_LockSurface(surf.get()) == 0) {
        bevel_surface(surf.get(), emboss_bevel(scale), face, light, dark);
        SDL_UnlockSurface(surf.get());
        out.face.reset(SDL_CreateTextureFromSurface(renderer, surf.get()));
    }
    return true;
}

void draw_embossed_textures(SDL_Renderer* renderer, SDL_Texture* mask, SDL_Texture* face_tex,
                            int sw, int sh, double scale, int x, int y, float zoom,
                            uint8_t alpha) {
    int w = to_logical(sw, scale), h = to_logical(sh, scale);
    int o = emboss_outline(scale);
    if (zoom != 1.0f) {
        w = static_cast<int>(std::lround(w * zoom));
        h = static_cast<int>(std::lround(h * zoom));
        o = std::max(1, static_cast<int>(std::lround(o * zoom)));
    }
    // Set every time: a kept texture may have been drawn zoomed before.
    const SDL_ScaleMode filter = zoom != 1.0f ? SDL_ScaleModeLinear : SDL_ScaleModeNearest;
    if (mask) {
        SDL_SetTextureScaleMode(mask, filter);
        SDL_SetTextureColorMod(mask, 0, 0, 0);
        SDL_SetTextureBlendMode(mask, SDL_BLENDMODE_BLEND);
        SDL_SetTextureAlphaMod(mask, static_cast<uint8_t>(alpha * 110 / 255));
        const SDL_Rect shadow{x + 2 * o, y + 2 * o, w, h};
        SDL_RenderCopy(renderer, mask, nullptr, &shadow);
        SDL_SetTextureAlphaMod(mask, alpha);
        for (int j = -1; j <= 1; ++j) {
            for (int i = -1; i <= 1; ++i) {
                if (i == 0 && j == 0) continue;
                const SDL_Rect outline{x + i * o, y + j * o, w, h};
                SDL_RenderCopy(renderer, mask, nullptr, &outline);
            }
        }
    }
    if (face_tex) {
        SDL_SetTextureScaleMode(face_tex, filter);
        SDL_SetTextureBlendMode(face_tex, SDL_BLENDMODE_BLEND);
        SDL_SetTextureAlphaMod(face_tex, alpha);
        const SDL_Rect dst{x, y, w, h};
        SDL_RenderCopy(renderer, face_tex, nullptr, &dst);
    }
}

// An embossed title composed once into one picture: shadow, outline and
// face laid out as draw_embossed_textures lays them. A title drawn at a new
// size every frame (the countdown) is then one filtered copy instead of ten,
// which a renderer without a GPU feels: ten zoomed copies of a 200-point
// "GO!" in each viewport took longer than a frame. Faded, it fades as one
// picture (the outline does not show through the face). `pad` gets the
// margin left of and above the face, in pixels.
TexturePtr make_embossed_composite(SDL_Renderer* renderer, TTF_Font* font, double scale,
                                   const char* text, RGB face, RGB light, RGB dark, int* pad) {
    SurfacePtr mask(TTF_RenderUTF8_Blended(font, text, SDL_Color{255, 255, 255, 255}));
    if (!mask) return nullptr;
    SurfacePtr top(SDL_ConvertSurfaceFormat(mask.get(), SDL_PIXELFORMAT_ARGB8888, 0));
    if (!top || SDL_LockSurface(top.get()) != 0) return nullptr;
    bevel_surface(top.get(), emboss_bevel(scale), face, light, dark);
    SDL_UnlockSurface(top.get());
    const double sc = scale > 0 ? scale : 1.0;
    const int op = std::max(1, static_cast<int>(std::lround(emboss_outline(scale) * sc)));
    SurfacePtr comp(SDL_CreateRGBSurfaceWithFormat(0, mask->w + 3 * op, mask->h + 3 * op, 32,
                                                   SDL_PIXELFORMAT_ARGB8888));
    if (!comp) return nullptr;
    SDL_FillRect(comp.get(), nullptr, 0);
    SDL_SetSurfaceBlendMode(mask.get(), SDL_BLENDMODE_BLEND);
    SDL_SetSurfaceColorMod(mask.get(), 0, 0, 0);
    SDL_SetSurfaceAlphaMod(mask.get(), 110);
    SDL_Rect at{3 * op, 3 * op, 0, 0};
    SDL_BlitSurface(mask.get(), nullptr, comp.get(), &at);
    SDL_SetSurfaceAlphaMod(mask.get(), 255);
    for (int j = -1; j <= 1; ++j) {
        for (int i = -1; i <= 1; ++i) {
            if (i == 0 && j == 0) continue;
            at = SDL_Rect{op + i * op, op + j * op, 0, 0};
            SDL_BlitSurface(mask.get(), nullptr, comp.get(), &at);
        }
    }
    SDL_SetSurfaceBlendMode(top.get(), SDL_BLENDMODE_BLEND);
    at = SDL_Rect{op, op, 0, 0};
    SDL_BlitSurface(top.get(), nullptr, comp.get(), &at);
    TexturePtr tex(SDL_CreateTextureFromSurface(renderer, comp.get()));
    if (!tex) return nullptr;
    SDL_SetTextureBlendMode(tex.get(), SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(tex.get(), SDL_ScaleModeLinear);
    *pad = op;
    return tex;
}

}  // namespace

void draw_embossed(SDL_Renderer* renderer, TTF_Font* font, double scale, const char* text, int x,
                   int y, RGB face, RGB light, RGB dark, uint8_t alpha) {
    draw_embossed_zoomed(renderer, nullptr, font, scale, text, x, y, 1.0f, face, light, dark,
                         alpha);
}

void draw_embossed_zoomed(SDL_Renderer* renderer, TTF_Font* font, double scale, const char* text,
                          int x, int y, float zoom, RGB face, RGB light, RGB dark, uint8_t alpha) {
    draw_embossed_zoomed(renderer, nullptr, font, scale, text, x, y, zoom, face, light, dark,
                         alpha);
}

void draw_embossed(SDL_Renderer* renderer, TextCache* cache, TTF_Font* font, double scale,
                   const char* text, int x, int y, RGB face, RGB light, RGB dark, uint8_t alpha) {
    draw_embossed_zoomed(renderer, cache, font, scale, text, x, y, 1.0f, face, light, dark,
                         alpha);
}

void draw_embossed_zoomed(SDL_Renderer* renderer, TextCache* cache, TTF_Font* font, double scale,
                          const char* text, int x, int y, float zoom, RGB face, RGB light,
                          RGB dark, uint8_t alpha) {
    if (!font || alpha == 0 || !text || !*text || !(zoom > 0)) return;
    if (!cache) {
        TextCache::Entry e;
        if (!make_embossed(renderer, font, scale, text, face, light, dark, e)) return;
        draw_embossed_textures(renderer, e.tex.get(), e.face.get(), e.w, e.h, scale, x, y, zoom,
                               alpha);
        return;
    }
    // The bevel depends on the scale too; it goes into the key with the colours.
    unsigned char look[9 + sizeof scale];
    const RGB rgbs[3] = {face, light, dark};
    for (int i = 0; i < 3; ++i) {
        look[3 * i] = rgbs[i].r;
        look[3 * i + 1] = rgbs[i].g;
        look[3 * i + 2] = rgbs[i].b;
    }
    std::memcpy(look + 9, &scale, sizeof scale);
    const std::string key = text_key('e', font, look, sizeof look, text);
    TextCache::Entry* e = cache->find(key);
    if (!e) {
        TextCache::Entry made;
        if (!make_embossed(renderer, font, scale, text, face, light, dark, made)) return;
        e = &cache->insert(key, std::move(made));
    }
    if (zoom != 1.0f && !e->comp)
        e->comp = make_embossed_composite(renderer, font, scale, text, face, light, dark,
                                          &e->comp_pad);
    if (zoom != 1.0f && e->comp) {
        int cw = 0, ch = 0;
        SDL_QueryTexture(e->comp.get(), nullptr, nullptr, &cw, &ch);
        const double sc = scale > 0 ? scale : 1.0;
        const double k = zoom / sc;  // composite pixels to logical ones
        const int pad = static_cast<int>(std::lround(e->comp_pad * k));
        const SDL_Rect dst{x - pad, y - pad, static_cast<int>(std::lround(cw * k)),
                           static_cast<int>(std::lround(ch * k))};
        SDL_SetTextureAlphaMod(e->comp.get(), alpha);
        SDL_RenderCopy(renderer, e->comp.get(), nullptr, &dst);
        return;
    }
    draw_embossed_textures(renderer, e->tex.get(), e->face.get(), e->w, e->h, scale, x, y, zoom,
                           alpha);
}

// ---------------------------------------------------------------------------
// HUD and race overlays

void format_time_text(uint32_t ms, char* out, size_t size) {
    const uint64_t v = uint64_t(ms) + 5;  // round to hundredths
    const uint64_t c = v / 10, sec = c / 100;
    if (v < 60000)
        std::snprintf(out, size, "%u.%02u", unsigned(sec % 60), unsigned(c % 100));
    else
        std::snprintf(out, size, "%u:%02u.%02u", unsigned(v / 60000), unsigned(sec % 60),
                      unsigned(c % 100));
}

void format_lap_running(uint32_t ms, char* out, size_t size) {
    const uint64_t c = (uint64_t(ms) + 5) / 10;
    std::snprintf(out, size, "%u.%02u", unsigned(c / 100), unsigned(c % 100));
}

void format_lap_counter(int laps_done, int race_laps, char* out, size_t size) {
    // A race's counter stops at the last lap: it still reads "LAP 3/3" after the finish.
    if (race_laps > 0)
        std::snprintf(out, size, "LAP %d/%d", std::min(laps_done + 1, race_laps), race_laps);
    else
        std::snprintf(out, size, "LAP %d", laps_done + 1);
}

namespace {

constexpr SDL_Color BLACK{0, 0, 0, 255};

double positive_or_one(double s) { return s > 0 ? s : 1.0; }

void fill(SDL_Renderer* renderer, int x, int y, int w, int h, SDL_Color c) {
    SDL_SetRenderDrawColor(renderer, c.r, c.g, c.b, c.a);
    const SDL_Rect rect{x, y, w, h};
    SDL_RenderFillRect(renderer, &rect);
}

int text_width_or(TTF_Font* font, double scale, const char* text, int fallback) {
    int w = 0;
    return logical_text_size(font, scale, text, &w, nullptr) ? w : fallback;
}

// y of a text centred in the 30-pixel HUD band; r.y + 15 when unmeasurable.
int band_y(const SDL_Rect& r, TTF_Font* font, double scale, const char* text) {
    int h = 0;
    if (!logical_text_size(font, scale, text, nullptr, &h)) return r.y + 15;
    return r.y + (30 - h) / 2;
}

// Draws a text with its right edge at `right` (its left edge there when it
// cannot be measured).
void draw_right_aligned(SDL_Renderer* renderer, TextCache* cache, TTF_Font* font, double scale,
                        const char* text, int right, int y, SDL_Color color) {
    const int w = text_width_or(font, scale, text, 0);
    draw_ttf(renderer, cache, font, scale, text, right - w, y, color, 255);
}

}  // namespace

void render_hud(SDL_Renderer* renderer, const SDL_Rect& r, const PlayerView& view,
                const CarState& car, int race_laps, uint32_t lap_ms, uint32_t total_ms,
                const Fonts& fonts, bool ghost_on) {
    TextCache* const tc = fonts.text_cache.get();
    const double s = positive_or_one(fonts.scale);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    fill(renderer, r.x, r.y, r.w, 30, {0, 0, 0, 150});
    fill(renderer, r.x + 6, r.y + 9, 12, 12,
         {view.body_color.r, view.body_color.g, view.body_color.b, 255});

    // Speed bar at the right end of the band.
    const int bw = 140 - text_width_or(fonts.mono_20, s, "0", 0);
    const int e = r.x + r.w - bw;
    fill(renderer, e - 8, r.y + 12, bw, 6, {60, 60, 60, 200});
    const double f = std::min(std::max(car.speed / 0.31, 0.0), 1.0);
    fill(renderer, e - 8, r.y + 12, static_cast<int>(f * bw), 6,
         car.drifting ? SDL_Color{220, 80, 80, 255} : SDL_Color{80, 200, 80, 255});

    // Columns laid out right to left from the bar.
    const int tw = text_width_or(fonts.mono_14, s, "99:99.99", 0);
    int best_col = tw + 5, total_col = tw + 5, ghost_w = 0;
    if (fonts.montserrat_13) {
        best_col = text_width_or(fonts.montserrat_13, s, "BEST", 0) + 5 + tw;
        total_col = text_width_or(fonts.montserrat_13, s, "TOTAL", 0) + 5 + tw;
        ghost_w = text_width_or(fonts.montserrat_13, s, "GHOST", 0);
    }
    const int ghost_x = e - 22 - ghost_w;
    const int total_right = ghost_x - 14;
    const int total_x = total_right - total_col;
    const int best_right = total_x - 14;
    const int best_x = best_right - best_col;
    const int lap_right = best_x - 14;

    char buf[32];
    format_lap_counter(view.laps_done, race_laps, buf, sizeof buf);
    draw_ttf(renderer, tc, fonts.montserrat_13, s, buf, r.x + 26,
             band_y(r, fonts.montserrat_13, s, buf), {200, 200, 210, 255}, 255);

    format_lap_running(lap_ms, buf, sizeof buf);
    draw_right_aligned(renderer, tc, fonts.mono_20, s, buf, lap_right,
                       band_y(r, fonts.mono_20, s, buf), {255, 240, 130, 255});

    // Labels and values share a baseline: shift the figures by the ascent gap.
    int a = 0;
    if (fonts.montserrat_13 && fonts.mono_14)
        a = static_cast<int>(std::lround(
            (TTF_FontAscent(fonts.montserrat_13) - TTF_FontAscent(fonts.mono_14)) / s));
    const int k = (2 * text_width_or(fonts.montserrat_13, s, "0", 0)) / 3;

    if (view.best_lap_ms != 0) {
        const SDL_Color c{120, 220, 140, 255};
        const int y = band_y(r, fonts.montserrat_13, s, "BEST");
        draw_ttf(renderer, tc, fonts.montserrat_13, s, "BEST", best_x + k, y, c, 255);
        format_time_text(static_cast<uint32_t>(view.best_lap_ms), buf, sizeof buf);
        draw_right_aligned(renderer, tc, fonts.mono_14, s, buf, best_right, y + a, c);
    }
    if (view.laps_done > 0) {
        const SDL_Color c{240, 240, 240, 255};
        const int y = band_y(r, fonts.montserrat_13, s, "TOTAL");
        draw_ttf(renderer, tc, fonts.montserrat_13, s, "TOTAL", total_x + k, y, c, 255);
        format_time_text(total_ms, buf, sizeof buf);
        draw_right_aligned(renderer, tc, fonts.mono_14, s, buf, total_right, y + a, c);
    }
    if (ghost_on)
        draw_ttf(renderer, tc, fonts.montserrat_13, s, "GHOST", ghost_x,
                 band_y(r, fonts.montserrat_13, s, "GHOST"), {180, 160, 220, 255}, 255);
}

uint8_t lap_overlay_alpha(uint32_t until_ms, uint32_t now_ms) {
    if (now_ms >= until_ms) return 0;
    const uint32_t remaining = until_ms - now_ms;
    return static_cast<uint8_t>(remaining < 350 ? remaining * 220 / 350 : 220);
}

void render_lap_overlay(SDL_Renderer* renderer, const SDL_Rect& r, const PlayerView& view,
                        const Fonts& fonts, uint32_t now_ms) {
    TextCache* const tc = fonts.text_cache.get();
    if (now_ms >= view.overlay_until_ms || !fonts.mono_90) return;
    const double s = positive_or_one(fonts.scale);
    char buf[32];
    format_time_text(view.overlay_lap_ms, buf, sizeof buf);
    int w = 0, h = 0;
    if (!logical_text_size(fonts.mono_90, s, buf, &w, &h) || w <= 0) return;
    const int a = lap_overlay_alpha(view.overlay_until_ms, now_ms);
    const int x = r.x + (r.w - w) / 2, y = r.y + (r.h - h) / 2;
    const SDL_Color col = view.overlay_is_best ? SDL_Color{150, 250, 170, 255}
                                               : SDL_Color{245, 245, 245, 255};
    draw_ttf(renderer, tc, fonts.mono_90, s, buf, x + 3, y + 3, BLACK, uint8_t(2 * a / 3));
    draw_ttf(renderer, tc, fonts.mono_90, s, buf, x, y, col, uint8_t(a));
    if (view.overlay_record == 0 || !fonts.montserrat_40) return;
    const bool record = view.overlay_record == 2;
    const char* line = record ? "New Lap Record!" : "Personal Best!";
    const SDL_Color lc = record ? SDL_Color{255, 45, 45, 255} : SDL_Color{255, 255, 40, 255};
    const int w2 = text_width_or(fonts.montserrat_40, s, line, 0);
    const int x2 = r.x + (r.w - w2) / 2, y2 = y + h + h / 8;
    draw_ttf(renderer, tc, fonts.montserrat_40, s, line, x2 + 2, y2 + 2, BLACK, uint8_t(2 * a / 3));
    draw_ttf(renderer, tc, fonts.montserrat_40, s, line, x2, y2, lc, uint8_t(a));
}

bool last_lap_flash_visible(uint32_t flash_ms, uint32_t now_ms) {
    if (flash_ms == 0) return false;
    if (flash_ms >= now_ms) return true;
    const uint32_t d = now_ms - flash_ms;
    return d <= 319 || (d >= 420 && d <= 739);
}

void render_last_lap_flash(SDL_Renderer* renderer, const SDL_Rect& r, const PlayerView& view,
                           const Fonts& fonts, uint32_t now_ms) {
    TextCache* const tc = fonts.text_cache.get();
    if (!fonts.mono_90 || !last_lap_flash_visible(view.last_lap_flash_ms, now_ms)) return;
    const double s = positive_or_one(fonts.scale);
    int w = 0, h = 0;
    logical_text_size(fonts.mono_90, s, "Last Lap", &w, &h);
    const int x = r.x + (r.w - w) / 2;
    const int y = r.y + static_cast<int>(0.3f * r.h) - h / 2;
    draw_ttf(renderer, tc, fonts.mono_90, s, "Last Lap", x + 2, y + 2, BLACK, 200);
    draw_ttf(renderer, tc, fonts.mono_90, s, "Last Lap", x, y, {255, 70, 70, 255}, 255);
}

void render_winner_overlay(SDL_Renderer* renderer, const SDL_Rect& r, const Fonts& fonts,
                           uint8_t alpha) {
    TextCache* const tc = fonts.text_cache.get();
    if (alpha == 0) return;
    TTF_Font* font = fonts.montserrat_96 ? fonts.montserrat_96 : fonts.mono_90;
    const double s = positive_or_one(fonts.scale);
    int w = 0, h = 0;
    if (!logical_text_size(font, s, "WINNER!", &w, &h) || w < 1) return;
    const int x = r.x + (r.w - w) / 2;
    const int y = r.y + static_cast<int>(std::roundf(0.25f * r.h)) - h / 2;
    draw_embossed(renderer, tc, font, s, "WINNER!", x, y, {238, 185, 35}, {255, 248, 210},
                  {122, 72, 10}, alpha);
}

void render_divider(SDL_Renderer* renderer, int w, int h) {
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
    fill(renderer, w / 2 - 2, 0, 4, h, BLACK);
}

void render_game_over(SDL_Renderer* renderer, int w, int h, const Fonts& fonts, float fade) {
    TextCache* const tc = fonts.text_cache.get();
    const float f = std::min(std::max(fade, 0.0f), 1.0f);
    const uint8_t a = static_cast<uint8_t>(std::roundf(255 * f));
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    fill(renderer, 0, 30, w, h - 30, {0, 0, 0, static_cast<uint8_t>(std::roundf(185 * f))});

    int w1 = 0, h1 = 0;
    if (!logical_text_size(fonts.mono_90, fonts.scale, "GAME OVER", &w1, &h1)) w1 = h1 = 0;
    draw_embossed(renderer, tc, fonts.mono_90, fonts.scale, "GAME OVER", (w - w1) / 2, h / 2 - h1,
                  {225, 55, 55}, {255, 165, 150}, {105, 20, 20}, a);

    const char* prompt = "press SPACE or ESC for the menu";
    int w2 = 0, h2 = 0, px = w / 2, py = h / 2;
    if (logical_text_size(fonts.mono_20, fonts.scale, prompt, &w2, &h2)) {
        px = (w - w2) / 2;
        py = h / 2 + h2;
    }
    draw_ttf(renderer, tc, fonts.mono_20, fonts.scale, prompt, px, py, {220, 225, 235, 255}, a);
}

// ---------------------------------------------------------------------------
// Countdown, wrong way and results

bool countdown_look(uint32_t elapsed_ms, CountdownLook* out) {
    static const char* const TEXTS[4] = {"3", "2", "1", "GO!"};
    const uint32_t step = elapsed_ms / 1000;
    if (step >= 4) return false;
    const float t = (elapsed_ms % 1000) / 1000.0f;  // through this step's second
    if (out) {
        out->text = TEXTS[step];
        out->zoom = 1.0f - 0.45f * t;
        out->alpha = static_cast<uint8_t>(std::lround(255 * (1 - t * t)));
    }
    return true;
}

void render_countdown(SDL_Renderer* renderer, const SDL_Rect& r, const Fonts& fonts,
                      uint32_t elapsed_ms) {
    CountdownLook look;
    if (r.w <= 0 || !countdown_look(elapsed_ms, &look) || look.alpha == 0) return;
    TTF_Font* font = fonts.montserrat_200 ? fonts.montserrat_200
                     : fonts.montserrat_96 ? fonts.montserrat_96 : fonts.mono_90;
    const double s = positive_or_one(fonts.scale);
    int w = 0, h = 0;
    if (!logical_text_size(font, s, look.text, &w, &h) || w < 1) return;
    const int zw = static_cast<int>(std::lround(w * look.zoom));
    const int zh = static_cast<int>(std::lround(h * look.zoom));
    const int x = r.x + (r.w - zw) / 2, y = r.y + (r.h - zh) / 2;
    const bool go = look.text[0] == 'G';
    // The digits white, "GO!" green.
    const RGB face = go ? RGB{70, 215, 90} : RGB{240, 240, 246};
    const RGB light = go ? RGB{205, 255, 205} : RGB{255, 255, 255};
    const RGB dark = go ? RGB{15, 85, 30} : RGB{85, 90, 110};
    draw_embossed_zoomed(renderer, fonts.text_cache.get(), font, s, look.text, x, y, look.zoom,
                         face, light, dark, look.alpha);
}

void render_wrong_way(SDL_Renderer* renderer, const SDL_Rect& r, const Fonts& fonts) {
    if (r.w <= 0) return;
    TTF_Font* font = fonts.montserrat_40 ? fonts.montserrat_40 : fonts.mono_20;
    const double s = positive_or_one(fonts.scale);
    int w = 0, h = 0;
    if (!logical_text_size(font, s, "WRONG WAY", &w, &h) || w < 1) return;
    const int x = r.x + (r.w - w) / 2;
    const int y = r.y + static_cast<int>(0.68f * r.h) - h / 2;
    draw_embossed(renderer, fonts.text_cache.get(), font, s, "WRONG WAY", x, y, {235, 60, 45},
                  {255, 175, 150}, {110, 20, 15}, 255);
}

void render_paused(SDL_Renderer* renderer, int w, int h, const Fonts& fonts) {
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    fill(renderer, 0, 0, w, h, {0, 0, 0, 140});
    static const char* const PAUSED_PROMPT = "press PAUSE to resume, ESC to leave the race";
    TTF_Font* title = fonts.montserrat_96 ? fonts.montserrat_96 : fonts.mono_90;
    const double s = positive_or_one(fonts.scale);
    int w1 = 0, h1 = 0;
    if (!logical_text_size(title, s, "PAUSED", &w1, &h1)) w1 = h1 = 0;
    draw_embossed(renderer, title, s, "PAUSED", (w - w1) / 2, h / 2 - h1, {120, 170, 255},
                  {220, 235, 255}, {25, 45, 110}, 255);
    int w2 = 0, h2 = 0;
    if (!logical_text_size(fonts.mono_20, s, PAUSED_PROMPT, &w2, &h2)) w2 = h2 = 0;
    draw_ttf(renderer, fonts.mono_20, s, PAUSED_PROMPT, (w - w2) / 2, h / 2 + h2,
             {220, 225, 235, 255}, 255);
}

namespace {

constexpr SDL_Color RESULT_TEXT{235, 238, 245, 255};
constexpr SDL_Color RESULT_LABEL{150, 158, 180, 255};
constexpr SDL_Color RESULT_BEST{120, 220, 140, 255};  // as the HUD's "BEST"

const char* place_text(int place) {
    return place == 1 ? "1st" : place == 2 ? "2nd" : "out of time";
}

// Index of the fastest lap (the first of equal ones), -1 without laps.
int best_lap_index(const std::vector<uint32_t>& laps) {
    int best = -1;
    for (size_t i = 0; i < laps.size(); ++i)
        if (best < 0 || laps[i] < laps[static_cast<size_t>(best)]) best = static_cast<int>(i);
    return best;
}

int lines_of(const ResultRow& row) {
    const int n = static_cast<int>(row.laps.size());
    return std::max(1, (n + RESULT_LAPS_PER_LINE - 1) / RESULT_LAPS_PER_LINE);
}

}  // namespace

void render_results(SDL_Renderer* renderer, int w, int h, const Fonts& fonts, float fade,
                    const ResultRow& red, const ResultRow& blue) {
    const float f = std::min(std::max(fade, 0.0f), 1.0f);
    const uint8_t a = static_cast<uint8_t>(std::roundf(255 * f));
    TTF_Font* label = fonts.montserrat_13 ? fonts.montserrat_13 : fonts.mono_14;
    TTF_Font* figure = fonts.mono_14;
    if (a == 0 || !figure) return;
    const double s = positive_or_one(fonts.scale);

    // Column widths from the widest texts they can hold.
    const int cell = text_width_or(figure, s, "99:99.99", 60) + 14;
    const int marker = 12;
    int name_w = 0;
    for (const ResultRow* row : {&red, &blue})
        name_w = std::max(name_w, text_width_or(label, s, row->name.c_str(), 0));
    const int name_col = marker + 8 + std::min(name_w, 240) + 18;
    const int place_col = text_width_or(label, s, "out of time", 80) + 18;
    const int total_col = cell;
    // As many lap columns as the longer list needs, up to a line's worth.
    const int most = static_cast<int>(std::max(red.laps.size(), blue.laps.size()));
    const int cols = std::min(std::max(most, 1), RESULT_LAPS_PER_LINE);
    const int table_w = name_col + place_col + cols * cell + total_col;
    int line_h = 0;
    if (!logical_text_size(figure, s, "0", nullptr, &line_h)) line_h = 16;
    line_h += 9;

    // Under the title's prompt line (see render_game_over), as far as the
    // screen's bottom allows.
    int prompt_h = 0;
    if (!logical_text_size(fonts.mono_20, s, "press SPACE or ESC for the menu", nullptr, &prompt_h))
        prompt_h = 23;
    const int top = h / 2 + 2 * prompt_h + 22;
    const int room = std::max(3, (h - 16 - top) / line_h);  // lines that fit
    const int per_player = std::max(1, (room - 1) / 2);
    const int x0 = (w - table_w) / 2;

    // A darker panel behind the table.
    const int shown = 1 + std::min(lines_of(red), per_player) + std::min(lines_of(blue), per_player);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    fill(renderer, x0 - 14, top - 8, table_w + 28, shown * line_h + 12,
         {0, 0, 0, static_cast<uint8_t>(std::roundf(120 * f))});

    auto text_at = [&](TTF_Font* font, const char* t, int x, int y, SDL_Color c) {
        int th = 0;
        if (!logical_text_size(font, s, t, nullptr, &th)) th = line_h - 9;
        draw_ttf(renderer, fonts.text_cache.get(), font, s, t, x, y + (line_h - 9 - th) / 2, c, a);
    };
    auto lap_x = [&](int col) { return x0 + name_col + place_col + col * cell; };

    // Header: the lap numbers of the first line and the total.
    int y = top;
    text_at(label, "PLACE", x0 + name_col, y, RESULT_LABEL);
    char buf[32];
    for (int i = 0; i < cols; ++i) {
        std::snprintf(buf, sizeof buf, "%d", i + 1);
        text_at(label, buf, lap_x(i), y, RESULT_LABEL);
    }
    text_at(label, "TOTAL", lap_x(cols), y, RESULT_LABEL);
    y += line_h;

    for (const ResultRow* row : {&red, &blue}) {
        const int lines = lines_of(*row);
        // When a long race's lines would run off the screen, the first line
        // (laps 1 to 10) and the latest ones are shown.
        const int skip_to = std::max(1, lines - per_player + 1);
        const int best = best_lap_index(row->laps);
        for (int line = 0; line < lines; ++line) {
            if (line > 0 && line < skip_to) continue;
            if (line == 0) {
                const SDL_Color c{row->color.r, row->color.g, row->color.b,
                                  static_cast<uint8_t>(std::roundf(255 * f))};
                fill(renderer, x0, y + (line_h - 9 - marker) / 2, marker, marker, c);
                text_at(label, row->name.c_str(), x0 + marker + 8, y, RESULT_TEXT);
                text_at(label, place_text(row->place), x0 + name_col, y,
                        row->place ? RESULT_TEXT : RESULT_LABEL);
                format_time_text(row->total_ms, buf, sizeof buf);
                text_at(figure, buf, lap_x(cols), y, RESULT_TEXT);
            } else {
                // A further line says which laps it holds.
                std::snprintf(buf, sizeof buf, "laps %d-%d", line * RESULT_LAPS_PER_LINE + 1,
                              std::min((line + 1) * RESULT_LAPS_PER_LINE,
                                       static_cast<int>(row->laps.size())));
                text_at(label, buf, x0 + marker + 8, y, RESULT_LABEL);
            }
            for (int col = 0; col < RESULT_LAPS_PER_LINE; ++col) {
                const size_t i = static_cast<size_t>(line * RESULT_LAPS_PER_LINE + col);
                if (i >= row->laps.size()) break;
                format_time_text(row->laps[i], buf, sizeof buf);
                const bool is_best = static_cast<int>(i) == best;
                text_at(figure, buf, lap_x(col), y, is_best ? RESULT_BEST : RESULT_TEXT);
                if (is_best) {
                    // A frame round the best lap, so it reads without colour too.
                    const int tw = text_width_or(figure, s, buf, cell - 14);
                    const SDL_Rect box{lap_x(col) - 4, y - 3, tw + 8, line_h - 3};
                    SDL_SetRenderDrawColor(renderer, RESULT_BEST.r, RESULT_BEST.g, RESULT_BEST.b, a);
                    SDL_RenderDrawRect(renderer, &box);
                }
            }
            y += line_h;
        }
    }
}
