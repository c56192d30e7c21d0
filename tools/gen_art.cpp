// Paints the game's pictures under art/: the two cars, the intro picture,
// the menu title lettering, the mouse pointer and the start button; and the
// desktop icon under icons/ in the sizes icon themes look for.
// Everything is drawn here from shapes and from our fonts in art/fonts/.
//
// Usage: gen_art [--force]   (run from the folder the game runs in)

#include <SDL.h>
#include <SDL_ttf.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "gen_common.h"

namespace {

using gen::Image;
using gen::Rgba;

constexpr float PI = 3.14159265f;

// ---- cars -------------------------------------------------------------

struct CarColours {
    Rgba body, stripe;
};

// A top-down car pointing up, filling a w x h canvas (about 1:2). All
// measurements are fractions of the canvas so the same car can be painted
// at any size.
void paint_car(Image& img, float ox, float oy, float w, float h, const CarColours& c) {
    // X and Y turn fractions of the canvas into image pixels, so the car can sit at any offset
    // (ox, oy). Lengths without a position, such as radii, are multiplied by w or h directly.
    auto X = [&](float f) { return ox + f * w; };
    auto Y = [&](float f) { return oy + f * h; };
    const float cx = X(0.5f);

    // Wheels first, so the body overlaps their inner halves.
    const Rgba tyre = gen::rgb(22, 22, 24);
    // Each wheel is centred 0.4 w from the axis and is 0.095 w to either side. At w = 160 the
    // right one spans x 128.8 to 159.2, just inside the canvas, while the hull ends at 137.6 by
    // the rear wheels, so about 22 pixels of tyre stay visible.
    for (float wy : {0.21f, 0.78f})
        for (float side : {-1.0f, 1.0f}) {
            const float wx = cx + side * 0.4f * w;
            gen::fill_sdf(img, wx - 0.1f * w, Y(wy) - 0.1f * h, wx + 0.1f * w, Y(wy) + 0.1f * h,
                          [&](float x, float y) {
                              return gen::sd_round_box(x, y, wx, Y(wy), 0.095f * w, 0.075f * h, 0.04f * w);
                          },
                          [&](float x, float) {
                              // Brightest along the wheel's middle and darker towards both sides,
                              // which makes the flat box read as a cylinder: the factor runs from
                              // 1.2 down to about 0.63.
                              const float lit = 1 - std::fabs(x - wx) / (0.1f * w);
                              return gen::shade(gen::rgb(40, 40, 44), 0.6f + 0.6f * lit);
                          });
            (void)tyre;
        }

    // Body: a rounded hull, narrower at the nose, lit along its spine.
    auto body_sdf = [&](float x, float y) {
        // Signed distance to the hull: negative inside, zero on the outline. The shadow, the paint
        // and the stripes share it, so a change of shape here moves them together.
        const float t = gen::clamp01((y - oy) / h);
        // Half the hull's width as a fraction of w: 0.36 amidships, up to 0.05 less at the nose
        // and 0.02 less at the tail. At w = 160 that is 57.6, 49.6 and 54.4 pixels. Because it
        // varies with y, the distance is only approximate along the tapered parts, but the outline
        // itself is exact.
        const float taper = 0.36f - 0.05f * gen::smoothstep(0.3f, 0.0f, t) - 0.02f * gen::smoothstep(0.8f, 1.0f, t);
        const float hx = taper * w;
        const float qx = std::fabs(x - cx) - hx, qy = std::fabs(y - Y(0.5f)) - 0.475f * h;
        const float r = 0.16f * w;
        const float ax = std::max(qx + r, 0.0f), ay = std::max(qy + r, 0.0f);
        // The usual rounded box: the hypot measures from the corner arc outside, the min term
        // handles the inside. At the centre of a 160 x 320 car, qx = -57.6, qy = -152 and r =
        // 25.6, so the result is -32 - 25.6 = -57.6, the distance to the nearer side.
        return std::hypot(ax, ay) + std::min(std::max(qx + r, qy + r), 0.0f) - r;
    };
    auto body_paint = [&](float x, float y) {
        const float u = (x - cx) / (0.36f * w);  // -1 .. 1 across
        // A parabola across the car, from 1.2 on the spine at the nose to 0.67 at the sides of the
        // tail, so the hull looks domed.
        const float lit = 1.12f - 0.45f * u * u + 0.08f * (1 - (y - oy) / h);
        return gen::shade(c.body, lit);
    };
    // Soft drop shadow below the hull for depth on any background.
    gen::fill_sdf(img, ox, oy, ox + w, oy + h, body_sdf, [&](float, float) { return gen::rgb(0, 0, 0, 0.25f); }, 3.0f);
    // Uses the same outline as the shadow and has to come after it, so that only the shadow's soft
    // fringe shows around the hull.
    gen::fill_sdf(img, ox, oy, ox + w, oy + h, body_sdf, body_paint);

    // Racing stripes from nose to tail.
    for (float side : {-1.0f, 1.0f}) {
        const float sx = cx + side * 0.085f * w;
        gen::fill_sdf(img, sx - 0.05f * w, oy, sx + 0.05f * w, oy + h,
                      [&](float x, float y) {
                          // Taking the larger of two distances keeps only what lies in both
                          // shapes: the band around sx and the hull. Adding 1.5 shrinks the hull
                          // by that many pixels here, so the stripes stop short of its edge; this
                          // margin is in pixels and does not scale with the car.
                          return std::max(body_sdf(x, y) + 1.5f, std::fabs(x - sx) - 0.045f * w);
                      },
                      [&](float x, float) {
                          // Measured from the car's axis with the hull's half-width, not from the
                          // stripe's own middle, so the stripes follow the curve of the body's
                          // shading.
                          const float u = (x - cx) / (0.36f * w);
                          return gen::shade(c.stripe, 1.05f - 0.3f * u * u);
                      });
    }

    // Cabin: windscreen, roof and rear window.
    const Rgba glass_dark = gen::rgb(24, 34, 52), glass_light = gen::rgb(110, 140, 180);
    auto glass = [&](float x, float y, float y0, float y1) {
        // The glass darkens from its upper edge y0 to its lower edge y1 and towards the sides. The
        // mix starts at 0.35 at the top centre and would reach about 1.04 in the windscreen's
        // lower corners, hence the outer clamp.
        const float t = gen::clamp01((y - y0) / (y1 - y0));
        const float u = std::fabs(x - cx) / (0.3f * w);
        return gen::mix(glass_light, glass_dark, gen::clamp01(0.35f + 0.5f * t + 0.2f * u));
    };
    // Windscreen: a trapezoid, wider at its base.
    {
        // Corners are stored as a flat list of x, y pairs, going round the shape.
        const std::vector<float> poly = {cx - 0.22f * w, Y(0.36f), cx + 0.22f * w, Y(0.36f),
                                         cx + 0.28f * w, Y(0.47f), cx - 0.28f * w, Y(0.47f)};
        // Subtracting 1.5 in the distance grows the trapezoid by 1.5 pixels and rounds its
        // corners. The box to fill is therefore larger than the polygon, by 3.2 pixels each way at
        // 160 x 320.
        gen::fill_sdf(img, cx - 0.3f * w, Y(0.35f), cx + 0.3f * w, Y(0.48f),
                      [&](float x, float y) { return gen::sd_polygon(x, y, poly) - 1.5f; },
                      [&](float x, float y) { return glass(x, y, Y(0.36f), Y(0.47f)); });
    }
    // Roof, slightly lighter than the body, carrying the stripes.
    gen::fill_sdf(img, cx - 0.3f * w, Y(0.47f), cx + 0.3f * w, Y(0.7f),
                  [&](float x, float y) { return gen::sd_round_box(x, y, cx, Y(0.585f), 0.27f * w, 0.11f * h, 0.08f * w); },
                  [&](float x, float y) {
                      const float u = (x - cx) / (0.27f * w);
                      // The roof hides the hull's stripes, so they are repeated here from the same
                      // 0.085 and 0.045. The inner fabs folds both sides into one test: at w =
                      // 160, pixels 6.4 to 20.8 from the axis are striped. Change these figures
                      // together with those of the hull's stripes or they no longer line up.
                      const bool on_stripe = std::fabs(std::fabs(x - cx) - 0.085f * w) < 0.045f * w;
                      const Rgba base = on_stripe ? c.stripe : c.body;
                      return gen::shade(base, 1.2f - 0.35f * u * u - 0.1f * (y - Y(0.47f)) / (0.23f * h));
                  });
    // Rear window.
    {
        // Mirrors the windscreen: here the wide edge is in front and the narrow one towards the
        // tail.
        const std::vector<float> poly = {cx - 0.26f * w, Y(0.71f), cx + 0.26f * w, Y(0.71f),
                                         cx + 0.21f * w, Y(0.79f), cx - 0.21f * w, Y(0.79f)};
        gen::fill_sdf(img, cx - 0.3f * w, Y(0.7f), cx + 0.3f * w, Y(0.8f),
                      [&](float x, float y) { return gen::sd_polygon(x, y, poly) - 1.0f; },
                      [&](float x, float y) { return glass(x, y, Y(0.71f), Y(0.79f)); });
    }
    // Headlights and tail lights.
    for (float side : {-1.0f, 1.0f}) {
        const float lx = cx + side * 0.24f * w;
        gen::fill_sdf(img, lx - 0.1f * w, Y(0.02f), lx + 0.1f * w, Y(0.08f),
                      [&](float x, float y) { return gen::sd_round_box(x, y, lx, Y(0.045f), 0.08f * w, 0.018f * h, 0.03f * w); },
                      [&](float, float) { return gen::rgb(255, 246, 200); });
        gen::fill_sdf(img, lx - 0.1f * w, Y(0.93f), lx + 0.1f * w, Y(0.98f),
                      [&](float x, float y) { return gen::sd_round_box(x, y, lx, Y(0.955f), 0.08f * w, 0.014f * h, 0.02f * w); },
                      [&](float, float) { return gen::rgb(255, 40, 30); });
    }
    // Rear wing across the tail.
    gen::fill_sdf(img, ox, Y(0.86f), ox + w, Y(0.92f),
                  [&](float x, float y) { return gen::sd_round_box(x, y, cx, Y(0.89f), 0.4f * w, 0.02f * h, 0.02f * w); },
                  [&](float x, float) { return gen::shade(gen::rgb(30, 30, 34), 1.3f - std::fabs(x - cx) / w); });
    // A soft specular sheen on the bonnet.
    gen::fill_sdf(img, cx - 0.2f * w, Y(0.08f), cx + 0.1f * w, Y(0.32f),
                  [&](float x, float y) { return gen::sd_round_box(x, y, cx - 0.08f * w, Y(0.2f), 0.07f * w, 0.09f * h, 0.06f * w); },
                  [&](float, float) { return gen::rgb(255, 255, 255, 0.22f); }, 6.0f);
}

// Draws `src` into `dst` centred at (cx, cy), turned by `angle` radians
// (clockwise on screen) and scaled, sampling bilinearly.
void draw_rotated(Image& dst, const Image& src, float cx, float cy, float angle, float scale) {
    const float ca = std::cos(angle), sa = std::sin(angle);
    const float hw = src.w * scale * 0.5f, hh = src.h * scale * 0.5f;
    // Half the diagonal, the radius of the circle that holds the scaled picture at whatever angle,
    // so the loops below cannot cut off a corner. They are also limited to dst, so a car partly
    // off the image is clipped.
    const float r = std::hypot(hw, hh);
    for (int y = std::max(0, static_cast<int>(cy - r)); y < std::min(dst.h, static_cast<int>(cy + r) + 1); ++y)
        for (int x = std::max(0, static_cast<int>(cx - r)); x < std::min(dst.w, static_cast<int>(cx + r) + 1); ++x) {
            const float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
            // Works backwards from each destination pixel to a source position, undoing the turn
            // and then the scale, so no holes appear between pixels. The halves convert between
            // pixel centres and indices: unturned at scale 1, with src.w = 160 and cx = 100, x =
            // 20 gives -79.5 + 80 - 0.5 = 0, the first column.
            const float u = (ca * dx + sa * dy) / scale + src.w * 0.5f - 0.5f;
            const float v = (-sa * dx + ca * dy) / scale + src.h * 0.5f - 0.5f;
            const int iu = static_cast<int>(std::floor(u)), iv = static_cast<int>(std::floor(v));
            // An index of -1 is let through because its right or lower neighbour is still in the
            // picture. This gives the border a half-covered pixel rather than a hard step.
            if (iu < -1 || iv < -1 || iu >= src.w || iv >= src.h) continue;
            const float fu = u - iu, fv = v - iv;
            Rgba acc{0, 0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                // Bit 0 of k picks the right neighbour and bit 1 the lower one. The four weights
                // add up to 1.
                const int su = iu + (k & 1), sv = iv + (k >> 1);
                const float wgt = ((k & 1) ? fu : 1 - fu) * ((k >> 1) ? fv : 1 - fv);
                // A neighbour outside the source adds nothing, which counts it as fully clear.
                if (su < 0 || sv < 0 || su >= src.w || sv >= src.h) continue;
                const Rgba& p = src.at(su, sv);
                // Colours are weighted by their alpha, so the colour stored in a clear pixel
                // cannot tint the car's edge.
                acc.r += p.r * p.a * wgt, acc.g += p.g * p.a * wgt, acc.b += p.b * p.a * wgt;
                acc.a += p.a * wgt;
            }
            // Skips pixels that are practically clear and keeps the division below away from zero.
            if (acc.a <= 0.001f) continue;
            // Divides the alpha back out of the colour and hands it to blend as coverage instead,
            // so it is not applied twice.
            const Rgba c{acc.r / acc.a, acc.g / acc.a, acc.b / acc.a, 1};
            dst.blend(x, y, c, acc.a);
        }
}

// ---- text -------------------------------------------------------------

// Coverage mask of a line of text (0..1 per pixel) rendered with SDL_ttf.
struct Mask {
    int w = 0, h = 0;
    // Row by row, w * h values without padding.
    std::vector<float> a;
    float at(int x, int y) const {
        // Reading outside the mask gives 0, which blur relies on when its window reaches past the
        // text.
        if (x < 0 || y < 0 || x >= w || y >= h) return 0;
        return a[static_cast<size_t>(y) * w + x];
    }
};

// Renders white text and keeps only its alpha as coverage, so the caller picks the colour.
// TTF_Init must have succeeded first. On failure it returns false with out unchanged, and reports
// font and rendering errors on stderr.
bool text_mask(const char* font_path, int size, int outline, const char* text, Mask& out) {
    TTF_Font* font = TTF_OpenFont(font_path, size);
    if (!font) {
        std::fprintf(stderr, "gen_art: %s: %s\n", font_path, TTF_GetError());
        return false;
    }
    // Must be set before rendering. An outline of n makes the rendered text n pixels larger on
    // each side, which draw_title allows for when it lines up the two masks.
    TTF_SetFontOutline(font, outline);
    SDL_Surface* s = TTF_RenderUTF8_Blended(font, text, SDL_Color{255, 255, 255, 255});
    TTF_CloseFont(font);
    if (!s) {
        std::fprintf(stderr, "gen_art: render %s: %s\n", text, TTF_GetError());
        return false;
    }
    // RGBA32 means the bytes lie in memory as R, G, B, A on either byte order, so the alpha is
    // byte 3 of each pixel below.
    SDL_Surface* c = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(s);
    if (!c) return false;
    out.w = c->w, out.h = c->h;
    out.a.resize(static_cast<size_t>(out.w) * out.h);
    for (int y = 0; y < out.h; ++y) {
        // Rows are found through the pitch, as a surface may pad them beyond 4 * w bytes.
        const auto* row = static_cast<const uint8_t*>(c->pixels) + static_cast<size_t>(y) * c->pitch;
        for (int x = 0; x < out.w; ++x) out.a[static_cast<size_t>(y) * out.w + x] = row[4 * x + 3] / 255.0f;
    }
    SDL_FreeSurface(c);
    return true;
}

// Composites a mask at (x0, y0) with a colour given per pixel.
void draw_mask(Image& img, const Mask& m, int x0, int y0, const std::function<Rgba(int, int)>& paint) {
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x) {
            // Uncovered pixels are skipped without calling paint. It is given positions within the
            // mask, not the image, so a gradient moves along with the text.
            const float a = m.at(x, y);
            if (a > 0) img.blend(x0 + x, y0 + y, paint(x, y), a);
        }
}

