// The menu's layout geometry (shared with the mouse hit tests), its
// pre-rendered textures and the drawing of one frame.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "display.h"
#include "menu.h"
#include "menu_detail.h"
#include "window_pixels.h"

using namespace menu_detail;

namespace {

// Gold marks whatever is chosen and the player's results, grey-blue the choices not taken and the
// quieter text, and HEADING the column headings and the hovered help button.
constexpr SDL_Color GOLD{255, 215, 80, 255};
constexpr SDL_Color GREY_BLUE{150, 165, 195, 255};
constexpr SDL_Color HEADING{210, 225, 255, 255};

// Turns a fraction of the content rectangle into a logical coordinate, cutting off the decimals:
// with c.x 0 and c.w 1280, 0.26 gives 332.8 and so 332. Drawing and hit tests share these helpers,
// so both round alike.
int at_w(const SDL_Rect& c, float p) { return c.x + static_cast<int>(static_cast<float>(c.w) * p); }
int at_h(const SDL_Rect& c, float p) { return c.y + static_cast<int>(static_cast<float>(c.h) * p); }

// The tint and alpha stay set on the texture afterwards, so other code that copies the same
// texture has to set its own first. A missing texture is skipped, which lets callers pass labels
// that were never made.
void draw_tex(SDL_Renderer* r, SDL_Texture* t, int x, int y, int w, int h, SDL_Color c,
              uint8_t alpha) {
    if (!t) return;
    SDL_Rect d{x, y, w, h};
    SDL_SetTextureColorMod(t, c.r, c.g, c.b);
    SDL_SetTextureAlphaMod(t, alpha);
    SDL_RenderCopy(r, t, nullptr, &d);
}

void draw_label(SDL_Renderer* r, const MenuLabel& l, int x, int y, SDL_Color c,
                uint8_t alpha = 255) {
    draw_tex(r, l.tex.get(), x, y, l.w, l.h, c, alpha);
}

// Where a logical point lands on the output: the logical screen is scaled
// by k to fit the output and centred in it.
struct OutputMap {
    // The defaults map a point to itself. With a 1280x720 logical screen on a 1920x1200 output, k
    // is 1.5, ox 0 and oy 60, so the logical point (640, 360) lands on (960, 600).
    double k = 1, ox = 0, oy = 0;
    int x(double lx) const { return static_cast<int>(std::lround(lx * k + ox)); }
    int y(double ly) const { return static_cast<int>(std::lround(ly * k + oy)); }
};

// Rebuilds by hand the scaling SDL applies for a logical size, for code that switches the logical
// size off and draws in output pixels. An empty logical size returns the identity map instead of
// dividing by zero.
OutputMap output_map(SDL_Renderer* r, int lw, int lh) {
    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(r, &ow, &oh);
    OutputMap m;
    if (lw <= 0 || lh <= 0) return m;
    m.k = std::min(static_cast<double>(ow) / lw, static_cast<double>(oh) / lh);
    m.ox = (ow - lw * m.k) / 2;
    m.oy = (oh - lh * m.k) / 2;
    return m;
}

// Label centred on a point.
void draw_label_centred(SDL_Renderer* r, const MenuLabel& l, int x, int y, SDL_Color c) {
    draw_label(r, l, x - l.w / 2, y - l.h / 2, c);
}

}  // namespace

// ---- Layout ----

SDL_Rect content_rect(int lw, int lh) {
    // Fits the largest 16:9 rectangle into the logical screen, cross-multiplying so that the
    // comparison loses nothing to integer division. A 1280x1024 screen is too narrow (11520 <
    // 16384) and gets 1280x720 at y 152; a 2000x900 one gets 1600x900 at x 200.
    if (lw * 9 < lh * 16) {
        int ch = lw * 9 / 16;
        return SDL_Rect{0, (lh - ch) / 2, lw, ch};
    }
    int cw = lh * 16 / 9;
    return SDL_Rect{(lw - cw) / 2, 0, cw, lh};
}

// Lays out the arrow, a gap and the wider of the two words as one block centred at 26% of the
// width. Its width doesn't depend on the chosen mode, so the words stay put when the arrow changes
// rows. The two row rectangles span the whole block, arrow included.
ModeColumn mode_column(const GameMode& gm, const SDL_Rect& c) {
    ModeColumn m;
    m.gap = gm.arrow.h < 20 ? 4 : gm.arrow.h / 4;
    m.widest = std::max(gm.practice.w, gm.race.w);
    m.width = m.gap + gm.arrow.w + m.widest;
    m.left = at_w(c, 0.26f) - m.width / 2;
    m.words_x = m.left + m.gap + gm.arrow.w;
    m.practice_y = at_h(c, 0.48f);
    m.race_y = at_h(c, 0.53f);
    int row_h = std::max(gm.practice.h, gm.race.h);
    m.practice_row = SDL_Rect{m.left, m.practice_y - row_h / 2, m.width, row_h};
    m.race_row = SDL_Rect{m.left, m.race_y - row_h / 2, m.width, row_h};
    return m;
}

// Returns the caption's rectangle and fills `out` with the three lap numbers, continuing the race
// row to the right of its word. draw_mode_column takes its positions from here, so a change moves
// the drawn numbers too.
SDL_Rect laps_row(const GameMode& gm, const SDL_Rect& c, SDL_Rect out[3]) {
    ModeColumn col = mode_column(gm, c);
    const int g = col.gap + gm.arrow.w;
    // This equals col.words_x, because the column's width is col.widest + g; the two formulas have
    // to change together.
    const int words_left = at_w(c, 0.26f) - (col.widest + g) / 2 + g;
    const int ch = gm.laps_label.h;
    const int s = ch < 18 ? 8 : ch / 2;
    const int line = col.race_y;
    // The space before the caption is twice the space s between the numbers: 16 against 8 for
    // small text, or 20 against 10 for a caption 21 high.
    SDL_Rect cap{words_left + gm.race.w + (ch < 18 ? 16 : 2 * (ch / 2)), line - ch / 2,
                 gm.laps_label.w, ch};
    int x = cap.x + cap.w + s;
    for (int i = 0; i < 3; ++i) {
        const MenuLabel& l = gm.lap_labels[i];
        out[i] = SDL_Rect{x, line - l.h / 2, l.w, l.h};
        x += l.w + s;
    }
    return cap;
}

