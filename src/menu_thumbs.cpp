// Track thumbnails: finding the track pictures, reducing them through the
// disk cache, and the menu's thumbnail with its labels.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "assets.h"
#include "menu.h"
#include "menu_detail.h"
#include "simulation.h"
#include "track.h"

using namespace menu_detail;

namespace fs = std::filesystem;

// Slots run from 1 to 9. Element 0 is never filled, and a slot without a track keeps an empty
// string.
std::array<std::string, 10> discover_track_pngs() {
    const std::array<std::string, 10> tracks = discover_tracks();
    std::array<std::string, 10> out;
    for (int slot = 1; slot <= 9; ++slot)
        if (!tracks[slot].empty()) out[slot] = track_picture_file(tracks[slot]);
    return out;
}

// Shrinks by area averaging: each target pixel is the mean of the source rectangle it covers, with
// partly covered edge pixels counting by their overlap. Returns null for a missing source, any
// size below 1 or a failed allocation. The source itself is not modified.
SurfacePtr downscale_box(SDL_Surface* src, int w, int h) {
    if (!src || w < 1 || h < 1 || src->w < 1 || src->h < 1) return nullptr;
    // The fixed format puts red, green, blue and alpha at bytes 0 to 3, which the loop below
    // relies on.
    SurfacePtr conv(SDL_ConvertSurfaceFormat(src, SDL_PIXELFORMAT_RGBA32, 0));
    if (!conv) return nullptr;
    SurfacePtr dst(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32));
    if (!dst) return nullptr;
    const double sx = (double)conv->w / w, sy = (double)conv->h / h;

    // The footprint of one target column (or row) in source columns and their
    // overlap weights, shared by every pixel in that column.
    struct Span {
        int first = 0;
        std::vector<double> weight;
    };
    // Reducing 5 columns to 2 gives a step of 2.5: target 0 starts at column 0 with weights 1, 1,
    // 0.5, and target 1 starts at column 2 with weights 0.5, 1, 1. Clamping to limit keeps a
    // rounded-up end from indexing past the last column.
    auto spans = [](int n, double step, int limit) {
        std::vector<Span> out(n);
        for (int i = 0; i < n; ++i) {
            double a = i * step, b = (i + 1) * step;
            int c0 = std::max(0, (int)std::floor(a)), c1 = std::min(limit, (int)std::ceil(b));
            out[i].first = c0;
            for (int c = c0; c < c1; ++c)
                out[i].weight.push_back(std::min(b, (double)c + 1) - std::max(a, (double)c));
        }
        return out;
    };
    std::vector<Span> cols = spans(w, sx, conv->w), rows = spans(h, sy, conv->h);

    SDL_LockSurface(conv.get());
    SDL_LockSurface(dst.get());
    for (int j = 0; j < h; ++j) {
        uint8_t* out = (uint8_t*)dst->pixels + (size_t)j * dst->pitch;
        for (int i = 0; i < w; ++i) {
            double W = 0, A = 0, R = 0, G = 0, B = 0;
            for (size_t rr = 0; rr < rows[j].weight.size(); ++rr) {
                const uint8_t* line =
                    (const uint8_t*)conv->pixels + (size_t)(rows[j].first + rr) * conv->pitch;
                for (size_t cc = 0; cc < cols[i].weight.size(); ++cc) {
                    const uint8_t* px = line + (size_t)(cols[i].first + cc) * 4;
                    double a = rows[j].weight[rr] * cols[i].weight[cc];
                    // Colours are weighted by alpha as well as area, so transparent pixels don't
                    // bleed their hidden colour into the edges. Opaque red beside an equal area of
                    // transparent black stays 255 red, with alpha 127.
                    double al = px[3] * a;
                    W += a;
                    A += al;
                    R += px[0] * al;
                    G += px[1] * al;
                    B += px[2] * al;
                }
            }
            uint8_t* o = out + (size_t)i * 4;
            if (A > 0) {
                auto clamp8 = [](double v) { return (uint8_t)std::clamp(v, 0.0, 255.0); };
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

// Fills tex and its size in logical pixels, using the disk cache when it is fresh. On failure it
// returns false with tex empty and both sizes 0.
bool load_track_thumb(SDL_Renderer* renderer, const std::string& png_path, int height,
                      double scale, TexturePtr& tex, int& out_w, int& out_h) {
    tex.reset();
    out_w = out_h = 0;
    const int T = std::max(1, height);
    const fs::path cache_dir = fs::path(".cache") / "thumbs";
    // The file name alone is the cache key, so pictures from different directories need distinct
    // names.
    const fs::path cache = cache_dir / fs::path(png_path).filename();

    SurfacePtr surf;
    // With error codes, a missing picture or cache entry skips the cache instead of throwing.
    std::error_code e1, e2;
    auto pic_time = fs::last_write_time(png_path, e1);
    auto cache_time = fs::last_write_time(cache, e2);
    if (!e1 && !e2 && cache_time >= pic_time) {
        surf.reset(load_picture(cache.string()));
        // An entry of another height, such as one made at a different display scale, is rebuilt
        // from the source picture.
        if (surf && surf->h != T) surf.reset();
    }
    if (!surf) {
        SurfacePtr pic(load_picture(png_path));
        if (!pic) return false;
        SurfacePtr rgba(SDL_ConvertSurfaceFormat(pic.get(), SDL_PIXELFORMAT_RGBA32, 0));
        if (!rgba) return false;
        // Pictures are never enlarged. With T = 130, a 400x300 picture becomes 173x130.
        int h = std::min(T, rgba->h);
        int w = std::max(1, (int)std::lround((double)h * rgba->w / rgba->h));
        if (rgba->h > T || rgba->w != w) {
            if (h < 1) return false;
            surf = downscale_box(rgba.get(), w, h);
            if (!surf) return false;
        } else {
            surf = std::move(rgba);
        }
        std::error_code ec;
        // A failure to create the directory or save is ignored, since surf is already usable.
        fs::create_directories(cache_dir, ec);
        save_picture(surf.get(), cache.string());
    }
    // This check comes after the cache step, so a call without a renderer can still write the
    // cache although it returns false.
    if (!renderer) return false;
    tex.reset(SDL_CreateTextureFromSurface(renderer, surf.get()));
    if (!tex) return false;
    SDL_SetTextureScaleMode(tex.get(), SDL_ScaleModeLinear);
    SDL_SetTextureBlendMode(tex.get(), SDL_BLENDMODE_BLEND);
    // Converts physical to logical pixels: at scale 1.5, a surface 195 high reports 130.
    double s = scale > 0 ? scale : 1.0;
    out_w = std::max(1, (int)std::lround(surf->w / s));
    out_h = std::max(1, (int)std::lround(surf->h / s));
    return true;
}

bool menu_build_thumb(Menu& m, TrackThumb& t, int slot, const std::string& png) {
    // Resetting first means a failed load leaves no old texture or labels behind. The slot must be
    // set before the labels are made, as they look up the record by it.
    t = TrackThumb{};
    t.slot = slot;
    const int T = std::max(1, (int)std::lround(130 * m.scale));
    if (!load_track_thumb(m.renderer, png, T, m.scale, t.tex, t.w, t.h)) {
        std::fprintf(stderr, "track thumbnail %s: %s\n", png.c_str(), SDL_GetError());
        return false;
    }
    menu_thumb_labels(m, t, png);
    return true;
}

void menu_thumb_labels(Menu& m, TrackThumb& t, const std::string& png) {
    std::string stem = fs::path(png).stem().string();
    // Drops a two-character prefix, so "3_oval" shows as "oval". Stems of one or two characters
    // stay whole.
    if (stem.size() > 2) stem = stem.substr(2);
    TTF_Font* font = m.thumb_font.get();
    t.name_label = make_label(m.renderer, font, stem.c_str(), m.scale);
    // Cleared first, so a repeated call can't keep an outdated record when none is found.
    t.player_label = MenuLabel{};
    t.time_label = MenuLabel{};
    auto it = m.best.find(t.slot);
    if (m.best_loaded && it != m.best.end()) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.2f", it->second.seconds);
        t.player_label = make_label(m.renderer, font, it->second.player.c_str(), m.scale);
        t.time_label = make_label(m.renderer, font, buf, m.scale);
    }
}