// A box blur of a mask, for soft shadows and glows.
Mask blur(const Mask& m, int radius, int pad) {
    Mask out;
    // The result is larger by pad on each side to give the blur room, so callers draw it pad
    // pixels further up and left. Keep pad at least as large as radius, or the blur is cut off at
    // the border.
    out.w = m.w + 2 * pad, out.h = m.h + 2 * pad;
    out.a.assign(static_cast<size_t>(out.w) * out.h, 0);
    std::vector<float> tmp(out.a.size(), 0);
    // One pass along the rows and one down the columns give the same as averaging a square, with
    // far fewer reads. With radius 4, a single pixel of 1 becomes 1/9 over nine pixels, then 1/81
    // over 9 x 9.
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x) {
            float s = 0;
            for (int k = -radius; k <= radius; ++k) s += m.at(x - pad + k, y - pad);
            tmp[static_cast<size_t>(y) * out.w + x] = s / (2 * radius + 1);
        }
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x) {
            float s = 0;
            for (int k = -radius; k <= radius; ++k) {
                const int yy = y + k;
                if (yy >= 0 && yy < out.h) s += tmp[static_cast<size_t>(yy) * out.w + x];
            }
            // Divides by the full window even where part of it lies outside, so the blur fades out
            // at the borders instead of brightening there.
            out.a[static_cast<size_t>(y) * out.w + x] = s / (2 * radius + 1);
        }
    return out;
}