// Appends to `out` without clearing it, one rectangle per thumbnail in order, with `extra` last.
// Three thumbnails 100 wide take 3 * 100 + 2 * 16 = 332, so in a content width of 1280 the row
// starts at x 474.
void track_row_layout(const std::vector<TrackThumb>& thumbs, const SDL_Rect& c,
                      std::vector<SDL_Rect>& out, const TrackThumb* extra) {
    std::vector<const TrackThumb*> all;
    for (const TrackThumb& t : thumbs) all.push_back(&t);
    if (extra) all.push_back(extra);
    if (all.empty()) return;
    int total = 16 * (static_cast<int>(all.size()) - 1);
    for (const TrackThumb* t : all) total += t->w;
    int x = c.x + (c.w - total) / 2;
    const int line = c.y + static_cast<int>(static_cast<float>(c.h) * 0.77f);
    for (const TrackThumb* t : all) {
        out.push_back(SDL_Rect{x, line - t->h / 2, t->w, t->h});
        x += t->w + 16;
    }
}

// Computes the track row for one moment of its animation. It first lays the row out without the
// extra thumbnail, then shifts it towards the layout that has room for it, and last blends from
// the saved positions. Only x and y move; the sizes stay those of the thumbnails.
void animated_track_rects(const std::vector<TrackThumb>& thumbs, const TrackThumb* extra,
                          float appear, float slide, const SDL_Rect* saved, int saved_count,
                          const SDL_Rect& content, std::vector<SDL_Rect>& out,
                          SDL_Rect* extra_rect, bool* extra_involved) {
    out.clear();
    track_row_layout(thumbs, content, out);
    // A zero-width rectangle tells draw_track_row that the extra thumbnail is not to be drawn,
    // even when it is still pushing the others aside.
    if (extra_rect) *extra_rect = SDL_Rect{0, 0, 0, 0};
    bool involved = false;
    if (extra && extra->tex && appear > 0) {
        involved = true;
        const bool appearing = appear <= 1;
        // Up to 1, `appear` is itself the share of the way to the wider layout; above 1 the share
        // is appear - 1, so 0.25 and 1.25 place the row alike. Only the first range hands out a
        // rectangle for the extra.
        const float f = appearing ? appear : appear - 1;
        std::vector<SDL_Rect> second;
        track_row_layout(thumbs, content, second, extra);
        // Both layouts list the thumbnails in the same order, so index i means the same track in
        // each. With 100-wide thumbnails and an extra of that width, the first one goes from x 474
        // to 416 and stands at 445 when f is 0.5.
        for (size_t i = 0; i < out.size(); ++i) {
            out[i].x = static_cast<int>(out[i].x + (second[i].x - out[i].x) * f + 0.5f);
            out[i].y = static_cast<int>(out[i].y + (second[i].y - out[i].y) * f + 0.5f);
        }
        if (appearing && extra_rect) *extra_rect = second.back();
    }
    // Runs after the shift above, so the slide ends exactly on the positions that shift produced.
    // A slide of 0 leaves those positions alone.
    if (slide > 0 && saved) {
        // The smallest of the three counts keeps the loop inside both the saved array and the
        // current row, whichever is shorter.
        int n = std::min({saved_count, 5, static_cast<int>(out.size())});
        for (int i = 0; i < n; ++i) {
            out[i].x = static_cast<int>(saved[i].x + (out[i].x - saved[i].x) * slide + 0.5f);
            out[i].y = static_cast<int>(saved[i].y + (out[i].y - saved[i].y) * slide + 0.5f);
        }
    }
    if (extra_involved) *extra_involved = involved;
}

// Places the label so that it ends just left of the field, and makes the click area run from the
// label to the content's right edge, so an empty name can still be clicked. A label 30 high gets a
// gap of 10 and a click area 50 high.
NameRow name_row(const MenuLabel& label, int index, const SDL_Rect& c) {
    NameRow n;
    n.field_x = at_w(c, 0.72f);
    n.line_y = at_h(c, index == 0 ? 0.48f : 0.53f);
    const int gap = label.h > 26 ? label.h / 3 : 8;
    n.label = SDL_Rect{n.field_x - gap - label.w, n.line_y - label.h / 2, label.w, label.h};
    const int margin = label.h <= 20 ? 6 : label.h / 3;
    n.click = SDL_Rect{n.label.x, n.label.y - margin, c.x + c.w - n.label.x, label.h + 2 * margin};
    return n;
}

// The height is 8% of the content, cut to whole pixels, and the width follows from the picture's
// aspect: at 720 high with aspect 3 it is 171x57. The lower bound of 1 keeps the rectangle from
// vanishing on a tiny window.
SDL_Rect start_button_rect(const StartButton& b, const SDL_Rect& c) {
    int bh = std::max(1, static_cast<int>(static_cast<float>(c.h) * 0.08f));
    int bw = std::max(1, static_cast<int>(std::lround(b.aspect * bh)));
    return SDL_Rect{c.x + c.w / 2 - bw / 2, at_h(c, 0.47f) - bh / 2, bw, bh};
}

// A square in the bottom right corner, sized from the question mark rather than the screen: a
// label 30 high in a content height of 720 gives a side of 33 and a margin of 11.
SDL_Rect help_button_rect(const MenuLabel& q, const SDL_Rect& c) {
    int s = std::max(8, static_cast<int>(std::lround(q.h * 1.1)));
    int m = std::max(2, static_cast<int>(std::lround(c.h * 0.015)));
    return SDL_Rect{c.x + c.w - s - m, c.y + c.h - s - m, s, s};
}

// The caret shows for 500 ms and hides for 500 ms, starting visible at caret_ticks, so setting
// that stamp to the present brings it back at once. The unsigned difference stays right when the
// tick counter wraps.
bool caret_visible(uint32_t now, uint32_t caret_ticks) {
    return ((now - caret_ticks) / 500) % 2 == 0;
}

// ---- Pre-rendered textures ----

