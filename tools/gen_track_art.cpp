// Paints the picture of every tracks/*.trk as its sibling .png.
//
// The picture is cell-aligned: PIXELS pixels per cell, so the game can
// stretch it over the grid and every wall stays where the cells put it.
// Asphalt with grain and painted edge lines, mown grass, gravel traps
// behind the kerbs of corners, shaded barriers with shadows, a chequered
// start/finish band, grid boxes, and trees, bushes and tyre stacks, which are
// only ever placed on cells a car cannot drive on.
//
// Usage: gen_track_art [--force]   (run from the repository root)

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gen_common.h"
#include "track.h"

namespace {

using gen::Rgba;

constexpr int MAX_SIDE_PIXELS = 4096;  // the long side of a picture at most
constexpr float INF = gen::FAR;

struct Fields {
    int w = 0, h = 0;
    std::vector<float> to_road;     // from each cell to the nearest road cell
    std::vector<float> to_verge;    // from each road cell to the nearest non-road cell
    std::vector<float> to_kerb;
    std::vector<float> to_blocked;  // from anything that is not open country
    std::vector<uint8_t> runoff;    // grass between the road and its barrier
    // Slow noise, evaluated once per cell and interpolated per pixel.
    std::vector<float> patches, dry, blotch;
    size_t idx(int x, int y) const { return static_cast<size_t>(y) * w + x; }
    float smooth(const std::vector<float>& v, float cx, float cy) const {
        const float fx = cx - 0.5f, fy = cy - 0.5f;
        const int ix = static_cast<int>(std::floor(fx)), iy = static_cast<int>(std::floor(fy));
        const float tx = fx - ix, ty = fy - iy;
        auto at = [&](int x, int y) {
            return v[idx(std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1))];
        };
        return (at(ix, iy) * (1 - tx) + at(ix + 1, iy) * tx) * (1 - ty) +
               (at(ix, iy + 1) * (1 - tx) + at(ix + 1, iy + 1) * tx) * ty;
    }
};

Fields build_fields(const Track& t) {
    Fields f;
    f.w = t.width, f.h = t.height;
    const size_t n = t.cells.size();
    std::vector<uint8_t> road(n), verge(n), kerb(n);
    for (size_t i = 0; i < n; ++i) {
        const char c = t.cells[i];
        road[i] = is_road_cell(c);
        verge[i] = !road[i];
        kerb[i] = c == 'r' || c == 'w';
    }
    f.to_road = gen::chamfer(f.w, f.h, road);
    f.to_verge = gen::chamfer(f.w, f.h, verge);
    f.to_kerb = gen::chamfer(f.w, f.h, kerb);

    // The run-off: flood from the road over everything that is not a barrier,
    // not straying far from the road (a track without barriers keeps its
    // run-off to a band beside the road).
    f.runoff.assign(n, 0);
    std::vector<int> queue;
    for (size_t i = 0; i < n; ++i)
        if (road[i]) f.runoff[i] = 1, queue.push_back(static_cast<int>(i));
    for (size_t q = 0; q < queue.size(); ++q) {
        const int i = queue[q], x = i % f.w, y = i / f.w;
        const int nx[4] = {x + 1, x - 1, x, x}, ny[4] = {y, y, y + 1, y - 1};
        for (int k = 0; k < 4; ++k) {
            if (nx[k] < 0 || ny[k] < 0 || nx[k] >= f.w || ny[k] >= f.h) continue;
            const size_t j = f.idx(nx[k], ny[k]);
            if (f.runoff[j] || t.cells[j] == 'b' || f.to_road[j] > 40) continue;
            f.runoff[j] = 1;
            queue.push_back(static_cast<int>(j));
        }
    }
    std::vector<uint8_t> blocked(n);
    for (size_t i = 0; i < n; ++i) blocked[i] = f.runoff[i] || t.cells[i] != 'g';
    f.to_blocked = gen::chamfer(f.w, f.h, blocked);
    f.patches.resize(n), f.dry.resize(n), f.blotch.resize(n);
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            const size_t i = f.idx(x, y);
            const float cx = x + 0.5f, cy = y + 0.5f;
            f.patches[i] = gen::fbm(cx, cy, 90, 3, 11);
            f.dry[i] = gen::fbm(cx, cy, 160, 2, 19);
            f.blotch[i] = gen::fbm(cx, cy, 70, 3, 31);
        }
    return f;
}