const char* const TITLE_FONT = "art/fonts/Montserrat-Black.otf";
const char* const BRUSH_FONT = "art/fonts/RocketBrush-DYwyW.otf";

// The title lettering: a dark outline, a warm gradient fill and a bright
// upper edge. Drawn centred on (cx, cy).
bool draw_title(Image& img, float cx, float cy, int size, bool with_shadow) {
    // Both masks are made before anything is drawn, so a missing font leaves the image untouched.
    Mask fill, stroke;
    const int outline = std::max(2, size / 24);
    if (!text_mask(TITLE_FONT, size, 0, "Brumbel", fill) ||
        !text_mask(TITLE_FONT, size, outline, "Brumbel", stroke))
        return false;
    // Centred by the outlined text, the larger of the two; the fill is then placed relative to it.
    const int sx = static_cast<int>(cx - stroke.w / 2.0f), sy = static_cast<int>(cy - stroke.h / 2.0f);
    if (with_shadow) {
        // At size 300 the shadow has a padding of 37, a blur radius of 13 and an offset of 10
        // right and 16 down.
        const int pad = size / 8;
        const Mask soft = blur(stroke, size / 22, pad);
        draw_mask(img, soft, sx - pad + size / 30, sy - pad + size / 18,
                  [](int, int) { return gen::rgb(0, 0, 0, 0.6f); });
    }
    draw_mask(img, stroke, sx, sy, [](int, int) { return gen::rgb(40, 12, 8); });
    const Rgba top = gen::rgb(255, 246, 170), mid = gen::rgb(255, 178, 40), bottom = gen::rgb(236, 70, 30);
    const float fh = static_cast<float>(fill.h);
    // The fill's mask lacks the outline's margin, so it is moved in by that much to sit in the
    // middle of the stroke drawn before it.
    draw_mask(img, fill, sx + outline, sy + outline, [&](int x, int y) {
        const float t = y / fh;
        // Two gradients joined at half the height of the text line, top to mid and mid to bottom.
        // t comes from the mask's height, which is that of the line, not of each letter.
        Rgba c = t < 0.5f ? gen::mix(top, mid, t / 0.5f) : gen::mix(mid, bottom, (t - 0.5f) / 0.5f);
        // A glossy band just above the middle of the letters.
        if (t > 0.36f && t < 0.44f) c = gen::mix(c, gen::rgb(255, 255, 235), 0.35f);
        (void)x;
        return c;
    });
    return true;
}