std::vector<SDL_Point> build_edge_points(SDL_Surface* picture) {
    // Collects the spots where a sparkle may sit, in picture pixels: lit pixels near an edge of a
    // solid bright shape. A null picture or a failed conversion gives an empty list, and
    // step_and_draw_sparkles then spawns nothing.
    std::vector<SDL_Point> pts;
    if (!picture) return pts;
    // RGBA32 fixes the byte order in memory as red, green, blue, alpha on any machine, which the
    // p[0] to p[3] reads below depend on.
    SurfacePtr s(SDL_ConvertSurfaceFormat(picture, SDL_PIXELFORMAT_RGBA32, 0));
    if (!s) return pts;
    const int w = s->w, h = s->h;
    std::vector<uint8_t> lit(static_cast<size_t>(w) * h);
    SDL_LockSurface(s.get());
    for (int y = 0; y < h; ++y) {
        const uint8_t* row =
            static_cast<const uint8_t*>(s->pixels) + static_cast<size_t>(y) * s->pitch;
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = row + x * 4;
            int mx = std::max({p[0], p[1], p[2]});
            // Weighs the brightest channel by alpha. The limit is passed from 22950 = 90 * 255, so
            // an opaque pixel counts as lit from 90 up, while one at alpha 128 needs 180.
            lit[static_cast<size_t>(y) * w + x] = mx * p[3] > 22949;
        }
    }
    SDL_UnlockSurface(s.get());
    // Summed-area table with a zero border: sat[(y)(w+1)+x] = lit pixels above-left.
    std::vector<int> sat(static_cast<size_t>(w + 1) * (h + 1), 0);
    // Each entry adds its pixel to the sums above and to the left, then takes off the corner they
    // both contain. The rows must be filled top down and left to right, and the zero border spares
    // the first row and column a special case.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            sat[static_cast<size_t>(y + 1) * (w + 1) + x + 1] =
                lit[static_cast<size_t>(y) * w + x] +
                sat[static_cast<size_t>(y) * (w + 1) + x + 1] +
                sat[static_cast<size_t>(y + 1) * (w + 1) + x] -
                sat[static_cast<size_t>(y) * (w + 1) + x];
    // Counts the lit pixels of a rectangle with four lookups whatever its size, which keeps the
    // several tests per pixel below affordable.
    auto box = [&](int x0, int y0, int x1, int y1) {  // inclusive corners, already clipped
        return sat[static_cast<size_t>(y1 + 1) * (w + 1) + x1 + 1] -
               sat[static_cast<size_t>(y0) * (w + 1) + x1 + 1] -
               sat[static_cast<size_t>(y1 + 1) * (w + 1) + x0] +
               sat[static_cast<size_t>(y0) * (w + 1) + x0];
    };
    // Tells whether the square reaching r pixels each way is lit throughout. A square that leaves
    // the picture counts as not full, which also keeps unclipped corners away from `box`.
    auto full = [&](int x, int y, int r) {
        if (x - r < 0 || y - r < 0 || x + r >= w || y + r >= h) return false;
        return box(x - r, y - r, x + r, y + r) == (2 * r + 1) * (2 * r + 1);
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A pixel qualifies when its 3x3 square is lit but its 9x9 square is not: inside the
            // shape, yet within a few pixels of its edge. Stray dots and hairlines fail the first
            // test, deep interiors the second.
            if (!lit[static_cast<size_t>(y) * w + x] || !full(x, y, 1) || full(x, y, 4)) continue;
            int x0 = std::max(0, x - 14), y0 = std::max(0, y - 14);
            int x1 = std::min(w - 1, x + 14), y1 = std::min(h - 1, y + 14);
            // At least a quarter of the 29x29 neighbourhood has to be lit, which drops thin parts.
            // The area is that of the clipped window, so borders are judged fairly: in the corner
            // it is 15 * 15 = 225 and 57 lit pixels are enough.
            int area = (x1 - x0 + 1) * (y1 - y0 + 1);
            if (box(x0, y0, x1, y1) * 4 >= area) pts.push_back(SDL_Point{x, y});
        }
    return pts;
}

// Paints a four-pointed star as white pixels whose alpha carries the shape, so that one texture
// can be scaled and faded for each sparkle. A failed allocation returns an empty pointer.
SurfacePtr make_sparkle_surface() {
    SurfacePtr s(SDL_CreateRGBSurfaceWithFormat(0, 256, 256, 32, SDL_PIXELFORMAT_RGBA32));
    if (!s) return s;
    SDL_LockSurface(s.get());
    for (int y = 0; y < 256; ++y) {
        uint8_t* row = static_cast<uint8_t*>(s->pixels) + static_cast<size_t>(y) * s->pitch;
        // The centre lies between pixels 127 and 128, so the coordinates run from -1 to 1 and the
        // star comes out symmetrical.
        double dy = (y - 127.5) / 127.5;
        for (int x = 0; x < 256; ++x) {
            double dx = (x - 127.5) / 127.5;
            double hx = std::max(0.0, 1 - std::fabs(dx)), hy = std::max(0.0, 1 - std::fabs(dy));
            // Adds a thin horizontal ray, a round core and a thin vertical ray; the squared hx and
            // hy make the rays fade to nothing at the picture's edge. Near the centre the sum is
            // about 2.7, so without the cap it would not fit in the alpha byte.
            double a = std::min(1.0, std::exp(-9000 * dy * dy) * hx * hx +
                                         std::exp(-70 * (dx * dx + dy * dy)) +
                                         std::exp(-9000 * dx * dx) * hy * hy);
            uint8_t* p = row + x * 4;
            p[0] = p[1] = p[2] = 255;
            p[3] = static_cast<uint8_t>(static_cast<int>(a * 255 + 0.5));
        }
    }
    SDL_UnlockSurface(s.get());
    return s;
}

