/*
 * Makes ghost car pictures pixel by pixel and runs the screen that tunes them. A source picture is
 * converted to a separate RGBA32 copy and recoloured while locked; its alpha gives a mask of
 * inside pixels, and distances within that mask decide which of them get a coloured band. The
 * sprite makers do all this at source size and only then hand the surface over to become a car
 * texture. The tuning screen keeps the ghost and silhouette textures side by side and rebuilds
 * just the pair that a key press affected.
 */
#include "ghost.h"

#include <SDL_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "assets.h"
#include "display.h"

namespace {

// Rows are pitch bytes apart, which may be more than w * 4. RGBA32 fixes the byte order, so p[0]
// to p[3] are red, green, blue and alpha on any machine. Coordinates are not checked.
uint8_t* pixel_at(SDL_Surface* s, int x, int y) {
    return static_cast<uint8_t*>(s->pixels) + static_cast<size_t>(y) * s->pitch + x * 4;
}

// Chamfer distance from every inside pixel to the nearest outside one, with
// the picture's border counting as outside. Two passes, eight neighbours.
std::vector<float> inside_distance(const std::vector<uint8_t>& inside, int w, int h) {
    const float diag = 1.4142135f;
    std::vector<float> d(inside.size());
    // Inside pixels start practically infinite so that any real distance wins the min; outside
    // pixels stay 0.
    for (size_t i = 0; i < inside.size(); ++i) d[i] = inside[i] ? 1e9f : 0.0f;
    // Beyond the border the distance is 0, so an inside pixel on the edge ends at 1. In a 5 x 5
    // picture that is all inside, the centre gets 3.
    auto at = [&](int x, int y) -> float {
        if (x < 0 || y < 0 || x >= w || y >= h) return 0.0f;
        return d[static_cast<size_t>(y) * w + x];
    };
    // Going down and right, the four neighbours read here are already done in this pass, so
    // distances from above and from the left cross the picture in one sweep.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            if (!inside[i]) continue;
            d[i] = std::min({d[i], at(x - 1, y) + 1, at(x, y - 1) + 1, at(x - 1, y - 1) + diag,
                             at(x + 1, y - 1) + diag});
        }
    }
    // The mirrored sweep adds distances from below and from the right. Both loops must run
    // backwards, or these four neighbours would not be ready.
    for (int y = h - 1; y >= 0; --y) {
        for (int x = w - 1; x >= 0; --x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            if (!inside[i]) continue;
            d[i] = std::min({d[i], at(x + 1, y) + 1, at(x, y + 1) + 1, at(x + 1, y + 1) + diag,
                             at(x - 1, y + 1) + diag});
        }
    }
    return d;
}

// Paints every inside pixel closer than K to the outside in colour c,
// keeping its alpha. The surface is locked, RGBA32.
void paint_band(SDL_Surface* s, const std::vector<uint8_t>& inside, int K, SDL_Color c) {
    const int w = s->w, h = s->h;
    const std::vector<float> dist = inside_distance(inside, w, h);
    const float k = static_cast<float>(K);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            // An inside distance is at least 1, so K of 0 or 1 paints nothing, while K of 2 takes
            // the pixels at 1 and 1.41.
            if (!inside[i] || !(dist[i] < k)) continue;
            uint8_t* p = pixel_at(s, x, y);
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
        }
    }
}

// Empty when loading or conversion fails; the picture as loaded is freed on return either way.
SurfacePtr load_rgba(const char* path) {
    SurfacePtr loaded(load_picture(path));
    if (!loaded) return nullptr;
    return SurfacePtr(SDL_ConvertSurfaceFormat(loaded.get(), SDL_PIXELFORMAT_RGBA32, 0));
}

}  // namespace