// ---- the pictures -----------------------------------------------------

// Cars are drawn at 160 x 320: the game shrinks the sprite to its on-screen
// size anyway, and the ghost sprite's outline band (35 source pixels wide)
// needs a body wider than 70 pixels to leave a grey inside.
bool make_car(const std::string& path, const CarColours& c) {
    Image img(160, 320);
    paint_car(img, 0, 0, 160, 320, c);
    return gen::save_png(img, path);
}

// Shared by the sprite and the intro, and for the red car also by the icon, so the pictures agree.
const CarColours RED_CAR = {gen::rgb(214, 52, 46), gen::rgb(255, 200, 80)};
const CarColours BLUE_CAR = {gen::rgb(52, 104, 214), gen::rgb(200, 230, 255)};

// Painted back to front: sky, road, skid marks and cars, streaks, then the lettering. Returns
// false before saving if some text cannot be rendered, so a partly painted picture is not written.
bool make_intro(const std::string& path) {
    const int W = 1920, H = 1080;
    Image img(W, H, gen::rgb(0, 0, 0));
    // Dusk sky down to a dark horizon, with a warm glow behind the title.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const float t = static_cast<float>(y) / H;
            Rgba c = gen::mix(gen::rgb(18, 22, 58), gen::rgb(120, 46, 84), gen::smoothstep(0.0f, 0.62f, t));
            c = gen::mix(c, gen::rgb(26, 18, 30), gen::smoothstep(0.62f, 1.0f, t));
            // A bell-shaped glow centred at (960, 389): 1 in the middle and about 0.37 at 672
            // pixels to the side or 216 above or below. The next line lets it replace at most 45%
            // of the sky.
            const float g = std::exp(-(std::pow((x - W * 0.5f) / (W * 0.35f), 2.0f) + std::pow((y - H * 0.36f) / (H * 0.2f), 2.0f)));
            c = gen::mix(c, gen::rgb(255, 150, 70), g * 0.45f);
            c = gen::shade(c, 1 + (gen::hash2(x, y, 3) - 0.5f) * 0.04f);
            img.at(x, y) = c;
        }
    // A road sweeping up the lower half in perspective, and the two cars
    // racing side by side along it with skid marks behind them.
    auto road_centre = [&](float y) { return W * 0.5f + std::sin((y - H * 0.55f) / H * 2.2f) * W * 0.12f; };
    auto road_half = [&](float y) {
        // t runs from 0 at the horizon, y = 594, to 1 at the bottom. Half the road's width grows
        // from 40 to 940 pixels, mostly through the square, which gives the perspective.
        const float t = (y - H * 0.55f) / (H * 0.45f);
        return 40 + t * t * 700 + t * 200;
    };
    for (int y = static_cast<int>(H * 0.55f); y < H; ++y) {
        const float t = (y - H * 0.55f) / (H * 0.45f);
        const float half = road_half(static_cast<float>(y));
        const float c = road_centre(static_cast<float>(y));
        for (int x = 0; x < W; ++x) {
            // Distance from the road's middle in half-widths: up to 1 is tarmac, 1 to 1.12 is
            // kerb, and the rest stays sky.
            const float d = std::fabs(x - c) / half;
            if (d > 1.12f) continue;
            Rgba col = gen::shade(gen::rgb(52, 52, 60), 0.7f + 0.5f * t);
            col = gen::shade(col, 1 + (gen::hash2(x, y, 9) - 0.5f) * 0.12f);
            if (d > 1.0f) {
                // The square root makes the kerb's bands grow towards the viewer: band k ends at t
                // = ((k + 1) / 40)², so the first is under one row high and the last about 24.
                const bool red = (static_cast<int>(std::sqrt(t) * 40) & 1);
                col = red ? gen::rgb(200, 40, 40) : gen::rgb(230, 230, 230);
                col = gen::shade(col, 0.5f + 0.5f * t);
            } else if (d > 0.93f && d < 0.97f) {
                col = gen::mix(col, gen::rgb(230, 230, 220), 0.8f);
            }
            // The first factor softens the kerb's outer edge over two pixels; the second fades the
            // road in over its first 8%, about 39 rows, so it does not start with a hard line at
            // the horizon.
            img.blend(x, y, col, gen::clamp01((1.12f - d) * half * 0.5f) * gen::smoothstep(0.0f, 0.08f, t));
        }
    }
    Image red(160, 320), blue(160, 320);
    paint_car(red, 0, 0, 160, 320, RED_CAR);
    paint_car(blue, 0, 0, 160, 320, BLUE_CAR);
    for (int k = 0; k < 2; ++k) {
        // Red, drawn first, is in the left lane and further away; blue is on the right, nearer,
        // and so goes on top where they meet.
        const float lane = k ? 0.45f : -0.45f;
        const float by = k ? H * 0.8f : H * 0.74f;
        auto lane_x = [&](float y) { return road_centre(y) + lane * road_half(y); };
        // How far the lane moves sideways per row, from the rows just above and below the car. The
        // angle is negated because the car points up the picture, against growing y.
        const float slope = (lane_x(by + 1) - lane_x(by - 1)) / 2;
        const float ang = -std::atan(slope) * 0.6f;  // roughly along the road, a little drift
        // Follows the perspective: about 0.76 for red at y = 799 and 0.83 for blue at y = 864.
        const float scale = 0.55f + 0.5f * (by - H * 0.55f) / (H * 0.45f);
        // Two trails of faint dots, 2 pixels apart and about 6 in radius, which overlap and build
        // up to a darker mark that thins out with i. They start 100 * scale below the car's
        // centre, under its tail, so the car must be drawn after them.
        for (float side : {-1.0f, 1.0f})
            for (int i = 0; i < 200; ++i) {
                const float y = by + 100 * scale + i * 2.0f;
                const float x = lane_x(y) + side * 50 * scale;
                gen::fill_sdf(img, x - 10, y - 10, x + 10, y + 10,
                              [&](float px, float py) { return gen::sd_circle(px, py, x, y, 8 * scale); },
                              [&](float, float) { return gen::rgb(10, 10, 12, 0.06f * (1 - i / 200.0f)); });
            }
        draw_rotated(img, k ? blue : red, lane_x(by), by, ang, scale);
    }
    // Speed streaks.
    gen::Rng rng(1234);
    for (int i = 0; i < 70; ++i) {
        // The order of these three draws matters: swapping them hands the generator's numbers to
        // other values and gives different streaks for the same seed.
        const float y = rng.range(H * 0.1f, H * 0.6f), x = rng.range(0, W), len = rng.range(80, 320);
        gen::fill_sdf(img, x - 4, y - 4, x + len + 4, y + 4,
                      [&](float px, float py) { return gen::sd_segment(px, py, x, y, x + len, y, 1.2f); },
                      [&](float px, float) { return gen::rgb(255, 230, 200, 0.25f * (1 - (px - x) / len)); });
    }
    if (!draw_title(img, W * 0.5f, H * 0.3f, 300, true)) return false;
    Mask sub;
    if (!text_mask(BRUSH_FONT, 64, 0, "two-player rally racing", sub)) return false;
    // The -8 undoes the padding that blur added; +4 and +5 are the shadow's actual offset.
    draw_mask(img, blur(sub, 4, 8), static_cast<int>(W * 0.5f - sub.w / 2.0f) - 8 + 4, static_cast<int>(H * 0.47f) - 8 + 5,
              [](int, int) { return gen::rgb(0, 0, 0, 0.7f); });
    draw_mask(img, sub, static_cast<int>(W * 0.5f - sub.w / 2.0f), static_cast<int>(H * 0.47f),
              [](int, int) { return gen::rgb(250, 236, 220); });
    return gen::save_png(img, path);
}