const Rgba ASPHALT = gen::rgb(64, 64, 69);
const Rgba PAINT = gen::rgb(226, 226, 218);
// The look of the land round a track.
struct Theme {
    Rgba grass_dark, grass_light;  // the two ends of the grass patches
    Rgba dry;                      // dry or bare patches outside the barriers
    float dry_amount;              // how much of the land is dry, 0..1
    float trees;                   // tree density factor
    float conifers;                // share of conifers among the trees
    float bushes;                  // bush density factor
    float rocks;                   // boulder density factor
};

const Theme PARK = {gen::rgb(38, 94, 38), gen::rgb(78, 140, 58), gen::rgb(122, 132, 66), 0.7f, 1.0f, 0.3f, 1.0f, 0.0f};
const Theme ALPINE = {gen::rgb(34, 82, 44), gen::rgb(70, 124, 66), gen::rgb(130, 128, 112), 0.8f, 1.6f, 0.85f, 0.6f, 0.6f};
const Theme COAST = {gen::rgb(96, 124, 58), gen::rgb(150, 160, 86), gen::rgb(214, 198, 150), 1.0f, 0.25f, 0.5f, 1.4f, 0.0f};
const Theme TOWN = {gen::rgb(44, 100, 44), gen::rgb(84, 146, 64), gen::rgb(118, 126, 74), 0.4f, 0.7f, 0.1f, 2.5f, 0.0f};
const Theme QUARRY = {gen::rgb(118, 104, 72), gen::rgb(166, 146, 104), gen::rgb(196, 176, 136), 1.0f, 0.2f, 0.6f, 0.6f, 2.0f};
const Theme VALLEY = {gen::rgb(28, 84, 34), gen::rgb(64, 128, 50), gen::rgb(90, 118, 52), 0.5f, 2.0f, 0.4f, 1.2f, 0.2f};
const Theme AIRFIELD = {gen::rgb(92, 128, 62), gen::rgb(128, 156, 80), gen::rgb(150, 150, 104), 0.6f, 0.3f, 0.2f, 0.5f, 0.0f};

// Each slot has its own landscape; unknown tracks get the park.
const Theme& theme_for(const std::string& trk) {
    const std::string name = std::filesystem::path(trk).filename().string();
    static const Theme* const BY_SLOT[10] = {&PARK, &PARK, &ALPINE, &COAST, &TOWN, &QUARRY, &VALLEY, &AIRFIELD, &PARK, &PARK};
    const char d = name.empty() ? '0' : name[0];
    return d >= '0' && d <= '9' ? *BY_SLOT[d - '0'] : PARK;
}
const Rgba GRAVEL = gen::rgb(196, 178, 138);
const Rgba KERB_RED = gen::rgb(204, 38, 36);
const Rgba KERB_WHITE = gen::rgb(238, 238, 232);
const Rgba BARRIER = gen::rgb(178, 182, 200);
const Rgba MAGENTA = gen::rgb(255, 0, 255);

