#include "minimap.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "camera.h"
#include "time_slice.h"
#include "track.h"
#include "window_pixels.h"

namespace {

constexpr SDL_Color MAP_GROUND{0, 0, 0, 110};
constexpr SDL_Color MAP_ROAD{150, 155, 170, 200};
constexpr SDL_Color MAP_EDGE{240, 242, 250, 255};

// A filled circle: row by row in the window's pixels, or as a fan of
// triangles.
void fill_circle(SDL_Renderer* renderer, float cx, float cy, float radius, SDL_Color c) {
    if (fill_disc(renderer, cx, cy, radius, c)) return;
    constexpr int N = 16;
    SDL_Vertex v[N + 1];
    int idx[N * 3];
    v[0] = SDL_Vertex{{cx, cy}, c, {0, 0}};
    for (int k = 0; k < N; ++k) {
        const float a = static_cast<float>(2 * M_PI * k / N);
        v[k + 1] = SDL_Vertex{{cx + radius * std::cos(a), cy + radius * std::sin(a)}, c, {0, 0}};
        idx[k * 3] = 0;
        idx[k * 3 + 1] = k + 1;
        idx[k * 3 + 2] = (k + 1) % N + 1;
    }
    SDL_RenderGeometry(renderer, nullptr, v, N + 1, idx, N * 3);
}

}  // namespace

void minimap_size(int track_w, int track_h, int* w, int* h) {
    *w = *h = 0;
    if (track_w <= 0 || track_h <= 0) return;
    const double f = std::min(static_cast<double>(MINIMAP_MAX_W) / track_w,
                              static_cast<double>(MINIMAP_MAX_H) / track_h);
    *w = std::max(8, static_cast<int>(std::lround(track_w * f)));
    *h = std::max(8, static_cast<int>(std::lround(track_h * f)));
}

SurfacePtr minimap_pixels(const Track& track, int w, int h) {
    if (w < 1 || h < 1 || track.width < 1 || track.height < 1 ||
        track.cells.size() < static_cast<size_t>(track.width) * track.height)
        return nullptr;
    // The window's own format: the software renderer then blends the map
    // onto the frame with its vectorised same-format blitter rather than
    // converting every pixel on the way.
    SurfacePtr out(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888));
    if (!out) return nullptr;
    // A map pixel is road when any cell it covers is drivable (a large track
    // has several cells per pixel) or the cell at its centre is (a small one
    // has several pixels per cell).
    std::vector<uint8_t> road(static_cast<size_t>(w) * h, 0);
    for (int y = 0; y < track.height; ++y) {
        const size_t row = static_cast<size_t>(static_cast<int64_t>(y) * h / track.height) * w;
        for (int x = 0; x < track.width; ++x)
            if (track.drivable(x, y)) road[row + static_cast<int64_t>(x) * w / track.width] = 1;
    }
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            if (track.drivable(static_cast<int>((i + 0.5) * track.width / w),
                               static_cast<int>((j + 0.5) * track.height / h)))
                road[static_cast<size_t>(j) * w + i] = 1;
    auto is_road = [&](int i, int j) {
        return i >= 0 && j >= 0 && i < w && j < h && road[static_cast<size_t>(j) * w + i];
    };
    const auto* fmt = out->format;
    for (int j = 0; j < h; ++j) {
        auto* line = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(out->pixels) +
                                                 static_cast<size_t>(j) * out->pitch);
        for (int i = 0; i < w; ++i) {
            SDL_Color c = MAP_GROUND;
            if (is_road(i, j)) {
                const bool edge = !is_road(i - 1, j) || !is_road(i + 1, j) || !is_road(i, j - 1) ||
                                  !is_road(i, j + 1);
                c = edge ? MAP_EDGE : MAP_ROAD;
            }
            line[i] = SDL_MapRGBA(fmt, c.r, c.g, c.b, c.a);
        }
    }
    return out;
}

SurfacePtr minimap_pixels_at(const Track& track, double out_scale) {
    const double s = out_scale > 0 ? out_scale : 1.0;
    int w = 0, h = 0;
    minimap_size(track.width, track.height, &w, &h);
    return minimap_pixels(track, std::max(1, static_cast<int>(std::lround(w * s))),
                          std::max(1, static_cast<int>(std::lround(h * s))));
}