bool make_menu_header(const std::string& path) {
    Image img(1100, 300);
    if (!draw_title(img, 550, 150, 220, false)) return false;
    return gen::save_png(img, path);
}

bool make_mouse(const std::string& path) {
    Image img(48, 64);
    // Arrow with its tip at the picture's top-left corner (the hot spot).
    const std::vector<float> arrow = {1, 1, 1, 50, 13, 39, 22, 60, 31, 56, 22, 36, 38, 36};
    // The arrow's corners, each moved by 3 right and 3 down; change both lists together.
    const std::vector<float> shadow = {4, 4, 4, 53, 16, 42, 25, 63, 34, 59, 25, 39, 41, 39};
    gen::fill_sdf(img, 0, 0, 48, 64, [&](float x, float y) { return gen::sd_polygon(x, y, shadow); },
                  [](float, float) { return gen::rgb(0, 0, 0, 0.35f); }, 2.5f);
    gen::fill_sdf(img, 0, 0, 48, 64, [&](float x, float y) { return gen::sd_polygon(x, y, arrow) - 1.0f; },
                  [](float, float) { return gen::rgb(20, 20, 28); });
    // The dark arrow was grown by 1 pixel and this light one is shrunk by 2, which leaves a dark
    // rim about 3 pixels wide.
    gen::fill_sdf(img, 0, 0, 48, 64, [&](float x, float y) { return gen::sd_polygon(x, y, arrow) + 2.0f; },
                  [](float x, float y) { return gen::mix(gen::rgb(255, 255, 255), gen::rgb(255, 210, 120), gen::clamp01((x + y) / 80)); });
    return gen::save_png(img, path);
}