// The ground of one pixel at cell position (cx, cy), before decoration.
Rgba ground(const Track& t, const Fields& f, const Theme& th, float cx, float cy, int px, int py) {
    const int x = std::min(t.width - 1, static_cast<int>(cx));
    const int y = std::min(t.height - 1, static_cast<int>(cy));
    const size_t i = f.idx(x, y);
    const char c = t.cells[i];
    const float grain = gen::hash2(px >> 1, py >> 1, 7) - 0.5f;  // 2x2 grain: cheaper to store
    Rgba out;
    if (c == 'g') {
        const float patches = f.smooth(f.patches, cx, cy);
        out = gen::mix(th.grass_dark, th.grass_light, gen::smoothstep(0.25f, 0.75f, patches));
        if (f.runoff[i]) {
            // Mown stripes in the run-off, gravel behind the kerbs.
            const bool stripe = static_cast<int>(std::floor((cx + cy * 0.35f) / 22)) & 1;
            out = gen::shade(out, stripe ? 1.07f : 0.96f);
            if (f.to_kerb[i] < 16) {
                const float edge = gen::smoothstep(16, 11, f.to_kerb[i] + gen::fbm(cx, cy, 6, 2, 5) * 4);
                Rgba gravel = gen::shade(GRAVEL, 0.9f + 0.25f * gen::hash2(px / 2, py / 2, 3));
                out = gen::mix(out, gravel, edge);
            }
        } else {
            const float dry = f.smooth(f.dry, cx, cy);
            out = gen::mix(out, th.dry, gen::smoothstep(0.76f - 0.2f * th.dry_amount, 0.8f + 0.1f * (1 - th.dry_amount), dry) * th.dry_amount);
        }
        if (f.to_road[i] < 2.5f) out = gen::shade(out, 0.85f + 0.06f * f.to_road[i]);
        out = gen::shade(out, 1 + grain * 0.12f);
    } else if (c == 'r' || c == 'w') {
        out = c == 'r' ? KERB_RED : KERB_WHITE;
        // Raised kerbs: lit on the road side, darker towards the grass.
        out = gen::shade(out, 1.04f - 0.07f * std::min(f.to_road[i], 4.0f) + grain * 0.05f);
    } else if (c == 'b') {
        // Rounded top: bright along the middle of the band, dark at its edges.
        const int bw = 2;
        float inner = INF;
        for (int oy = -bw; oy <= bw; ++oy)
            for (int ox = -bw; ox <= bw; ++ox) {
                const int xx = x + ox, yy = y + oy;
                if (xx < 0 || yy < 0 || xx >= t.width || yy >= t.height) continue;
                if (t.cells[f.idx(xx, yy)] != 'b')
                    inner = std::min(inner, std::hypot(cx - (xx + 0.5f), cy - (yy + 0.5f)));
            }
        const float top = gen::clamp01((inner - 0.5f) / 1.6f);
        out = gen::shade(BARRIER, 0.62f + 0.45f * top + grain * 0.05f);
        // Posts every few cells along the rail.
        if (gen::hash2(static_cast<int>(cx / 6), static_cast<int>(cy / 6), 23) < 0.12f)
            out = gen::shade(out, 0.85f);
    } else if (is_road_cell(c)) {
        out = ASPHALT;
    } else {
        out = MAGENTA;
    }
    return out;
}

Rgba asphalt(const Fields& f, float cx, float cy, int px, int py, float to_verge) {
    const float grain = gen::hash2(px >> 1, py >> 1, 29) - 0.5f;
    const float blotch = f.smooth(f.blotch, cx, cy) - 0.5f;
    Rgba a = gen::shade(ASPHALT, 1 + blotch * 0.16f + grain * 0.14f);
    // A painted line just inside each road edge.
    if (to_verge >= 1.5f && to_verge < 2.7f) a = gen::mix(a, PAINT, 0.88f);
    return a;
}

// The start/finish band and grid boxes drawn on the asphalt.
void paint_start(const Track& t, gen::Image8& img, int ppc) {
    const double hx = std::cos(t.start_heading), hy = std::sin(t.start_heading);
    const bool vertical_line = std::fabs(hx) > 0.5;  // the line is a column of cells
    const float gx = (t.goal_min_x + t.goal_max_x) * 0.5f + 0.5f;
    const float gy = (t.goal_min_y + t.goal_max_y) * 0.5f + 0.5f;
    const float half_band = 6, check = 3;  // cells
    const int x0 = static_cast<int>((vertical_line ? gx - half_band : t.goal_min_x - 1) * ppc);
    const int x1 = static_cast<int>((vertical_line ? gx + half_band : t.goal_max_x + 2) * ppc);
    const int y0 = static_cast<int>((vertical_line ? t.goal_min_y - 1 : gy - half_band) * ppc);
    const int y1 = static_cast<int>((vertical_line ? t.goal_max_y + 2 : gy + half_band) * ppc);
    for (int py = std::max(0, y0); py < std::min(img.h, y1); ++py)
        for (int px = std::max(0, x0); px < std::min(img.w, x1); ++px) {
            const float cx = (px + 0.5f) / ppc, cy = (py + 0.5f) / ppc;
            if (!is_road_cell(t.cell(static_cast<int>(cx), static_cast<int>(cy)))) continue;
            const float u = vertical_line ? cx - gx + half_band : cy - gy + half_band;
            const float v = vertical_line ? cy : cx;
            const bool dark = (static_cast<int>(u / check) + static_cast<int>(std::floor(v / check))) & 1;
            img.blend(px, py, dark ? gen::rgb(24, 24, 26) : gen::rgb(240, 240, 236), 0.95f);
        }
    // Grid boxes: an open bracket behind each car's standing spot.
    const float sx = t.start_x + 0.5f, sy = t.start_y + 0.5f;
    const float nx = static_cast<float>(-hy), ny = static_cast<float>(hx);
    const float fx = static_cast<float>(hx), fy = static_cast<float>(hy);
    for (int lane : {-1, 1}) {
        const float cx = sx + lane * 8 * nx, cy = sy + lane * 8 * ny;
        const float bx = cx - fx * 15, by = cy - fy * 15;  // behind the car
        struct Seg { float ax, ay, bx, by; } segs[3] = {
            {bx - nx * 5.5f, by - ny * 5.5f, bx + nx * 5.5f, by + ny * 5.5f},
            {bx - nx * 5.5f, by - ny * 5.5f, bx - nx * 5.5f + fx * 8, by - ny * 5.5f + fy * 8},
            {bx + nx * 5.5f, by + ny * 5.5f, bx + nx * 5.5f + fx * 8, by + ny * 5.5f + fy * 8}};
        for (const Seg& s : segs) {
            const float r = 0.6f * ppc;
            gen::fill_sdf(img, std::min(s.ax, s.bx) * ppc - r, std::min(s.ay, s.by) * ppc - r,
                          std::max(s.ax, s.bx) * ppc + r, std::max(s.ay, s.by) * ppc + r,
                          [&](float x, float y) {
                              return gen::sd_segment(x, y, s.ax * ppc, s.ay * ppc, s.bx * ppc,
                                                     s.by * ppc, r);
                          },
                          [](float, float) { return gen::rgb(236, 236, 230, 0.9f); });
        }
    }
}