// Draws the outline of a rounded square in white with the shape in alpha, so draw_help_button can
// tint it both as shadow and as ring.
SurfacePtr make_ring_surface(int P) {
    P = std::max(2, P);
    SurfacePtr s(SDL_CreateRGBSurfaceWithFormat(0, P, P, 32, SDL_PIXELFORMAT_RGBA32));
    if (!s) return s;
    const double t = std::max(P * 0.055, 1.0), c = P / 2.0;
    // The outline's middle line stays t / 2 + 1 inside the picture, which leaves its soft edge
    // room. For P = 100, t is 5.5, inner 46.25, the corner radius r 17.575 and the straight
    // half-length 28.675.
    const double inner = c - (t / 2 + 1), r = 0.38 * inner, half = inner - r;
    SDL_LockSurface(s.get());
    for (int y = 0; y < P; ++y) {
        uint8_t* row = static_cast<uint8_t*>(s->pixels) + static_cast<size_t>(y) * s->pitch;
        for (int x = 0; x < P; ++x) {
            double qx = std::fabs(x + 0.5 - c) - half, qy = std::fabs(y + 0.5 - c) - half;
            // The signed distance from the pixel's centre to the outline's middle line: zero on
            // it, negative inside. The hypot part handles the outside and the round corners, the
            // min part the interior.
            double d = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) +
                       std::min(std::max(qx, qy), 0.0) - r;
            // Turns distance into coverage with a ramp one pixel wide: for t = 5.5 the line is
            // solid up to 2.25 from its middle and gone at 3.25.
            double a = std::clamp(t / 2 - std::fabs(d) + 0.5, 0.0, 1.0);
            uint8_t* p = row + x * 4;
            p[0] = p[1] = p[2] = 255;
            p[3] = static_cast<uint8_t>(std::lround(a * 255));
        }
    }
    SDL_UnlockSurface(s.get());
    return s;
}

// Fills the output with the gradient and returns false only when nothing could be drawn, so that
// render_menu clears instead. The ramp is made once, and the bands are rebuilt when the output
// size changes. Sizes are output pixels, so the logical size has to be off.
bool draw_bg_gradient(SDL_Renderer* renderer, BgGradient& gradient, int ow, int oh) {
    if (!gradient.ramp) {
        gradient.ramp.reset(SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA8888,
                                              SDL_TEXTUREACCESS_STATIC, 1, 256));
        if (SDL_Texture* grad = gradient.ramp.get()) {
            uint32_t px[256];
            for (int i = 0; i < 256; ++i) {
                double t = i / 255.0;
                // The ramp runs from (6, 10, 32) at the top to (24, 44, 96) at the bottom. Its top
                // colour is also the plain clear colour in render_menu, so change them together.
                uint32_t r = static_cast<uint32_t>(static_cast<int>(6 + 18 * t + 0.5)),
                         g = static_cast<uint32_t>(static_cast<int>(10 + 34 * t + 0.5)),
                         b = static_cast<uint32_t>(static_cast<int>(32 + 64 * t + 0.5));
                px[i] = (r << 24) | (g << 16) | (b << 8) | 0xFFu;
            }
            SDL_UpdateTexture(grad, nullptr, px, 4);
            SDL_SetTextureScaleMode(grad, SDL_ScaleModeLinear);
        }
    }
    if (!gradient.ramp) return false;
    SDL_Rect d{0, 0, ow, oh};
    // The size is recorded before the attempt, so a renderer that cannot read the column back is
    // not asked again each frame; the bands stay empty and the stretched ramp is used until the
    // size changes.
    if (gradient.w != ow || gradient.h != oh) {
        gradient.bands.clear();
        gradient.w = ow;
        gradient.h = oh;
        // The ramp stretched into one column of the output's height, read
        // back: every column of the whole stretch is that column.
        TexturePtr column(SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                            SDL_TEXTUREACCESS_TARGET, 1, std::max(oh, 1)));
        std::vector<uint32_t> px(static_cast<size_t>(std::max(oh, 1)));
        SDL_Texture* old_target = SDL_GetRenderTarget(renderer);
        if (column && SDL_SetRenderTarget(renderer, column.get()) == 0) {
            SDL_Rect c{0, 0, 1, std::max(oh, 1)};
            // The read must happen while the column is still the render target, so the old target
            // is put back only afterwards.
            const bool read = SDL_RenderCopy(renderer, gradient.ramp.get(), nullptr, &c) == 0 &&
                              SDL_RenderReadPixels(renderer, &c, SDL_PIXELFORMAT_ARGB8888,
                                                   px.data(), 4) == 0;
            SDL_SetRenderTarget(renderer, old_target);
            // Joins neighbouring rows of equal colour into one band: three equal rows from the top
            // followed by a new colour give {0, 3} and then {3, 1}. A failed read skips the loop
            // and leaves no bands.
            for (int y = 0; read && y < oh; ++y) {
                const uint32_t p = px[static_cast<size_t>(y)];
                const SDL_Color color{static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8),
                                      static_cast<uint8_t>(p), 255};
                BgGradient::Band* last = gradient.bands.empty() ? nullptr : &gradient.bands.back();
                if (last && last->color.r == color.r && last->color.g == color.g &&
                    last->color.b == color.b)
                    ++last->h;
                else
                    gradient.bands.push_back({y, 1, color});
            }
        }
    }
    if (gradient.bands.empty()) {
        // No render targets: the ramp stretched every frame.
        return SDL_RenderCopy(renderer, gradient.ramp.get(), nullptr, &d) == 0;
    }
    // Saves the blend mode so the caller gets it back; the draw colour, however, stays that of the
    // last band.
    SDL_BlendMode mode = SDL_BLENDMODE_NONE;
    SDL_GetRenderDrawBlendMode(renderer, &mode);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
    for (const BgGradient::Band& b : gradient.bands) {
        SDL_SetRenderDrawColor(renderer, b.color.r, b.color.g, b.color.b, 255);
        const SDL_Rect r{0, b.y, ow, b.h};
        SDL_RenderFillRect(renderer, &r);
    }
    SDL_SetRenderDrawBlendMode(renderer, mode);
    return true;
}

// ---- Frame drawing ----