bool make_start_button(const std::string& path) {
    const int W = 640, H = 160;
    Image img(W, H);
    const float cx = W / 2.0f, cy = H / 2.0f, hx = 300, hy = 62;
    // With the corner radius equal to half the height, the ends become half circles.
    auto pill = [&](float x, float y) { return gen::sd_round_box(x, y, cx, cy, hx, hy, hy); };
    // Evaluating the shape at (x - 4, y - 6) moves it 4 right and 6 down.
    gen::fill_sdf(img, 0, 0, W, H, [&](float x, float y) { return pill(x - 4, y - 6); },
                  [](float, float) { return gen::rgb(0, 0, 0, 0.45f); }, 6.0f);
    gen::fill_sdf(img, 0, 0, W, H, pill, [](float, float) { return gen::rgb(60, 14, 6); });
    // Shrunk by 6 pixels, so the dark pill beneath remains as a rim.
    gen::fill_sdf(img, 0, 0, W, H, [&](float x, float y) { return pill(x, y) + 6; }, [&](float, float y) {
        const float t = (y - (cy - hy)) / (2 * hy);
        return gen::mix(gen::rgb(255, 196, 60), gen::rgb(222, 64, 28), gen::clamp01(t));
    });
    // Gloss on the upper half.
    gen::fill_sdf(img, 0, 0, W, H,
                  [&](float x, float y) { return gen::sd_round_box(x, y, cx, cy - hy * 0.45f, hx - 26, hy * 0.4f, hy * 0.4f); },
                  [&](float, float y) {
                      // Runs from 0 to 1 over exactly the height of the gloss, y 27.3 to 76.9, so
                      // it fades from 40% white to nothing at its lower edge.
                      const float t = (y - (cy - hy * 0.85f)) / (hy * 0.8f);
                      return gen::rgb(255, 255, 255, 0.4f * (1 - gen::clamp01(t)));
                  }, 2.0f);
    Mask label;
    if (!text_mask(TITLE_FONT, 68, 0, "START RACING", label)) return false;
    const int lx = static_cast<int>(cx - label.w / 2.0f), ly = static_cast<int>(cy - label.h / 2.0f);
    draw_mask(img, blur(label, 3, 6), lx - 6 + 3, ly - 6 + 4, [](int, int) { return gen::rgb(80, 20, 0, 0.8f); });
    draw_mask(img, label, lx, ly, [](int, int) { return gen::rgb(255, 255, 250); });
    return gen::save_png(img, path);
}