// A soft round shadow: darkens a disc with a blurred rim.
void shadow_disc(gen::Image8& img, float x, float y, float r, float strength) {
    const int x0 = std::max(0, static_cast<int>(x - r - 2)), x1 = std::min(img.w, static_cast<int>(x + r + 2));
    const int y0 = std::max(0, static_cast<int>(y - r - 2)), y1 = std::min(img.h, static_cast<int>(y + r + 2));
    for (int py = y0; py < y1; ++py)
        for (int px = x0; px < x1; ++px) {
            const float d = std::hypot(px + 0.5f - x, py + 0.5f - y);
            const float k = gen::smoothstep(r, r * 0.6f, d);
            if (k > 0) img.darken(px, py, k * strength);
        }
}

// A tree crown of a few overlapping lobes, lit from the upper left.
void tree(gen::Image8& img, float x, float y, float r, gen::Rng& rng, bool conifer) {
    shadow_disc(img, x + r * 0.45f, y + r * 0.55f, r * 1.05f, 0.45f);
    const Rgba dark = conifer ? gen::rgb(22, 62, 36) : gen::rgb(30, 78, 30);
    const Rgba light = conifer ? gen::rgb(64, 120, 70) : gen::rgb(104, 158, 62);
    const int lobes = conifer ? 1 : 4 + static_cast<int>(rng.uniform() * 3);
    for (int k = 0; k < lobes; ++k) {
        const float a = rng.range(0, 6.2832f), d = lobes == 1 ? 0 : rng.range(0.25f, 0.5f) * r;
        const float lx = x + std::cos(a) * d, ly = y + std::sin(a) * d;
        const float lr = lobes == 1 ? r : r * rng.range(0.5f, 0.7f);
        gen::fill_sdf(img, lx - lr, ly - lr, lx + lr, ly + lr,
                      [&](float px, float py) { return gen::sd_circle(px, py, lx, ly, lr); },
                      [&](float px, float py) {
                          // Brighter towards the light, darker on the far rim.
                          const float ux = (px - lx) / lr, uy = (py - ly) / lr;
                          const float lit = gen::clamp01(0.55f - 0.45f * (ux + uy) * 0.7f -
                                                         0.35f * (ux * ux + uy * uy));
                          const float speck = gen::hash2(static_cast<int>(px / 2), static_cast<int>(py / 2), 41);
                          return gen::mix(dark, light, gen::clamp01(lit + (speck - 0.5f) * 0.25f));
                      });
    }
}

