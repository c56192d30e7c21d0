// Drawing the track: its raster at a cell size the renderer allows, and the
// cameras that follow the cars over it.
#include "render.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "display.h"
#include "track.h"

int ZOOM_LEVEL = 0;
bool smooth_camera = false;
bool fancy_ghost = false;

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

SurfacePtr build_track_raster_rows(const Track& track, int ppc, int y0, int y1) {
    ppc = std::max(ppc, 1);
    const int w = track.width * ppc, h = track.height * ppc;
    y0 = std::max(y0, 0);
    y1 = std::min(y1, h);
    if (w < 1 || y1 <= y0) return nullptr;
    SurfacePtr out(SDL_CreateRGBSurfaceWithFormat(0, w, y1 - y0, 32, SDL_PIXELFORMAT_ARGB8888));
    if (!out) return nullptr;
    auto pixel = [&](SDL_Color c) { return SDL_MapRGBA(out->format, c.r, c.g, c.b, 255); };
    uint32_t cell_pixel[256];
    for (int c = 0; c < 256; ++c) cell_pixel[c] = pixel(cell_color(static_cast<char>(c)));
    // Row yy of the whole raster, inside the band.
    auto row_at = [&](int yy) {
        return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(out->pixels) +
                                           static_cast<size_t>(yy - y0) * out->pitch);
    };
    // One row of pixels per row of cells, copied down the cell's height.
    for (int yy = y0; yy < y1; ++yy) {
        if (yy > y0 && yy % ppc != 0) {
            std::memcpy(row_at(yy), row_at(yy - 1), static_cast<size_t>(w) * 4);
            continue;
        }
        uint32_t* row = row_at(yy);
        const int y = yy / ppc;
        for (int x = 0; x < track.width; ++x)
            std::fill_n(row + static_cast<size_t>(x) * ppc, ppc,
                        cell_pixel[static_cast<uint8_t>(cell_or_grass(track, x, y))]);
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
                    const int sx = col * ppc + dx, sy = row * ppc + dy;
                    for (int yy = std::max(sy, y0); yy < std::min({sy + q, h, y1}); ++yy)
                        std::fill(row_at(yy) + sx, row_at(yy) + std::min(sx + q, w), dark);
                }
            }
        }
    }
    return out;
}

SurfacePtr build_track_raster(const Track& track, int ppc) {
    return build_track_raster_rows(track, ppc, 0, track.height * std::max(ppc, 1));
}

namespace {

TexturePtr create_raster_texture(SDL_Renderer* renderer, int w, int h) {
    TexturePtr tex(SDL_CreateTexture(renderer,
                                     opaque_texture_format(renderer, SDL_PIXELFORMAT_ARGB8888),
                                     SDL_TEXTUREACCESS_TARGET, w, h));
    if (!tex) {
        SDL_Log("CreateTexture %dx%d failed: %s", w, h, SDL_GetError());
        return tex;
    }
    SDL_SetTextureScaleMode(tex.get(), SDL_ScaleModeLinear);
    // The raster is opaque: copying it without blending looks the same and
    // saves a per-pixel blend of the whole viewport every frame.
    SDL_SetTextureBlendMode(tex.get(), SDL_BLENDMODE_NONE);
    return tex;
}

}  // namespace

TexturePtr track_texture_from_raster(SDL_Renderer* renderer, SDL_Surface* raster) {
    if (!raster) return nullptr;
    TexturePtr tex = create_raster_texture(renderer, raster->w, raster->h);
    if (tex && SDL_UpdateTexture(tex.get(), nullptr, raster->pixels, raster->pitch) != 0)
        return nullptr;
    return tex;
}

TexturePtr track_texture_from_track(SDL_Renderer* renderer, const Track& track, int ppc) {
    ppc = std::max(ppc, 1);
    const int w = track.width * ppc, h = track.height * ppc;
    TexturePtr tex = create_raster_texture(renderer, w, h);
    if (!tex) return tex;
    // In bands of rows, so the whole raster is never held twice (the
    // largest tracks' is 6 MB).
    constexpr int BAND_BYTES = 1 << 20;
    const int band = std::max(1, BAND_BYTES / (w * 4));
    for (int y = 0; y < h; y += band) {
        SurfacePtr rows = build_track_raster_rows(track, ppc, y, y + band);
        const SDL_Rect at{0, y, w, rows ? rows->h : 0};
        if (!rows || SDL_UpdateTexture(tex.get(), &at, rows->pixels, rows->pitch) != 0) {
            SDL_Log("CreateTexture %dx%d failed: %s", w, h, SDL_GetError());
            return nullptr;
        }
    }
    return tex;
}

TexturePtr render_build_track_texture(SDL_Renderer* renderer, const Track& track, int* out_w,
                                      int* out_h) {
    const int ppc = std::max(PIXELS_PER_CELL, 1);
    if (out_w) *out_w = track.width * ppc;
    if (out_h) *out_h = track.height * ppc;
    return track_texture_from_track(renderer, track, ppc);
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