// The desktop icon: the red car drifting through a kerbed bend, on a rounded
// tile. Painted afresh at every size rather than scaled, so the small
// icons stay sharp; everything is a fraction of the size n.
bool make_icon(const std::string& path, int n) {
    Image img(n, n);
    const float N = static_cast<float>(n);
    auto tile = [&](float x, float y) { return gen::sd_round_box(x, y, N / 2, N / 2, N * 0.47f, N * 0.47f, N * 0.18f); };
    gen::fill_sdf(img, 0, 0, N, N, tile, [&](float x, float y) {
        const float t = (x + y) / (2 * N);
        return gen::mix(gen::rgb(86, 168, 72), gen::rgb(34, 96, 44), t);
    });
    // The bend: a ring around the bottom-left corner, clipped to the tile.
    const float bx = N * 0.08f, by = N * 0.92f, radius = N * 0.62f, half = N * 0.17f, kerb = N * 0.045f;
    auto ring = [&](float x, float y, float r) {
        // Distance to a band of half-width r around the circle; the max cuts it to the tile, so
        // the road ends at the tile's rounded border.
        return std::max(std::fabs(std::hypot(x - bx, y - by) - radius) - r, tile(x, y));
    };
    // The kerb is a wider ring and the road is painted over it, leaving a striped edge on both its
    // inner and outer side.
    gen::fill_sdf(img, 0, 0, N, N, [&](float x, float y) { return ring(x, y, half + kerb); },
                  [&](float x, float y) {
                      // by - y because y grows downwards: the angle is 0 to the right and
                      // increases towards the top.
                      const float a = std::atan2(by - y, x - bx);
                      // Seven stripes to a quarter turn. The floor matters below angle 0: plain
                      // truncation would put -0.5 and 0.5 both in stripe 0 and make it twice as
                      // wide.
                      const bool red = static_cast<int>(std::floor(a / (PI / 14))) % 2 == 0;
                      return red ? gen::rgb(220, 40, 36) : gen::rgb(245, 245, 240);
                  });
    gen::fill_sdf(img, 0, 0, N, N, [&](float x, float y) { return ring(x, y, half); },
                  [&](float x, float y) {
                      const float d = std::fabs(std::hypot(x - bx, y - by) - radius) / half;
                      return gen::shade(gen::rgb(74, 74, 84), 1.1f - 0.25f * d);
                  });
    // The car climbs the bend at its middle, its nose turned a little into
    // the corner as in a drift.
    const float cw = N * 0.26f, ch = N * 0.52f;
    Image car(static_cast<int>(std::ceil(cw)), static_cast<int>(std::ceil(ch)));
    paint_car(car, 0, 0, cw, ch, RED_CAR);
    const float ang = PI / 4;
    // Places the car 45 degrees up the ring. Turning it by -ang points it up and left along the
    // road there; the further -0.3 radians is the drift.
    draw_rotated(img, car, bx + radius * std::cos(ang), by - radius * std::sin(ang), -ang - 0.3f, 1.0f);
    return gen::save_png(img, path);
}

}  // namespace