// A stack of tyres: dark rings with a lighter inner rim.
void tyre_stack(gen::Image8& img, float x, float y, float r) {
    shadow_disc(img, x + r * 0.35f, y + r * 0.45f, r * 1.1f, 0.4f);
    gen::fill_sdf(img, x - r, y - r, x + r, y + r,
                  [&](float px, float py) { return gen::sd_circle(px, py, x, y, r); },
                  [&](float px, float py) {
                      const float d = std::hypot(px - x, py - y) / r;
                      const float lit = gen::clamp01(0.5f - 0.5f * ((px - x) + (py - y)) / r);
                      Rgba rubber = gen::mix(gen::rgb(18, 18, 20), gen::rgb(70, 70, 74), lit * 0.8f);
                      if (d < 0.45f) return gen::rgb(34, 30, 28);  // the hollow
                      if (d < 0.58f) return gen::rgb(120, 120, 124);
                      return rubber;
                  });
}

// A boulder: an irregular grey lump, lit from the upper left.
void boulder(gen::Image8& img, float x, float y, float r, gen::Rng& rng) {
    shadow_disc(img, x + r * 0.4f, y + r * 0.5f, r * 1.1f, 0.4f);
    const float squash = rng.range(0.7f, 1.0f), turn = rng.range(0, 3.14f);
    const float ca = std::cos(turn), sa = std::sin(turn);
    const uint32_t seed = rng.next();
    gen::fill_sdf(img, x - r - 2, y - r - 2, x + r + 2, y + r + 2,
                  [&](float px, float py) {
                      const float dx = px - x, dy = py - y;
                      const float u = ca * dx + sa * dy, v = (-sa * dx + ca * dy) / squash;
                      const float wobble = (gen::value_noise(px, py, r * 0.6f, seed) - 0.5f) * r * 0.35f;
                      return std::hypot(u, v) - r + wobble;
                  },
                  [&](float px, float py) {
                      const float lit = gen::clamp01(0.55f - 0.5f * ((px - x) + (py - y)) / r);
                      const float grain = gen::hash2(static_cast<int>(px), static_cast<int>(py), seed) * 0.12f;
                      return gen::shade(gen::rgb(128, 124, 118), 0.6f + 0.6f * lit + grain);
                  });
}

void decorate(const Track& t, const Fields& f, const Theme& th, gen::Image8& img, int ppc, uint32_t seed) {
    gen::Rng rng(seed);
    auto open_at = [&](float cx, float cy) -> float {
        const int x = static_cast<int>(cx), y = static_cast<int>(cy);
        if (x < 0 || y < 0 || x >= t.width || y >= t.height) return 0;
        return f.to_blocked[f.idx(x, y)];
    };
    auto kerb_at = [&](float cx, float cy) {
        const int x = static_cast<int>(cx), y = static_cast<int>(cy);
        return f.to_kerb[f.idx(x, y)];
    };
    const double area = static_cast<double>(t.width) * t.height;

    // Tyre stacks just outside the barriers of corners.
    const int stacks = static_cast<int>(area / 8);
    for (int k = 0; k < stacks; ++k) {
        const float cx = rng.range(2, t.width - 2), cy = rng.range(2, t.height - 2);
        const float open = open_at(cx, cy);
        if (open < 3.0f || open > 3.6f || kerb_at(cx, cy) > 60) continue;
        if (rng.uniform() < 0.6f) continue;
        tyre_stack(img, cx * ppc, cy * ppc, 2.6f * ppc);
    }
    // Bushes along the outside of the barriers, trees further out.
    const int bushes = static_cast<int>(area / 1500 * th.bushes);
    for (int k = 0; k < bushes; ++k) {
        const float cx = rng.range(0, t.width), cy = rng.range(0, t.height);
        const float r = rng.range(2.5f, 4.5f);
        const float open = open_at(cx, cy);
        if (open < r + 3 || open > 40) continue;
        tree(img, cx * ppc, cy * ppc, r * ppc, rng, false);
    }
    const int rocks = static_cast<int>(area / 3000 * th.rocks);
    for (int k = 0; k < rocks; ++k) {
        const float cx = rng.range(0, t.width), cy = rng.range(0, t.height);
        const float r = rng.range(2.5f, 8);
        if (open_at(cx, cy) < r + 3) continue;
        boulder(img, cx * ppc, cy * ppc, r * ppc, rng);
    }
    const int trees = static_cast<int>(area / 2200 * th.trees);
    for (int k = 0; k < trees; ++k) {
        const float cx = rng.range(0, t.width), cy = rng.range(0, t.height);
        const float r = rng.range(6, 13);
        // Clumps: more likely where the noise says woodland.
        if (gen::fbm(cx, cy, 200, 2, seed) < 0.45f && rng.uniform() < 0.8f) continue;
        if (open_at(cx, cy) < r + 6) continue;
        tree(img, cx * ppc, cy * ppc, r * ppc, rng, rng.uniform() < th.conifers);
    }
}