SDL_Surface* ghost_transform(SDL_Surface* picture, int K, SDL_Color outline) {
    if (!picture) return nullptr;
    SurfacePtr out(SDL_ConvertSurfaceFormat(picture, SDL_PIXELFORMAT_RGBA32, 0));
    if (!out || SDL_LockSurface(out.get()) != 0) return nullptr;
    const int w = out->w, h = out->h;
    std::vector<uint8_t> inside(static_cast<size_t>(w) * h, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = pixel_at(out.get(), x, y);
            // Fully transparent pixels keep their colour and stay out of the mask.
            if (p[3] == 0) continue;
            inside[static_cast<size_t>(y) * w + x] = 1;
            // Weighted brightness plus 40, capped before the cast so that it cannot wrap. Pure red
            // gives 76 + 40 = 116; white would give 295 and stays at 255.
            const int g = static_cast<int>(
                std::min(255.0, 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2] + 40.0));
            p[0] = p[1] = p[2] = static_cast<uint8_t>(g);
        }
    }
    // Must follow the grey loop, which would otherwise turn the band grey as well.
    paint_band(out.get(), inside, K, outline);
    SDL_UnlockSurface(out.get());
    return out.release();
}

void ghost_add_rim(SDL_Surface* rgba, int K) {
    // Another pixel format is left untouched, because the loops address bytes in RGBA order.
    if (!rgba || rgba->format->format != SDL_PIXELFORMAT_RGBA32 || SDL_LockSurface(rgba) != 0)
        return;
    const int w = rgba->w, h = rgba->h;
    std::vector<uint8_t> inside(static_cast<size_t>(w) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            inside[static_cast<size_t>(y) * w + x] = pixel_at(rgba, x, y)[3] != 0;
    // Painting never alters alpha, so the mask is the same on a picture that already has an
    // outline, and the rim covers that band's outer part.
    paint_band(rgba, inside, K, GHOST_RIM);
    SDL_UnlockSurface(rgba);
}

SDL_Surface* ghost_pale_transform(SDL_Surface* picture, int rim_K) {
    if (!picture) return nullptr;
    SurfacePtr out(SDL_ConvertSurfaceFormat(picture, SDL_PIXELFORMAT_RGBA32, 0));
    if (!out || SDL_LockSurface(out.get()) != 0) return nullptr;
    const uint8_t pale[3] = {GHOST_PALE.r, GHOST_PALE.g, GHOST_PALE.b};
    for (int y = 0; y < out->h; ++y) {
        for (int x = 0; x < out->w; ++x) {
            uint8_t* p = pixel_at(out.get(), x, y);
            if (p[3] == 0) continue;
            // Each channel moves 60 % of the way to the pale colour: 0 towards 236 gives 141.6,
            // stored as 142. The result lies between the two values, so it fits a byte.
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<uint8_t>(std::lround(p[c] + (pale[c] - p[c]) * GHOST_PALE_MIX));
        }
    }
    // Unlocked first because ghost_add_rim takes its own lock.
    SDL_UnlockSurface(out.get());
    ghost_add_rim(out.get(), rim_K);
    return out.release();
}

TexturePtr ghost_make_texture(SDL_Renderer* renderer, const char* path, SDL_Color outline) {
    SurfacePtr rgba = load_rgba(path);
    if (!rgba) return nullptr;
    SurfacePtr ghost(ghost_transform(rgba.get(), GHOST_OUTLINE_K, outline));
    // The full-size source is no longer needed, so it is freed before the next steps allocate
    // more.
    rgba.reset();
    if (!ghost) return nullptr;
    // The rim goes on after the outline: distances below 12 become rim, and those from 12 to below
    // 35 keep the outline colour.
    ghost_add_rim(ghost.get(), GHOST_RIM_K);
    return car_texture_from_surface(renderer, ghost.get());
}

TexturePtr ghost_make_pale_texture(SDL_Renderer* renderer, const char* path) {
    SurfacePtr rgba = load_rgba(path);
    if (!rgba) return nullptr;
    SurfacePtr ghost(ghost_pale_transform(rgba.get(), GHOST_RIM_K));
    rgba.reset();
    if (!ghost) return nullptr;
    return car_texture_from_surface(renderer, ghost.get());
}

TexturePtr make_silhouette_texture(SDL_Renderer* renderer, SDL_Surface* picture, int threshold) {
    if (!picture) return nullptr;
    SurfacePtr s(SDL_ConvertSurfaceFormat(picture, SDL_PIXELFORMAT_RGBA32, 0));
    if (!s || SDL_LockSurface(s.get()) != 0) return nullptr;
    for (int y = 0; y < s->h; ++y) {
        for (int x = 0; x < s->w; ++x) {
            uint8_t* p = pixel_at(s.get(), x, y);
            // Strictly greater: threshold 0 keeps every pixel with some alpha, and 255 keeps none.
            const uint8_t a = p[3] > threshold ? 255 : 0;
            // Transparent pixels are blackened too, so linear filtering has no leftover colour to
            // blend in at the edges.
            p[0] = p[1] = p[2] = 0;
            p[3] = a;
        }
    }
    SDL_UnlockSurface(s.get());
    TexturePtr tex(SDL_CreateTextureFromSurface(renderer, s.get()));
    if (!tex) return tex;
    SDL_SetTextureScaleMode(tex.get(), SDL_ScaleModeLinear);
    SDL_SetTextureBlendMode(tex.get(), SDL_BLENDMODE_BLEND);
    return tex;
}

void draw_fitted(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect& box) {
    if (!texture) return;
    int tw = 0, th = 0;
    if (SDL_QueryTexture(texture, nullptr, nullptr, &tw, &th) != 0 || tw <= 0 || th <= 0) return;
    // The tighter side decides. A 200 x 100 texture in a 300 x 300 box gets f = 1.5, is drawn 300
    // x 150 and starts 75 below the box's top.
    const double f = std::min(static_cast<double>(box.h) / th, static_cast<double>(box.w) / tw);
    const int w = static_cast<int>(std::lround(tw * f));
    const int h = static_cast<int>(std::lround(th * f));
    const SDL_Rect dst{box.x + (box.w - w) / 2, box.y + (box.h - h) / 2, w, h};
    SDL_RenderCopy(renderer, texture, nullptr, &dst);
}

GhostTuningChange ghost_tuning_key(GhostTuning& t, SDL_Keycode key) {
    auto step = [](int& v, int delta, int lo, int hi) {
        // A step past the range is cut to the limit and still counts as a change if the value
        // moved: threshold 252 goes to 255 on Up, and the next Up reports none.
        const int n = std::min(std::max(v + delta, lo), hi);
        const bool changed = n != v;
        v = n;
        return changed;
    };
    switch (key) {
    case SDLK_a:
        t.silhouettes = !t.silhouettes;
        return GhostTuningChange::mode;
    case SDLK_UP:
        return step(t.threshold, 4, 0, 255) ? GhostTuningChange::threshold : GhostTuningChange::none;
    case SDLK_DOWN:
        return step(t.threshold, -4, 0, 255) ? GhostTuningChange::threshold
                                             : GhostTuningChange::none;
    case SDLK_RIGHT:
        return step(t.K, 1, 0, 200) ? GhostTuningChange::outline : GhostTuningChange::none;
    case SDLK_LEFT:
        return step(t.K, -1, 0, 200) ? GhostTuningChange::outline : GhostTuningChange::none;
    default:
        return GhostTuningChange::none;
    }
}

namespace {

// A full-resolution ghost preview at the half opacity the race draws it with.
TexturePtr ghost_preview(SDL_Renderer* renderer, SDL_Surface* picture, int K, SDL_Color outline) {
    // No rim and no downscaling here, so K shows in source pixels. A null picture comes back as an
    // empty texture.
    SurfacePtr g(ghost_transform(picture, K, outline));
    if (!g) return nullptr;
    TexturePtr tex(SDL_CreateTextureFromSurface(renderer, g.get()));
    if (!tex) return tex;
    SDL_SetTextureScaleMode(tex.get(), SDL_ScaleModeLinear);
    SDL_SetTextureBlendMode(tex.get(), SDL_BLENDMODE_BLEND);
    SDL_SetTextureAlphaMod(tex.get(), 128);
    return tex;
}

void print_outline(int K) {
    std::printf("outline K = %d px\n", K);
    // Flushed so that the value appears at once even when the output is piped.
    std::fflush(stdout);
}

void print_threshold(int t) {
    std::printf("alpha threshold = %d (alpha <= %d is transparent)\n", t, t);
    std::fflush(stdout);
}

// One copy of the texture `width` pixels wide, aspect kept, centred on (cx, cy).
void draw_centred(SDL_Renderer* renderer, SDL_Texture* tex, double cx, double cy, double width) {
    if (!tex) return;
    int tw = 0, th = 0;
    if (SDL_QueryTexture(tex, nullptr, nullptr, &tw, &th) != 0 || tw <= 0 || th <= 0) return;
    const double height = width * th / tw;
    const SDL_FRect dst{float(cx - width / 2), float(cy - height / 2), float(width),
                        float(height)};
    SDL_RenderCopyF(renderer, tex, nullptr, &dst);
}

}  // namespace

int run_test_ghost(SDL_Window* window, SDL_Renderer* renderer) {
    (void)window;
    // The logical size is 0 x 0 when none is set; the layout then uses the output size.
    int W = 0, H = 0;
    SDL_RenderGetLogicalSize(renderer, &W, &H);
    if (W <= 0 || H <= 0) SDL_GetRendererOutputSize(renderer, &W, &H);

    // A picture that fails to load leaves empty handles, which the makers and drawing functions
    // below accept; its places stay blank.
    SurfacePtr red = load_rgba("art/red4.png");
    SurfacePtr blue = load_rgba("art/blue4.png");
    GhostTuning t;
    TexturePtr red_ghost = ghost_preview(renderer, red.get(), t.K, GHOST_OUTLINE_RED);
    TexturePtr blue_ghost = ghost_preview(renderer, blue.get(), t.K, GHOST_OUTLINE_BLUE);
    TexturePtr red_sil = make_silhouette_texture(renderer, red.get(), t.threshold);
    TexturePtr blue_sil = make_silhouette_texture(renderer, blue.get(), t.threshold);
    print_outline(t.K);
    print_threshold(t.threshold);

    bool running = true;
    int result = 0;
    while (running) {
        SDL_Event ev;
        while (SDL_PollEvent(&ev)) {
            if (ev.type == SDL_QUIT ||
                (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_CLOSE)) {
                // The rest of the queue is still read, so a later Escape or close event in it
                // decides the result.
                running = false;
                result = 0;
            } else if (ev.type == SDL_KEYDOWN) {
                if (ev.key.keysym.sym == SDLK_ESCAPE) {
                    running = false;
                    result = 1;
                    continue;
                }
                // A mode change needs no rebuild, since both pairs of textures are kept ready.
                switch (ghost_tuning_key(t, ev.key.keysym.sym)) {
                case GhostTuningChange::threshold:
                    red_sil = make_silhouette_texture(renderer, red.get(), t.threshold);
                    blue_sil = make_silhouette_texture(renderer, blue.get(), t.threshold);
                    print_threshold(t.threshold);
                    break;
                case GhostTuningChange::outline:
                    red_ghost = ghost_preview(renderer, red.get(), t.K, GHOST_OUTLINE_RED);
                    blue_ghost = ghost_preview(renderer, blue.get(), t.K, GHOST_OUTLINE_BLUE);
                    print_outline(t.K);
                    break;
                default:
                    break;
                }
            }
        }
        SDL_Texture* rt = t.silhouettes ? red_sil.get() : red_ghost.get();
        SDL_Texture* bt = t.silhouettes ? blue_sil.get() : blue_ghost.get();
        SDL_SetRenderDrawColor(renderer, 115, 115, 115, 255);
        SDL_RenderClear(renderer);
        // The box leaves 20 pixels above and 140 below, where the small copies go.
        draw_fitted(renderer, rt, SDL_Rect{40, 20, W / 2 - 80, H - 160});
        draw_fitted(renderer, bt, SDL_Rect{W / 2 + 40, 20, W / 2 - 80, H - 160});
        // Below each preview, the sprite at the size cars have in a race.
        const double s = 13.2 * zoom_factor();
        const double cy = H - 60;
        draw_centred(renderer, rt, W / 4 - 2 * s, cy, s);
        draw_centred(renderer, rt, W / 4 + 2 * s, cy, 2 * s);
        // Three quarters across: W = 1600 gives 800 * 1.5 = 1200.
        const double bx = W / 2 * 1.5;
        draw_centred(renderer, bt, bx - 2 * s, cy, s);
        draw_centred(renderer, bt, bx + 2 * s, cy, 2 * s);
        present_frame(renderer);
        SDL_Delay(10);  // the renderer may run without vsync
    }
    return result;
}