int main(int argc, char** argv) {
    // With --force each picture is painted again, even if it is up to date.
    const bool force = gen::has_flag(argc, argv, "--force");
    const std::string self = gen::self_path(argv[0]);
    if (TTF_Init() != 0) {
        std::fprintf(stderr, "gen_art: TTF_Init: %s\n", TTF_GetError());
        return 1;
    }
    struct Job {
        const char* path;
        // The fonts the picture is drawn with. A picture that starts using another font must list
        // it here, or a change to that font will not get it repainted.
        std::vector<std::string> fonts;
        std::function<bool(const std::string&)> make;
    };
    const std::vector<Job> jobs = {
        {"art/red4.png", {}, [](const std::string& p) { return make_car(p, RED_CAR); }},
        {"art/blue4.png", {}, [](const std::string& p) { return make_car(p, BLUE_CAR); }},
        {"art/intro.png", {TITLE_FONT, BRUSH_FONT}, make_intro},
        {"art/menu_header_alpha.png", {TITLE_FONT}, make_menu_header},
        {"art/mouse2b.png", {}, make_mouse},
        {"art/start_racing4.png", {TITLE_FONT}, make_start_button},
        // The window's own icon, read by the game from its data folder.
        {"art/icon.png", {}, [](const std::string& p) { return make_icon(p, 128); }},
        {"icons/hicolor/48x48/apps/brumbel.png", {}, [](const std::string& p) { return make_icon(p, 48); }},
        {"icons/hicolor/64x64/apps/brumbel.png", {}, [](const std::string& p) { return make_icon(p, 64); }},
        {"icons/hicolor/128x128/apps/brumbel.png", {}, [](const std::string& p) { return make_icon(p, 128); }},
        {"icons/hicolor/256x256/apps/brumbel.png", {}, [](const std::string& p) { return make_icon(p, 256); }},
    };
    int failures = 0;
    for (const Job& j : jobs) {
        std::vector<std::string> inputs = j.fonts;
        // The program itself counts as an input, so pictures are also checked against the tool
        // that draws them.
        inputs.push_back(self);
        if (!force && gen::up_to_date(j.path, inputs)) continue;
        // A failed picture is counted but the remaining ones are still tried; the exit code is 1
        // if at least one failed.
        if (j.make(j.path))
            std::printf("gen_art: %s\n", j.path);
        else
            ++failures;
    }
    TTF_Quit();
    return failures ? 1 : 0;
}