bool paint_track(const std::string& trk, const std::string& png) {
    Track t;
    if (!load_track(trk, t)) {
        std::fprintf(stderr, "gen_track_art: cannot load %s\n", trk.c_str());
        return false;
    }
    const int ppc = std::max(1, MAX_SIDE_PIXELS / std::max(t.width, t.height));
    const int pixels_per_cell = std::min(ppc, 3);
    const Fields f = build_fields(t);
    const Theme& th = theme_for(trk);
    gen::Image8 img(t.width * pixels_per_cell, t.height * pixels_per_cell);
    const float inv = 1.0f / pixels_per_cell;

    for (int py = 0; py < img.h; ++py)
        for (int px = 0; px < img.w; ++px) {
            const float cx = (px + 0.5f) * inv, cy = (py + 0.5f) * inv;
            const int x = static_cast<int>(cx), y = static_cast<int>(cy);
            const size_t i = f.idx(x, y);
            // Signed distance to the road edge (cells, < 0 on road), blended
            // between cell centres so the edge is smooth, not stepped.
            auto sd = [&](int xx, int yy) {
                xx = std::clamp(xx, 0, t.width - 1), yy = std::clamp(yy, 0, t.height - 1);
                const size_t j = f.idx(xx, yy);
                return is_road_cell(t.cells[j]) ? 0.5f - f.to_verge[j] : f.to_road[j] - 0.5f;
            };
            const float fx = cx - 0.5f, fy = cy - 0.5f;
            const int ix = static_cast<int>(std::floor(fx)), iy = static_cast<int>(std::floor(fy));
            const float tx = fx - ix, ty = fy - iy;
            const float s = (sd(ix, iy) * (1 - tx) + sd(ix + 1, iy) * tx) * (1 - ty) +
                            (sd(ix, iy + 1) * (1 - tx) + sd(ix + 1, iy + 1) * tx) * ty;
            const float road_cover = gen::clamp01(0.5f - s * pixels_per_cell);
            Rgba c;
            if (road_cover >= 1) {
                c = asphalt(f, cx, cy, px, py, f.to_verge[i]);
            } else {
                c = ground(t, f, th, cx, cy, px, py);
                if (road_cover > 0) c = gen::mix(c, asphalt(f, cx, cy, px, py, 1), road_cover);
            }
            // Barriers throw a shadow down and to the right.
            if (t.cells[i] != 'b') {
                const int sx = static_cast<int>(cx - 1.6f), sy = static_cast<int>(cy - 1.6f);
                if (sx >= 0 && sy >= 0 && t.cells[f.idx(sx, sy)] == 'b') c = gen::shade(c, 0.62f);
            }
            img.set(px, py, c);
        }
    paint_start(t, img, pixels_per_cell);
    uint32_t seed = 2166136261u;
    for (char ch : trk) seed = (seed ^ static_cast<uint8_t>(ch)) * 16777619u;
    decorate(t, f, th, img, pixels_per_cell, seed);
    if (!gen::save_png(img, png)) return false;
    std::printf("gen_track_art: %s %dx%d (%d px per cell)\n", png.c_str(), img.w, img.h,
                pixels_per_cell);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const bool force = gen::has_flag(argc, argv, "--force");
    const std::string self = gen::self_path(argv[0]);
    std::vector<std::pair<std::string, std::string>> jobs;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("tracks", ec)) {
        if (e.path().extension() != ".trk") continue;
        fs::path png = e.path();
        png.replace_extension(".png");
        if (!force && gen::up_to_date(png.string(), {e.path().string(), self})) continue;
        jobs.emplace_back(e.path().string(), png.string());
    }
    std::sort(jobs.begin(), jobs.end());
    // One thread per picture: they share nothing.
    std::vector<std::thread> threads;
    std::vector<char> ok(jobs.size(), 0);
    for (size_t k = 0; k < jobs.size(); ++k)
        threads.emplace_back([&, k] { ok[k] = paint_track(jobs[k].first, jobs[k].second); });
    for (auto& th : threads) th.join();
    return std::count(ok.begin(), ok.end(), 0) ? 1 : 0;
}