namespace {

struct TitleBox {
    int x = 0, y = 0, w = 0, h = 0;
};

// Gives the title three fifths of the content width at the top, keeping the picture's proportions:
// 1280 wide and a 1000x250 picture make 768x192. One that would be taller than the content is
// fitted to the height and centred. pw and ph must be above zero, which render_menu checks first.
TitleBox title_box(int pw, int ph, const SDL_Rect& c) {
    TitleBox b;
    b.w = c.w - 2 * (c.w / 5);
    b.h = b.w * ph / pw;
    int margin = c.w / 5;
    if (b.h > c.h) {
        b.h = c.h;
        b.w = c.h * pw / ph;
        margin = (c.w - b.w) / 2;
    }
    b.x = c.x + margin;
    b.y = c.y;
    return b;
}

// The settled title at d (logical): its picture scaled once, nearest pixel
// as SDL scales it, to d's size in output pixels and blended straight into
// the window's pixels. False where that cannot be done (another renderer,
// a render target, no memory): SDL draws it then.
bool draw_settled_title(SDL_Renderer* r, Menu& m, const SDL_Rect& d) {
    const SDL_Rect at = output_pixels(r, d);  // where SDL puts d
    if (at.w <= 0 || at.h <= 0) return false;
    SDL_Surface* shown = m.header_shown.get();
    // The scaled copy is kept between frames and judged by size alone, so code that replaces
    // header_pixels also has to drop header_shown.
    if (!shown || shown->w != at.w || shown->h != at.h) {
        m.header_shown.reset(SDL_CreateRGBSurfaceWithFormat(0, at.w, at.h, 32, SDL_PIXELFORMAT_ARGB8888));
        shown = m.header_shown.get();
        SDL_Surface* pic = m.header_pixels;
        SDL_BlendMode blend = SDL_BLENDMODE_BLEND;
        SDL_GetSurfaceBlendMode(pic, &blend);
        // Blending is off for the scaling so that the copy receives the picture's own alpha
        // instead of a mix with the new surface. The picture's mode is restored even when the
        // scaling fails.
        SDL_SetSurfaceBlendMode(pic, SDL_BLENDMODE_NONE);
        const bool scaled = shown && pic->format->format == SDL_PIXELFORMAT_ARGB8888 &&
                            SDL_BlitScaled(pic, nullptr, shown, nullptr) == 0;
        SDL_SetSurfaceBlendMode(pic, blend);
        if (!scaled) {
            m.header_shown.reset();
            return false;
        }
    }
    // `at` is already in output pixels, so the logical size is switched off around the blend and
    // restored whether or not it worked.
    SDL_RenderSetLogicalSize(r, 0, 0);
    const bool drawn = blend_argb(r, shown, at, 255, false);
    SDL_RenderSetLogicalSize(r, m.lw, m.lh);
    return drawn;
}

// For its first second the title shrinks, rises and turns into place, all driven by the cube of
// the time left. At age 500, b3 is 0.125: the scale is 1.1875, the title sits 11.25% of the
// content height low and is turned by 22.5 degrees.
void draw_title(SDL_Renderer* r, Menu& m, const TitleBox& b, const SDL_Rect& c, uint32_t age) {
    SDL_Texture* tex = m.header.get();
    // From age 1000 the base is exactly 0, and the comparisons of `angle` with 0 below rely on
    // that to tell the moving title from the settled one.
    const double base = age <= 999 ? 1.0 - age / 1000.0 : 0.0;
    SDL_SetTextureScaleMode(tex, age <= 999 ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    const double b3 = base * base * base, e = 1 - b3, sc = 2.5 - 1.5 * e;
    const double cxm = b.x + b.w / 2.0, cym = b.y + b.h / 2.0 + 0.9 * c.h * (1 - e);
    const double hw = b.w * sc / 2, hh = b.h * sc / 2;
    int x0 = static_cast<int>(cxm - hw + 0.5), y0 = static_cast<int>(cym - hh + 0.5);
    int x1 = static_cast<int>(cxm + hw + 0.5), y1 = static_cast<int>(cym + hh + 0.5);
    SDL_Rect d{x0, y0, x1 - x0, y1 - y0};
    SDL_SetTextureColorMod(tex, 255, 255, 255);
    SDL_SetTextureAlphaMod(tex, 255);
    const double angle = b3 * M_PI;
    if (angle != 0 && m.header_pixels && is_software_renderer(r)) {
        // SDL's software renderer turns a copy through a scaled scratch
        // copy of the whole picture; turned_copy samples only the covered
        // output pixels (see there).
        const OutputMap out = output_map(r, m.lw, m.lh);
        // draw_turned gets the centre and size already mapped to output pixels, so SDL must not
        // scale them a second time.
        SDL_RenderSetLogicalSize(r, 0, 0);
        const bool drawn = draw_turned(r, m.header_turn, m.header_pixels,
                                       (d.x + d.w / 2.0) * out.k + out.ox,
                                       (d.y + d.h / 2.0) * out.k + out.oy, d.w * out.k,
                                       d.h * out.k, angle);
        SDL_RenderSetLogicalSize(r, m.lw, m.lh);
        if (drawn) return;
    }
    if (angle == 0 && m.header_pixels && draw_settled_title(r, m, d)) return;
    // The fallback for both the moving and the settled title, reached when there is no pixel copy
    // or the direct drawing declined. It takes degrees, so b3 * 180 is the same turn as `angle`.
    SDL_RenderCopyEx(r, tex, nullptr, &d, b3 * 180.0, nullptr, SDL_FLIP_NONE);
}

// Drops the expired sparkles, spawns one when due and draws the rest. Life and spawn interval are
// both 3000 ms, so a sparkle leaves in the frame its successor may arrive. Erasing first also
// keeps t below 1 for the drawing.
void step_and_draw_sparkles(SDL_Renderer* r, SparkleFx& fx, const TitleBox& b, int pw, int ph,
                            const SDL_Rect& c, uint32_t now) {
    fx.particles.erase(std::remove_if(fx.particles.begin(), fx.particles.end(),
                                      [&](const Sparkle& s) { return now - s.born >= s.life; }),
                       fx.particles.end());
    if (now >= fx.next_spawn && !fx.edge_points.empty()) {
        const SDL_Point& p =
            fx.edge_points[static_cast<size_t>(std::rand()) % fx.edge_points.size()];
        Sparkle s;
        // The position is kept in picture pixels and scaled on each draw, so the sparkle stays on
        // its spot of the title when the window changes size.
        s.x = p.x;
        s.y = p.y;
        s.born = now;
        s.life = 3000;
        // rand() reaches far beyond 32767 here (RAND_MAX is 2^31 - 1); take its
        // low 15 bits so the size stays within 0.10..0.16 of the height.
        s.size = static_cast<float>((0.1 + 0.06 * (std::rand() % 32768) / 32767.0) * c.h);
        fx.particles.push_back(s);
        fx.next_spawn = now + 3000;
    }
    if (!fx.tex) return;
    for (const Sparkle& s : fx.particles) {
        double t = static_cast<double>(now - s.born) / s.life;
        // Brightness and size rise to the middle of the life and fall again, squared for a softer
        // start and end. After 750 ms t is 0.25, f 0.5 and k 0.25, so the sparkle has a quarter of
        // its size and alpha 63.
        double f = t <= 0.5 ? 2 * t : (t <= 1 ? 2 * (1 - t) : 0);
        double k = f * f;
        int side = static_cast<int>(s.size * k);
        if (side <= 1) continue;
        SDL_SetTextureAlphaMod(fx.tex.get(), static_cast<uint8_t>(static_cast<int>(k * 255)));
        int x = b.x + s.x * b.w / pw, y = b.y + s.y * b.h / ph;
        SDL_Rect d{x - side / 2, y - side / 2, side, side};
        SDL_RenderCopy(r, fx.tex.get(), nullptr, &d);
    }
}

// Draws the thumbnails, then the extra one on top, then the best result under whichever is
// highlighted. `alpha` fades only the extra and its texts.
void draw_track_row(SDL_Renderer* r, const std::vector<TrackThumb>& thumbs, int selected,
                    bool best_loaded, const TrackThumb* extra, float appear, float alpha,
                    float slide, const SDL_Rect* saved, const SDL_Rect& c) {
    std::vector<SDL_Rect> rects;
    SDL_Rect extra_rect;
    bool involved = false;
    animated_track_rects(thumbs, extra, appear, slide, saved, saved ? 5 : 0, c, rects,
                         &extra_rect, &involved);
    // The texture's own alpha is read first and put back afterwards, so a fade of the extra does
    // not stick to its texture.
    auto draw_one = [&](const TrackThumb& t, const SDL_Rect& rc, SDL_Color col, uint8_t a) {
        SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
        SDL_SetRenderDrawColor(r, col.r, col.g, col.b, a);
        SDL_Rect outline{rc.x - 2, rc.y - 2, rc.w + 4, rc.h + 4};
        SDL_RenderDrawRect(r, &outline);
        uint8_t old_a = 255;
        SDL_GetTextureAlphaMod(t.tex.get(), &old_a);
        draw_tex(r, t.tex.get(), rc.x, rc.y, rc.w, rc.h, SDL_Color{255, 255, 255, 255}, a);
        SDL_SetTextureAlphaMod(t.tex.get(), old_a);
        const MenuLabel& n = t.name_label;
        draw_label(r, n, rc.x + (rc.w - n.w) / 2, rc.y - 6 - n.h, col, a);
    };
    for (size_t i = 0; i < thumbs.size() && i < rects.size(); ++i) {
        // A thumbnail without a picture is skipped but keeps its place in the row, so index i
        // still matches its rectangle.
        if (!thumbs[i].tex) continue;
        // While the extra thumbnail takes part, no ordinary one is gold: the highlight belongs to
        // the extra.
        bool gold = static_cast<int>(i) == selected && !involved;
        draw_one(thumbs[i], rects[i], gold ? GOLD : GREY_BLUE, 255);
    }
    const bool extra_drawn = involved && extra_rect.w > 0;
    const uint8_t ea = static_cast<uint8_t>(static_cast<int>(std::clamp(alpha, 0.0f, 1.0f) * 255));
    if (extra_drawn) draw_one(*extra, extra_rect, GOLD, ea);
    if (!best_loaded) return;
    const TrackThumb* bt = nullptr;
    SDL_Rect br;
    uint8_t ba = 255;
    // The extra wins over the selected index, and its result fades with it. An index outside the
    // row, such as a negative one, shows no result.
    if (extra_drawn) {
        bt = extra;
        br = extra_rect;
        ba = ea;
    } else if (selected >= 0 && selected < static_cast<int>(thumbs.size()) &&
               selected < static_cast<int>(rects.size())) {
        bt = &thumbs[selected];
        br = rects[selected];
    }
    if (!bt) return;
    int y = br.y + br.h + 12;
    const MenuLabel& pl = bt->player_label;
    // Without a player's name the time moves up into its place.
    if (pl.tex) {
        draw_label(r, pl, br.x + (br.w - pl.w) / 2, y, GOLD, ba);
        y += pl.h + 2;
    }
    const MenuLabel& tl = bt->time_label;
    draw_label(r, tl, br.x + (br.w - tl.w) / 2, y, GOLD, ba);
}

void draw_mode_column(SDL_Renderer* r, const GameMode& gm, const SDL_Rect& c) {
    ModeColumn col = mode_column(gm, c);
    draw_label(r, gm.practice, col.words_x, col.practice_y - gm.practice.h / 2,
               gm.mode == 0 ? GOLD : GREY_BLUE);
    draw_label(r, gm.race, col.words_x, col.race_y - gm.race.h / 2, gm.mode == 1 ? GOLD : GREY_BLUE);
    int line = gm.mode == 0 ? col.practice_y : col.race_y;
    draw_label(r, gm.arrow, col.left, line - gm.arrow.h / 2, GOLD);
    // The lap numbers belong to the race alone; mode 0 ends here.
    if (gm.mode != 1) return;
    SDL_Rect nums[3];
    SDL_Rect cap = laps_row(gm, c, nums);
    draw_label(r, gm.laps_label, cap.x, cap.y, GREY_BLUE);
    // Clamped so that one of the three numbers is gold even when the stored index is out of range.
    int li = std::clamp(gm.lap_index, 0, 2);
    for (int i = 0; i < 3; ++i)
        draw_label(r, gm.lap_labels[i], nums[i].x, nums[i].y, i == li ? GOLD : GREY_BLUE);
}

// With `blue_computer` (a label), the blue field shows it in place of the
// name: the computer drives blue.
void draw_name_fields(SDL_Renderer* r, const PlayerNames& names, const MenuLabel* blue_computer,
                      const SDL_Rect& c, int lw, int lh, uint32_t now) {
    // The labels are drawn in logical units, the names and the caret in output pixels, so that the
    // name textures are copied at their own size without scaling. Hence the two loops, with the
    // logical size switched off between them.
    const MenuLabel* labels[2] = {&names.red_label, &names.blue_label};
    const SDL_Color colors[2] = {{235, 95, 85, 255}, {95, 160, 255, 255}};
    NameRow rows[2];
    for (int i = 0; i < 2; ++i) {
        rows[i] = name_row(*labels[i], i, c);
        draw_label(r, *labels[i], rows[i].label.x, rows[i].label.y, colors[i]);
    }
    if (blue_computer)
        draw_label(r, *blue_computer, rows[1].field_x, rows[1].line_y - blue_computer->h / 2,
                   colors[1]);
    const OutputMap out = output_map(r, lw, lh);
    SDL_RenderSetLogicalSize(r, 0, 0);
    for (int i = 0; i < 2; ++i) {
        // With the computer driving, blue has neither a name nor a caret, even if the focus is
        // still on its field.
        if (i == 1 && blue_computer) continue;
        const NameField& f = names.fields[i];
        const int px = out.x(rows[i].field_x);
        const int py = out.y(rows[i].line_y);
        if (f.tex_w > 0)
            draw_tex(r, f.tex.get(), px, py - f.tex_h / 2, f.tex_w, f.tex_h,
                     SDL_Color{235, 240, 255, 255}, 255);
        if (names.focus == i && caret_visible(now, names.caret_ticks)) {
            // An empty name has no height, so the caret falls back to 1 pixel. Its width is 2 for
            // text under 24 high and an eighth of the height from there: 3 at 24, 4 at 32.
            int H = std::max(f.tex_h, 1);
            int W = f.tex_h < 24 ? 2 : H / 8;
            SDL_SetRenderDrawColor(r, 190, 90, 255, 255);
            SDL_Rect caret{px + f.cursor_x, py - H / 2, W, H};
            SDL_RenderFillRect(r, &caret);
        }
    }
    SDL_RenderSetLogicalSize(r, lw, lh);
}

// Works out hover, fade-in and press from tick stamps and keeps that state in `b`. The mouse is
// tested against the unscaled rectangle, so the button's own growth cannot flip the hover at its
// edge.
void draw_start_button(SDL_Renderer* r, StartButton& b, bool slot_selected,
                       const MenuCursor& cur, const SDL_Rect& c, uint32_t now) {
    SDL_Rect base = start_button_rect(b, c);
    float target = (cur.moved && now - cur.moved_ticks < 1000 && slot_selected &&
                    in_rect(cur.pos_x, cur.pos_y, base))
                       ? 1.0f
                       : 0.0f;
    // The first frame has no earlier stamp and counts as no time passed. After that the hover
    // takes 50 ms from end to end, so a 16 ms frame moves it by 0.32.
    float dt = b.last_ticks ? static_cast<float>(now - b.last_ticks) : 0.0f;
    float step = dt / 50.0f;
    if (b.hover < target)
        b.hover = std::min(target, b.hover + step);
    else
        b.hover = std::max(target, b.hover - step);
    b.last_ticks = now;
    // The first chosen slot starts a 500 ms fade-in; until then alpha is 0 and the button is
    // invisible. stamp() keeps a start at tick 0 from reading as "not started".
    if (slot_selected && !b.appear_ticks) b.appear_ticks = stamp(now);
    double alpha = b.appear_ticks ? std::min(1.0, (now - b.appear_ticks) / 500.0) * 255 : 0.0;
    double sc = 1 + 0.08 * b.hover;
    // A press dips the size along half a sine wave: down by a tenth at 90 ms and back to normal at
    // 180.
    if (b.pressed_ticks && now - b.pressed_ticks < 180)
        sc *= 1 - 0.1 * std::sin(PI * (now - b.pressed_ticks) / 180.0);
    int w = std::max(1, static_cast<int>(std::lround(base.w * sc))),
        h = std::max(1, static_cast<int>(std::lround(base.h * sc)));
    int cx = base.x + base.w / 2, cy = base.y + base.h / 2;
    draw_tex(r, b.tex.get(), cx - w / 2, cy - h / 2, w, h, SDL_Color{255, 255, 255, 255},
             static_cast<uint8_t>(std::min(255L, std::lround(alpha))));
}

// The key hint, centred just above the credits line.
void draw_hint(SDL_Renderer* r, const MenuLabel& hint, const MenuLabel& credits, const SDL_Rect& c) {
    if (!hint.tex || hint.w <= 0) return;
    // The same margin as in draw_credits, 18 for a height of 720; the two have to agree or the
    // hint drifts from the line it sits on. Without credits the hint moves down to their place.
    const int m = c.h >= 200 ? c.h / 40 : 4;
    const int credits_top = c.y + c.h - m - (credits.tex ? credits.h : 0);
    draw_label(r, hint, c.x + (c.w - hint.w) / 2, credits_top - hint.h - 3, GREY_BLUE);
}

void draw_help_button(SDL_Renderer* r, const MenuLabel& q, const TexturePtr& ring, bool hovered,
                      const SDL_Rect& c) {
    SDL_Rect b = help_button_rect(q, c);
    const int s = b.w;
    SDL_Color col = hovered ? HEADING : GREY_BLUE;
    if (ring) {
        // The ring tinted black at alpha 89 and shifted a little right and down serves as its own
        // shadow, so it has to be drawn before the coloured ring.
        draw_tex(r, ring.get(), b.x + static_cast<int>(std::lround(s * 0.02)),
                 b.y + static_cast<int>(std::lround(s * 0.05)), s, s, SDL_Color{0, 0, 0, 255}, 89);
        draw_tex(r, ring.get(), b.x, b.y, s, s, col, 255);
    }
    draw_label(r, q, b.x + (s - q.w) / 2 + static_cast<int>(std::lround(s * 0.03)),
               b.y + (s - q.h) / 2, col);
}

}  // namespace

// Draws the credits in 64 upright slices, each with its own brightness, so that a wave of light
// runs along the text. The label's logical size decides where the line goes, but the pixels are
// copied one to one from the texture.
void draw_credits(SDL_Renderer* r, const MenuLabel& l, const SDL_Rect& c, int lw, int lh,
                  uint32_t now) {
    if (!l.tex || l.w <= 0 || l.h <= 0) return;
    int pw = 0, ph = 0;
    SDL_QueryTexture(l.tex.get(), nullptr, nullptr, &pw, &ph);
    const int m = c.h >= 200 ? c.h / 40 : 4;
    const OutputMap out = output_map(r, lw, lh);
    const int x = out.x(c.x + (c.w - l.w) / 2), y = out.y(c.y + c.h - l.h - m);
    SDL_RenderSetLogicalSize(r, 0, 0);
    SDL_SetTextureAlphaMod(l.tex.get(), 255);
    for (int i = 0; i < 64; ++i) {
        // Each slice ends where the next begins, so none overlap and no column is lost: for a
        // texture 100 wide the first two are 0 to 1 and 1 to 3. Below 64 pixels some come out
        // empty and are skipped.
        const int x0 = i * pw / 64, x1 = (i + 1) * pw / 64;
        if (x1 <= x0) continue;
        const SDL_Rect s{x0, 0, x1 - x0, ph};
        const SDL_Rect d{x + x0, y, x1 - x0, ph};
        // Two waves fit across the text and each moves on by its own length in 10 seconds. The
        // value stays between 95 and 250, so it fits a byte and the text never goes dark.
        double v = (std::sin(2 * PI * (2 * (i + 0.5) / 64 - 0.1 * now / 1000.0)) * 0.5 + 0.5) * 155 + 95;
        int vi = static_cast<int>(v);
        SDL_SetTextureColorMod(l.tex.get(), static_cast<uint8_t>(static_cast<int>(0.93 * vi)),
                               static_cast<uint8_t>(static_cast<int>(0.96 * vi)),
                               static_cast<uint8_t>(vi));
        SDL_RenderCopy(r, l.tex.get(), &s, &d);
    }
    SDL_RenderSetLogicalSize(r, lw, lh);
}

// Draws one frame from back to front: gradient, title, menu, credits, help button, note, cursor
// and the fade over them all. Besides drawing, it advances the sparkles and the start button's
// animation. Both ways out present the frame once.
void render_menu(Menu& m, uint32_t now, float fade) {
    SDL_Renderer* r = m.renderer;
    const int lw = m.lw, lh = m.lh;
    const SDL_Rect c = content_rect(lw, lh);
    const int dark = static_cast<int>(std::min(1.0f, fade) * 255);
    if (dark >= 254) {
        // Faded out (within a level of black): the menu under the black is
        // not drawn. The fade into the help screen can wait here while that
        // screen is made.
        SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
        SDL_RenderClear(r);
        present_frame(r);
        return;
    }
    int ow = 0, oh = 0;
    // The gradient is measured in output pixels and also fills the bars beside the logical screen,
    // so the logical size is off until it is done.
    SDL_RenderSetLogicalSize(r, 0, 0);
    SDL_GetRendererOutputSize(r, &ow, &oh);
    // The gradient covers the whole output: a clear under it would be a
    // second fill of every pixel.
    if (!draw_bg_gradient(r, m.bg_gradient, ow, oh)) {
        SDL_SetRenderDrawColor(r, 6, 10, 32, 255);
        SDL_RenderClear(r);
    }
    SDL_RenderSetLogicalSize(r, lw, lh);

    const uint32_t age = now - m.sparkle.start_ticks;
    const bool has_title = m.header && m.header_w > 0 && m.header_h > 0;
    TitleBox box;
    if (has_title) {
        box = title_box(m.header_w, m.header_h, c);
        draw_title(r, m, box, c, age);
    }
    // The rest of the menu comes in once the title has nearly settled. It is
    // drawn without a title picture as well, so the menu can still be read.
    if (age >= 900) {
        if (has_title) step_and_draw_sparkles(r, m.sparkle, box, m.header_w, m.header_h, c, now);
        draw_label_centred(r, m.h_mode, at_w(c, 0.26f), at_h(c, 0.4f), HEADING);
        draw_label_centred(r, m.h_names, at_w(c, 0.72f), at_h(c, 0.4f), HEADING);
        draw_label_centred(r, m.h_tracks, at_w(c, 0.5f), at_h(c, 0.6f), HEADING);
        // The saved positions are passed only during a swap; without them animated_track_rects
        // ignores `slide`.
        draw_track_row(r, m.thumbs, m.selected_index, m.best_loaded,
                       m.extra.tex ? &m.extra : nullptr, m.appear, m.extra_alpha, m.slide,
                       m.swap_on ? m.saved_rects : nullptr, c);
        draw_mode_column(r, m.game, c);
        draw_name_fields(r, m.names, m.blue.computer ? &m.blue_computer : nullptr, c, lw, lh, now);
        if (m.button.tex) draw_start_button(r, m.button, m.selected_slot != 0, m.cursor, c, now);
        draw_hint(r, m.hint, m.credits, c);
    }
    draw_credits(r, m.credits, c, lw, lh, now);
    if (age > 899) draw_help_button(r, m.question, m.ring, m.help_hovered, c);
    // Testing now < pad_note_until first keeps the unsigned subtraction below from wrapping to a
    // huge value. With 50 ms left f is 0.25 and the alpha 63.
    if (m.pad_note.tex && now < m.pad_note_until) {
        // Between the title and the headings, fading out over its last 200 ms.
        const float f = std::min(1.0f, (m.pad_note_until - now) / 200.0f);
        const MenuLabel& l = m.pad_note;
        draw_label(r, l, at_w(c, 0.5f) - l.w / 2, at_h(c, 0.33f) - l.h / 2, GOLD,
                   static_cast<uint8_t>(static_cast<int>(f * 255)));
    }
    const MenuCursor& cursor = m.cursor;
    // The cursor hides after a second without movement, the same limit draw_start_button uses for
    // its hover. The height check guards the division by src.h below.
    if (cursor.moved && now - cursor.moved_ticks < 1000 && cursor.tex && cursor.src.h > 0) {
        int h = std::max(1, static_cast<int>(std::lround(lh * 0.035)));
        int w = static_cast<int>(std::lround(static_cast<double>(cursor.src.w) * h / cursor.src.h));
        draw_tex(r, cursor.tex.get(), static_cast<int>(cursor.pos_x),
                 static_cast<int>(cursor.pos_y), w, h, SDL_Color{255, 255, 255, 255}, 255);
    }
    // Comes last so that the cursor and note darken as well, with the logical size off because the
    // gradient reaches beyond the logical screen.
    if (fade > 0) {
        SDL_RenderSetLogicalSize(r, 0, 0);
        darken(r, nullptr, static_cast<uint8_t>(dark));
        SDL_RenderSetLogicalSize(r, lw, lh);
    }
    present_frame(r);
}