bool make_minimap(MiniMap& map, SDL_Renderer* renderer, const Track& track, double out_scale,
                  SurfacePtr pixels) {
    map = MiniMap{};
    // Made for this scale even when it fails, so a renderer that cannot make
    // the texture is not asked again every frame.
    map.scale = out_scale;
    minimap_size(track.width, track.height, &map.w, &map.h);
    SurfacePtr px = pixels ? std::move(pixels) : minimap_pixels_at(track, out_scale);
    if (!px || !renderer) return false;
    map.runs = run_picture(px.get());
    map.tex.reset(SDL_CreateTextureFromSurface(renderer, px.get()));
    if (!map.tex) return false;
    SDL_SetTextureBlendMode(map.tex.get(), SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(map.tex.get(), SDL_ScaleModeLinear);
    return true;
}

MinimapMaker::~MinimapMaker() {
    if (worker_.joinable()) worker_.join();
}

bool MinimapMaker::poll(const Track& track, double out_scale, SurfacePtr& out) {
    if (busy()) return false;
    if (worker_.joinable()) {
        worker_.join();
        if (wanted_ && scale_ == out_scale) {
            wanted_ = false;
            out = std::move(made_);
            return true;
        }
        made_.reset();
    }
    // The map reads only which cells are drivable: the worker gets a copy
    // of those fields (a few megabytes at most), not the whole track.
    Track cells;
    cells.width = track.width;
    cells.height = track.height;
    cells.cells = track.cells;
    cells.grass_distance = track.grass_distance;
    scale_ = out_scale;
    wanted_ = true;
    done_.store(false);
    worker_ = std::thread([this, cells = std::move(cells), out_scale] {
        become_background_thread();
        made_ = minimap_pixels_at(cells, out_scale);
        // SDL keeps a failed call's error text per thread; it frees that by
        // itself only for threads it made.
        SDL_TLSCleanup();
        done_.store(true);
    });
    return false;
}

SDL_Rect minimap_rect(const MiniMap& map, const SDL_Rect& viewport, bool right) {
    const int x = right ? viewport.x + viewport.w - MINIMAP_MARGIN - map.w
                        : viewport.x + MINIMAP_MARGIN;
    return SDL_Rect{x, viewport.y + viewport.h - MINIMAP_MARGIN - map.h, map.w, map.h};
}

float minimap_opacity(const SDL_Rect& box, const SDL_Rect& viewport, double cam_x, double cam_y,
                      double s, const CarState& a, const CarState& b) {
    // About half a car's length in the chase camera, and how far beyond
    // that the fade begins, logical pixels.
    constexpr double CAR_REACH = 25, FADE = 40, LEAST = 0.3;
    double nearest = 1e9;
    for (const CarState* car : {&a, &b}) {
        const double px = viewport.x + viewport.w * 0.5 + (car->x - cam_x) * s;
        const double py = viewport.y + viewport.h * 0.5 + (car->y - cam_y) * s;
        if (!std::isfinite(px) || !std::isfinite(py)) continue;
        const double dx = std::max({box.x - px, px - (box.x + box.w), 0.0});
        const double dy = std::max({box.y - py, py - (box.y + box.h), 0.0});
        nearest = std::min(nearest, std::hypot(dx, dy));
    }
    return static_cast<float>(std::clamp((nearest - CAR_REACH) / FADE, LEAST, 1.0));
}

void render_minimap(SDL_Renderer* renderer, const MiniMap& map, const Track& track,
                    const SDL_Rect& viewport, bool right, const PlayerView& view,
                    const CarState& me, SDL_Color me_color, const CarState& other,
                    SDL_Color other_color) {
    if (!map.tex || viewport.w <= 0 || track.width <= 0 || track.height <= 0) return;
    const SDL_Rect box = minimap_rect(map, viewport, right);
    const float opacity =
        minimap_opacity(box, viewport, view.cam_valid ? view.cam_x : me.x,
                        view.cam_valid ? view.cam_y : me.y, view_scale(view), me,
                        other);
    const uint8_t alpha = static_cast<uint8_t>(std::lround(255 * opacity));
    if (!blend_runs(renderer, box, map.runs, alpha)) {
        SDL_SetTextureAlphaMod(map.tex.get(), alpha);
        SDL_RenderCopy(renderer, map.tex.get(), nullptr, &box);
    }
    auto dot = [&](const CarState& car, SDL_Color c, float radius, SDL_Color ring) {
        if (!std::isfinite(car.x) || !std::isfinite(car.y)) return;
        const float fx = static_cast<float>(std::clamp(car.x / track.width, 0.0, 1.0));
        const float fy = static_cast<float>(std::clamp(car.y / track.height, 0.0, 1.0));
        const float cx = box.x + fx * box.w, cy = box.y + fy * box.h;
        fill_circle(renderer, cx, cy, radius + 1.5f, SDL_Color{ring.r, ring.g, ring.b, alpha});
        fill_circle(renderer, cx, cy, radius, SDL_Color{c.r, c.g, c.b, alpha});
    };
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    dot(other, other_color, 4.0f, SDL_Color{0, 0, 0, 255});
    dot(me, me_color, 4.5f, SDL_Color{255, 255, 255, 255});
}
