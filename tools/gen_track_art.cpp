// Paints the picture of every tracks/*.trk as its sibling .png.
//
// The picture is cell-aligned: PIXELS_PER_CELL pixels per cell, so the game
// can stretch it over the grid and every wall stays where the cells put it.
// Every cell a car cannot drive on is a wall, so the barrier is drawn right
// on the first ring of cells outside the drivable area (tyres, armco or
// concrete, with a shadow), the kerbs inside it look like kerbs, and the
// landscape beyond it (grass, woods, sand, snow, water, hangars, sheds) is
// the track's own: each slot has a landscape that tells it apart at a glance.
// Decoration only ever lands on cells well beyond the barrier.
//
// Usage: gen_track_art [--force]   (run from the repository root)

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gen_common.h"
#include "track.h"

namespace {

using gen::Rgba;

// Two pixels per cell keeps the barrier, kerbs and paint crisp when the game
// zooms in, and the pictures small enough to decode quickly: our tracks are
// at most about 1550 x 1100 cells, so about 3100 x 2200 pixels, well inside
// a 4096-pixel texture limit (a larger track gets 1 pixel per cell).
constexpr int PIXELS_PER_CELL = 2;
constexpr int MAX_SIDE_PIXELS = 4096;
constexpr float INF = gen::FAR;

enum class Land { MEADOW, FOREST, DESERT, SNOW, COAST, AIRFIELD, INDUSTRIAL };
enum class Wall { TYRES, ARMCO, CONCRETE };

// The look of the land round a track and of its barrier.
struct Theme {
    Land land;
    Wall wall;
    Rgba ground_a, ground_b;  // the two ends of the ground's slow patches
    Rgba asphalt;
    Rgba wall_a, wall_b;      // barrier colours: tyre paint, or concrete blocks
    float trees, bushes, rocks;  // decoration densities
};

const Theme THEMES[] = {
    {Land::MEADOW, Wall::TYRES, gen::rgb(58, 128, 46), gen::rgb(104, 168, 62), gen::rgb(66, 66, 71),
     gen::rgb(232, 232, 226), gen::rgb(208, 44, 40), 0.5f, 1.0f, 0.1f},
    {Land::FOREST, Wall::ARMCO, gen::rgb(112, 74, 36), gen::rgb(158, 104, 44), gen::rgb(62, 62, 66),
     gen::rgb(0, 0, 0), gen::rgb(0, 0, 0), 3.2f, 1.4f, 0.3f},
    {Land::DESERT, Wall::CONCRETE, gen::rgb(206, 164, 104), gen::rgb(234, 204, 146), gen::rgb(78, 72, 70),
     gen::rgb(236, 234, 228), gen::rgb(200, 46, 38), 0.0f, 0.5f, 1.6f},
    {Land::SNOW, Wall::TYRES, gen::rgb(214, 224, 238), gen::rgb(246, 248, 252), gen::rgb(72, 74, 82),
     gen::rgb(40, 40, 44), gen::rgb(40, 40, 44), 1.4f, 0.2f, 0.4f},
    {Land::COAST, Wall::ARMCO, gen::rgb(98, 140, 64), gen::rgb(142, 168, 86), gen::rgb(70, 70, 76),
     gen::rgb(0, 0, 0), gen::rgb(0, 0, 0), 0.3f, 1.2f, 0.3f},
    {Land::AIRFIELD, Wall::CONCRETE, gen::rgb(88, 132, 58), gen::rgb(118, 156, 74), gen::rgb(84, 84, 88),
     gen::rgb(196, 196, 190), gen::rgb(172, 172, 166), 0.25f, 0.4f, 0.0f},
    // The yard's cinders are darker and bluer than the lit road.
    {Land::INDUSTRIAL, Wall::CONCRETE, gen::rgb(22, 25, 34), gen::rgb(36, 40, 52), gen::rgb(74, 74, 80),
     gen::rgb(226, 186, 30), gen::rgb(178, 178, 172), 0.05f, 0.1f, 0.0f},
};

// Each slot has its own landscape; unknown tracks get the meadow.
const Theme& theme_for(const std::string& trk) {
    const std::string name = std::filesystem::path(trk).filename().string();
    const char d = name.empty() ? '0' : name[0];
    const int slot = d >= '1' && d <= '7' ? d - '1' : 0;
    return THEMES[slot];
}

struct Fields {
    int w = 0, h = 0;
    std::vector<uint8_t> drivable;
    std::vector<float> to_road;     // from each cell to the nearest road cell
    std::vector<float> to_verge;    // from each road cell to the nearest non-road cell
    std::vector<float> wall_sd;     // signed distance to the drivable area's edge, < 0 inside
    std::vector<float> to_blocked;  // from anything that is not open land
    std::vector<float> water_sd;    // signed distance to open water, < 0 in it (FAR: none)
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

// Signed distance per cell centre from two chamfer fields, < 0 inside.
std::vector<float> signed_field(const std::vector<uint8_t>& inside, const std::vector<float>& to_inside,
                                const std::vector<float>& to_outside) {
    std::vector<float> sd(inside.size());
    for (size_t i = 0; i < sd.size(); ++i)
        sd[i] = inside[i] ? 0.5f - to_outside[i] : to_inside[i] - 0.5f;
    return sd;
}

Fields build_fields(const Track& t, const Theme& th) {
    Fields f;
    f.w = t.width, f.h = t.height;
    const size_t n = t.cells.size();
    std::vector<uint8_t> road(n), verge(n), blocked(n), walls(n);
    f.drivable.resize(n);
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            const size_t i = f.idx(x, y);
            const char c = t.cells[i];
            road[i] = is_road_cell(c);
            verge[i] = !road[i];
            f.drivable[i] = t.drivable(x, y);
            walls[i] = !f.drivable[i];
            blocked[i] = c != 'g';
        }
    f.to_road = gen::chamfer(f.w, f.h, road);
    f.to_verge = gen::chamfer(f.w, f.h, verge);
    f.wall_sd = signed_field(f.drivable, gen::chamfer(f.w, f.h, f.drivable), gen::chamfer(f.w, f.h, walls));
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

    // Open water where the land is wide open: the sea and lagoons on the
    // coast, ponds in the meadow, frozen lakes in the snow.
    std::vector<uint8_t> water(n, 0);
    bool any = false;
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            const size_t i = f.idx(x, y);
            const float open = f.to_blocked[i];
            const float wet = gen::fbm(x + 0.5f, y + 0.5f, 240, 3, 53);
            bool w = false;
            if (th.land == Land::COAST) w = open > 26 && wet + std::min(open, 160.0f) / 400 > 0.62f;
            if (th.land == Land::MEADOW) w = open > 45 && wet > 0.66f;
            if (th.land == Land::SNOW) w = open > 45 && wet > 0.64f;
            water[i] = w;
            any = any || w;
        }
    if (any) {
        std::vector<uint8_t> dry_land(n);
        for (size_t i = 0; i < n; ++i) dry_land[i] = !water[i];
        f.water_sd = signed_field(water, gen::chamfer(f.w, f.h, water), gen::chamfer(f.w, f.h, dry_land));
    } else {
        f.water_sd.assign(n, INF);
    }
    return f;
}

const Rgba PAINT = gen::rgb(226, 226, 218);
const Rgba KERB_RED = gen::rgb(204, 38, 36);
const Rgba KERB_WHITE = gen::rgb(238, 238, 232);
const Rgba MAGENTA = gen::rgb(255, 0, 255);
const Rgba SAND = gen::rgb(226, 204, 152);

// The bare land at cell position (cx, cy), before decoration.
Rgba land(const Fields& f, const Theme& th, float cx, float cy, int px, int py) {
    const float grain = gen::hash2(px >> 1, py >> 1, 7) - 0.5f;
    const float patches = gen::smoothstep(0.25f, 0.75f, f.smooth(f.patches, cx, cy));
    const float dry = f.smooth(f.dry, cx, cy);
    Rgba out = gen::mix(th.ground_a, th.ground_b, patches);
    switch (th.land) {
    case Land::MEADOW:
        out = gen::mix(out, gen::rgb(150, 170, 70), gen::smoothstep(0.62f, 0.8f, dry) * 0.5f);
        out = gen::shade(out, 1 + grain * 0.10f);
        break;
    case Land::FOREST:
        // Leaf litter over moss.
        out = gen::mix(out, gen::rgb(84, 96, 44), gen::smoothstep(0.55f, 0.75f, dry) * 0.6f);
        out = gen::mix(out, gen::rgb(196, 120, 40), (gen::hash2(px / 2, py / 2, 77) > 0.85f) * 0.5f);
        out = gen::shade(out, 1 + grain * 0.16f);
        break;
    case Land::DESERT: {
        // Wind ripples, bent by the slow noise.
        const float ripple = std::sin((cx * 0.45f + cy * 0.9f) * 0.35f + dry * 18);
        out = gen::shade(out, 1 + ripple * 0.05f + grain * 0.06f);
        break;
    }
    case Land::SNOW: {
        const float drift = std::sin((cx * 0.7f - cy * 0.5f) * 0.12f + dry * 14);
        out = gen::mix(out, gen::rgb(188, 204, 226), gen::smoothstep(0.6f, 1.0f, drift) * 0.35f);
        out = gen::shade(out, 1 + grain * 0.03f);
        break;
    }
    case Land::COAST:
        out = gen::shade(out, 1 + grain * 0.10f);
        break;
    case Land::AIRFIELD: {
        // Mown in broad stripes.
        const bool stripe = static_cast<int>(std::floor((cx + cy * 0.2f) / 30)) & 1;
        out = gen::shade(out, (stripe ? 1.06f : 0.95f) + grain * 0.06f);
        break;
    }
    case Land::INDUSTRIAL:
        out = gen::shade(out, 1 + grain * 0.28f);
        break;
    }
    // Water and its shore.
    const float wsd = f.smooth(f.water_sd, cx, cy) + (gen::fbm(cx, cy, 12, 2, 61) - 0.5f) * 3;
    if (wsd < 40) {
        if (th.land == Land::SNOW) {
            const Rgba ice = gen::shade(gen::rgb(182, 214, 232), 1 + 0.08f * (gen::fbm(cx, cy, 30, 2, 5) - 0.5f));
            out = gen::mix(out, ice, gen::clamp01(0.5f - wsd * PIXELS_PER_CELL));
        } else {
            if (th.land == Land::COAST) out = gen::mix(out, gen::shade(SAND, 1 + grain * 0.08f), gen::smoothstep(18, 10, wsd));
            if (wsd < 1) {
                const float depth = gen::clamp01(-wsd / 40);
                Rgba water = gen::mix(gen::rgb(70, 168, 182), gen::rgb(22, 78, 136), depth);
                const float wave = std::sin((cx * 0.8f + cy * 0.3f) * 0.6f + gen::fbm(cx, cy, 40, 2, 9) * 12);
                water = gen::shade(water, 1 + 0.06f * wave);
                if (wsd > -1.5f) water = gen::mix(water, gen::rgb(236, 242, 240), 0.7f);  // surf
                out = gen::mix(out, water, gen::clamp01(0.5f - wsd * PIXELS_PER_CELL));
            }
        }
    }
    return out;
}

Rgba asphalt(const Fields& f, const Theme& th, float cx, float cy, int px, int py, float to_verge) {
    const float grain = gen::hash2(px >> 1, py >> 1, 29) - 0.5f;
    const float blotch = f.smooth(f.blotch, cx, cy) - 0.5f;
    Rgba a = gen::shade(th.asphalt, 1 + blotch * 0.16f + grain * 0.10f);
    // A painted line just inside each road edge.
    if (to_verge >= 1.5f && to_verge < 2.7f) a = gen::mix(a, PAINT, 0.88f);
    return a;
}

// How thick the barrier is drawn from the drivable area's edge, cells.
float wall_depth(Wall w) { return w == Wall::TYRES ? 4.2f : w == Wall::ARMCO ? 2.6f : 3.0f; }

// The barrier at (cx, cy), depth cells behind the drivable area's edge.
Rgba wall_colour(const Theme& th, float cx, float cy, float depth, const Rgba& behind) {
    const float grain = gen::hash2(static_cast<int>(cx * 4), static_cast<int>(cy * 4), 13) - 0.5f;
    switch (th.wall) {
    case Wall::TYRES: {
        // Stacked tyres on a hexagonal grid, every other one painted.
        const float pitch = 2.4f, row_h = pitch * 0.866f;
        const int row = static_cast<int>(std::floor(cy / row_h));
        const float ox = (row & 1) ? pitch * 0.5f : 0;
        const int col = static_cast<int>(std::floor((cx - ox) / pitch));
        float best = INF;
        for (int r = row - 1; r <= row + 1; ++r)
            for (int c = col - 1; c <= col + 1; ++c) {
                const float tx = c * pitch + ((r & 1) ? pitch * 0.5f : 0) + pitch * 0.5f;
                const float ty = r * row_h + row_h * 0.5f;
                const float d = std::hypot(cx - tx, cy - ty);
                best = std::min(best, d);
            }
        const float rr = best / (pitch * 0.5f);
        if (rr > 1.0f) return gen::rgb(10, 10, 12);  // gaps between tyres
        // The front row is painted in short runs, the rest is bare rubber.
        const int block = static_cast<int>(std::floor(cx / 9) + std::floor(cy / 9)) & 3;
        Rgba rubber = gen::rgb(34, 34, 38);
        if (depth < 2.1f && block == 0) rubber = th.wall_a;
        if (depth < 2.1f && block == 2) rubber = th.wall_b;
        const float hollow = rr < 0.4f ? 0.55f : 1.0f;
        return gen::shade(rubber, (1.05f - 0.3f * rr) * hollow + grain * 0.08f);
    }
    case Wall::ARMCO: {
        // A steel rail along the edge, its posts behind it.
        if (depth < 1.5f) {
            const float lit = 1 - std::fabs(depth - 0.7f) / 0.8f;
            return gen::shade(gen::rgb(176, 184, 196), 0.72f + 0.4f * lit + grain * 0.05f);
        }
        if (depth < 1.8f) return gen::rgb(70, 74, 80);
        const bool post = gen::hash2(static_cast<int>(std::floor(cx / 3)), static_cast<int>(std::floor(cy / 3)), 17) < 0.35f;
        return post ? gen::rgb(96, 98, 104) : gen::shade(behind, 0.55f);
    }
    case Wall::CONCRETE: {
        // Blocks painted in turn; the top is lit, the sides darker.
        const int bx = static_cast<int>(std::floor(cx / 7)), by = static_cast<int>(std::floor(cy / 7));
        Rgba paint = ((bx + by) & 1) ? th.wall_a : th.wall_b;
        const float fx = cx / 7 - bx, fy = cy / 7 - by;
        if (std::min({fx, fy, 1 - fx, 1 - fy}) < 0.05f) paint = gen::shade(paint, 0.7f);  // joints
        const float lit = 1 - std::fabs(depth - 1.3f) / 1.7f;
        return gen::shade(paint, 0.7f + 0.34f * lit + grain * 0.06f);
    }
    }
    return MAGENTA;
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

// A tree crown of a few overlapping lobes (one for a conifer), lit from the
// upper left, in the colours given.
void tree(gen::Image8& img, float x, float y, float r, gen::Rng& rng, bool conifer, Rgba dark, Rgba light) {
    shadow_disc(img, x + r * 0.45f, y + r * 0.55f, r * 1.05f, 0.45f);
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


// A filled rectangle centred at (x, y), half sizes hx, hy (pixels), turned
// by angle a, painted by `paint` in its own coordinates (u along, v across,
// both -1..1).
template <class Paint>
void box(gen::Image8& img, float x, float y, float hx, float hy, float a, Paint paint) {
    const float ca = std::cos(a), sa = std::sin(a);
    const float reach = std::hypot(hx, hy) + 2;
    gen::fill_sdf(img, x - reach, y - reach, x + reach, y + reach,
                  [&](float px, float py) {
                      const float dx = px - x, dy = py - y;
                      return gen::sd_round_box(ca * dx + sa * dy, -sa * dx + ca * dy, 0, 0, hx, hy, 1);
                  },
                  [&](float px, float py) {
                      const float dx = px - x, dy = py - y;
                      return paint((ca * dx + sa * dy) / hx, (-sa * dx + ca * dy) / hy);
                  });
}

// A shed, hangar or warehouse seen from above: a pitched roof with its
// ridge along u, corrugated, and a shadow to the lower right.
void building(gen::Image8& img, float x, float y, float hx, float hy, float a, Rgba roof) {
    const float s = std::min(hx, hy) * 0.35f;
    box(img, x + s, y + s, hx, hy, a, [](float, float) { return gen::rgb(0, 0, 0, 0.45f); });
    box(img, x, y, hx, hy, a, [&](float u, float v) {
        const float lit = v < 0 ? 1.08f : 0.78f;  // the two slopes of the roof
        const float ribs = 0.96f + 0.06f * std::sin(u * hx * 1.6f);
        return gen::shade(roof, lit * ribs * (std::fabs(v) < 0.04f ? 1.2f : 1.0f));
    });
}

// A small plane parked on an apron, nose along angle a.
void plane(gen::Image8& img, float x, float y, float len, float a) {
    const float ux = std::cos(a), uy = std::sin(a), nx = -uy, ny = ux;
    struct Seg { float ax, ay, bx, by, r; } segs[3] = {
        {x - ux * len * 0.5f, y - uy * len * 0.5f, x + ux * len * 0.5f, y + uy * len * 0.5f, len * 0.07f},
        {x + ux * len * 0.08f - nx * len * 0.55f, y + uy * len * 0.08f - ny * len * 0.55f,
         x + ux * len * 0.08f + nx * len * 0.55f, y + uy * len * 0.08f + ny * len * 0.55f, len * 0.06f},
        {x - ux * len * 0.42f - nx * len * 0.2f, y - uy * len * 0.42f - ny * len * 0.2f,
         x - ux * len * 0.42f + nx * len * 0.2f, y - uy * len * 0.42f + ny * len * 0.2f, len * 0.04f}};
    for (int pass = 0; pass < 2; ++pass)
        for (const Seg& s : segs) {
            const float o = pass == 0 ? len * 0.12f : 0;  // shadow first
            gen::fill_sdf(img, std::min(s.ax, s.bx) - s.r + o, std::min(s.ay, s.by) - s.r + o,
                          std::max(s.ax, s.bx) + s.r + o, std::max(s.ay, s.by) + s.r + o,
                          [&](float px, float py) { return gen::sd_segment(px - o, py - o, s.ax, s.ay, s.bx, s.by, s.r); },
                          [&](float, float) { return pass == 0 ? gen::rgb(0, 0, 0, 0.35f) : gen::rgb(236, 238, 242); });
        }
}

// A cactus: a round green body with a couple of arms.
void cactus(gen::Image8& img, float x, float y, float r, gen::Rng& rng) {
    shadow_disc(img, x + r * 0.6f, y + r * 0.7f, r * 1.2f, 0.35f);
    const Rgba body = gen::rgb(70, 120, 60);
    for (int k = 0; k < 3; ++k) {
        const float a = rng.range(0, 6.2832f);
        const float ex = x + std::cos(a) * r * 1.4f, ey = y + std::sin(a) * r * 1.4f;
        gen::fill_sdf(img, std::min(x, ex) - r, std::min(y, ey) - r, std::max(x, ex) + r, std::max(y, ey) + r,
                      [&](float px, float py) { return gen::sd_segment(px, py, x, y, ex, ey, r * 0.45f); },
                      [&](float, float) { return gen::shade(body, 0.85f); });
    }
    gen::fill_sdf(img, x - r, y - r, x + r, y + r, [&](float px, float py) { return gen::sd_circle(px, py, x, y, r); },
                  [&](float px, float py) {
                      const float lit = gen::clamp01(0.6f - 0.5f * ((px - x) + (py - y)) / r);
                      return gen::shade(body, 0.75f + 0.5f * lit);
                  });
}

// The runway: the straight the start is on, given threshold bars at both
// ends and a dashed centre line.
void paint_runway(const Track& t, gen::Image8& img, int ppc) {
    if (std::fabs(std::sin(t.start_heading)) > 0.5) return;  // only along a row
    auto road = [&](int x, int y) { return t.inside(x, y) && is_road_cell(t.cell(x, y)); };
    int y0 = t.start_y, y1 = t.start_y;
    while (road(t.start_x, y0 - 1)) --y0;
    while (road(t.start_x, y1 + 1)) ++y1;
    // The straight: columns where the road is the full width of the runway.
    auto full = [&](int x) { return road(x, y0) && road(x, y1) && !road(x, y0 - 1) && !road(x, y1 + 1); };
    int x0 = t.start_x, x1 = t.start_x;
    while (full(x0 - 1)) --x0;
    while (full(x1 + 1)) ++x1;
    if (x1 - x0 < 300) return;
    const float cy = (y0 + y1 + 1) * 0.5f, half = (y1 - y0 + 1) * 0.5f;
    const float gx = (t.goal_min_x + t.goal_max_x) * 0.5f + 0.5f;
    auto bar = [&](float ax, float ay, float bx, float by, float r) {
        if (std::max(ax, bx) > gx - 12 && std::min(ax, bx) < gx + 12) return;  // keep off the chequer
        gen::fill_sdf(img, std::min(ax, bx) * ppc - r, std::min(ay, by) * ppc - r, std::max(ax, bx) * ppc + r,
                      std::max(ay, by) * ppc + r,
                      [&](float px, float py) { return gen::sd_segment(px, py, ax * ppc, ay * ppc, bx * ppc, by * ppc, r); },
                      [](float, float) { return gen::rgb(236, 236, 230, 0.92f); });
    };
    for (int end = 0; end < 2; ++end) {
        const float from = end == 0 ? x0 + 30.0f : x1 - 90.0f;
        for (float v = -half + 6; v <= half - 6; v += 5) bar(from, cy + v, from + 60, cy + v, 0.9f * ppc);
    }
    for (float x = x0 + 110.0f; x + 24 < x1 - 110; x += 44) bar(x, cy, x + 24, cy, 0.6f * ppc);
}

// Pools of light under lamps along the track: a lit night.
void lamps(const Track& t, const Fields& f, gen::Image8& img, int ppc, gen::Rng& rng) {
    std::vector<std::pair<float, float>> placed;
    const int tries = t.width * t.height / 20;
    for (int k = 0; k < tries; ++k) {
        const float cx = rng.range(2, t.width - 2), cy = rng.range(2, t.height - 2);
        const size_t i = f.idx(static_cast<int>(cx), static_cast<int>(cy));
        if (f.wall_sd[i] < 7 || f.wall_sd[i] > 9 || f.to_blocked[i] < 1.5f) continue;
        bool near = false;
        for (const auto& p : placed) near = near || std::hypot(p.first - cx, p.second - cy) < 110;
        if (near) continue;
        placed.emplace_back(cx, cy);
    }
    const float r = 60;
    for (const auto& p : placed) {
        const int x0 = std::max(0, static_cast<int>((p.first - r) * ppc));
        const int x1 = std::min(img.w, static_cast<int>((p.first + r) * ppc));
        const int y0 = std::max(0, static_cast<int>((p.second - r) * ppc));
        const int y1 = std::min(img.h, static_cast<int>((p.second + r) * ppc));
        for (int py = y0; py < y1; ++py)
            for (int px = x0; px < x1; ++px) {
                const float d = std::hypot((px + 0.5f) / ppc - p.first, (py + 0.5f) / ppc - p.second) / r;
                if (d >= 1) continue;
                const float k = (1 - d) * (1 - d) * 0.9f;
                uint8_t* q = &img.px[(static_cast<size_t>(py) * img.w + px) * 4];
                const float gain[3] = {1 + k * 1.1f, 1 + k * 0.95f, 1 + k * 0.6f};
                for (int c = 0; c < 3; ++c) q[c] = static_cast<uint8_t>(std::min(255.0f, q[c] * gain[c] + k * 14));
            }
        shadow_disc(img, (p.first + 0.6f) * ppc, (p.second + 0.6f) * ppc, 1.4f * ppc, 0.5f);
        gen::fill_sdf(img, (p.first - 2) * ppc, (p.second - 2) * ppc, (p.first + 2) * ppc, (p.second + 2) * ppc,
                      [&](float px, float py) { return gen::sd_circle(px, py, p.first * ppc, p.second * ppc, 1.2f * ppc); },
                      [](float, float) { return gen::rgb(255, 244, 200); });
    }
}

// Places a rectangle of half sizes (hx, hy) cells somewhere in open land at
// least `clear` cells from anything, or returns false.
bool find_lot(const Track& t, const Fields& f, gen::Rng& rng, float hx, float hy, float clear, float& x, float& y) {
    for (int k = 0; k < 400; ++k) {
        x = rng.range(hx + 2, t.width - hx - 2), y = rng.range(hy + 2, t.height - hy - 2);
        bool ok = true;
        for (float u = -1; u <= 1 && ok; u += 0.5f)
            for (float v = -1; v <= 1 && ok; v += 0.5f) {
                const size_t i = f.idx(static_cast<int>(x + u * hx), static_cast<int>(y + v * hy));
                ok = f.to_blocked[i] >= clear && f.water_sd[i] > clear;
            }
        if (ok) return true;
    }
    return false;
}

// Marks a lot as taken, so later decoration keeps off it.
void take_lot(Fields& f, float x, float y, float hx, float hy) {
    for (int yy = std::max(0, static_cast<int>(y - hy)); yy < std::min(f.h, static_cast<int>(y + hy + 1)); ++yy)
        for (int xx = std::max(0, static_cast<int>(x - hx)); xx < std::min(f.w, static_cast<int>(x + hx + 1)); ++xx)
            f.to_blocked[f.idx(xx, yy)] = 0;
}

void decorate(const Track& t, Fields& f, const Theme& th, gen::Image8& img, int ppc, uint32_t seed) {
    gen::Rng rng(seed);
    auto open_at = [&](float cx, float cy) -> float {
        const int x = static_cast<int>(cx), y = static_cast<int>(cy);
        if (x < 0 || y < 0 || x >= t.width || y >= t.height) return 0;
        const size_t i = f.idx(x, y);
        return std::min(f.to_blocked[i], f.water_sd[i]);
    };
    const double area = static_cast<double>(t.width) * t.height;

    if (th.land == Land::AIRFIELD) {
        // Aprons with hangars and planes.
        for (int k = 0; k < 5; ++k) {
            float x, y;
            const float hx = rng.range(70, 110), hy = rng.range(45, 60);
            if (!find_lot(t, f, rng, hx, hy, 10, x, y)) continue;
            box(img, x * ppc, y * ppc, hx * ppc, hy * ppc, 0, [&](float u, float v) {
                const bool line = std::fabs(v - 0.55f) < 0.03f && std::fabs(u) < 0.9f;  // taxi line
                return line ? gen::rgb(220, 180, 40) : gen::shade(gen::rgb(170, 170, 164), 0.96f + 0.04f * u);
            });
            building(img, x * ppc, (y - hy * 0.35f) * ppc, hx * 0.7f * ppc, hy * 0.45f * ppc, 0,
                     k % 2 ? gen::rgb(120, 140, 160) : gen::rgb(150, 110, 90));
            plane(img, (x - hx * 0.4f) * ppc, (y + hy * 0.55f) * ppc, 34.0f * ppc, rng.range(-0.6f, 0.6f));
            if (hx > 85) plane(img, (x + hx * 0.45f) * ppc, (y + hy * 0.5f) * ppc, 28.0f * ppc, rng.range(2.5f, 3.8f));
            take_lot(f, x, y, hx + 4, hy + 4);
        }
    }
    if (th.land == Land::INDUSTRIAL) {
        // Warehouses, then rows of shipping containers.
        const Rgba roofs[] = {gen::rgb(70, 76, 86), gen::rgb(92, 84, 78), gen::rgb(64, 80, 76)};
        for (int k = 0; k < 14; ++k) {
            float x, y;
            const float hx = rng.range(40, 90), hy = rng.range(25, 45);
            if (!find_lot(t, f, rng, hx, hy, 8, x, y)) continue;
            building(img, x * ppc, y * ppc, hx * ppc, hy * ppc, 0, roofs[k % 3]);
            // Roof lights, some lit.
            for (int j = 0; j < 6; ++j) {
                const float lx = x + rng.range(-0.8f, 0.8f) * hx, ly = y + rng.range(-0.7f, 0.7f) * hy;
                const Rgba c = rng.uniform() < 0.5f ? gen::rgb(250, 220, 120) : gen::rgb(40, 44, 50);
                box(img, lx * ppc, ly * ppc, 3.0f * ppc, 2.0f * ppc, 0, [&](float, float) { return c; });
            }
            take_lot(f, x, y, hx + 3, hy + 3);
        }
        const Rgba boxes[] = {gen::rgb(150, 50, 40), gen::rgb(40, 90, 140), gen::rgb(60, 120, 70), gen::rgb(190, 140, 40)};
        for (int k = 0; k < 40; ++k) {
            float x, y;
            if (!find_lot(t, f, rng, 26, 10, 5, x, y)) continue;
            for (int j = 0; j < 4; ++j)
                building(img, (x - 19.5f + j * 13) * ppc, y * ppc, 6.0f * ppc, 9.0f * ppc, 1.5708f,
                         boxes[(k + j * 3) % 4]);
            take_lot(f, x, y, 27, 11);
        }
    }

    // Bushes, rocks, cacti and trees, further out the bigger they are.
    const int bushes = static_cast<int>(area / 1500 * th.bushes);
    for (int k = 0; k < bushes; ++k) {
        const float cx = rng.range(0, t.width), cy = rng.range(0, t.height);
        const float r = rng.range(2.5f, 4.5f);
        if (open_at(cx, cy) < r + 3 || open_at(cx, cy) > 50) continue;
        if (th.land == Land::DESERT) {
            if (rng.uniform() < 0.5f) cactus(img, cx * ppc, cy * ppc, r * 0.6f * ppc, rng);
            else tree(img, cx * ppc, cy * ppc, r * ppc, rng, false, gen::rgb(110, 100, 56), gen::rgb(156, 144, 84));
        } else if (th.land == Land::SNOW) {
            tree(img, cx * ppc, cy * ppc, r * ppc, rng, false, gen::rgb(150, 160, 176), gen::rgb(236, 240, 248));
        } else {
            tree(img, cx * ppc, cy * ppc, r * ppc, rng, false, gen::rgb(30, 78, 30), gen::rgb(96, 150, 60));
        }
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
        if (th.land != Land::FOREST && gen::fbm(cx, cy, 200, 2, seed) < 0.45f && rng.uniform() < 0.8f) continue;
        if (open_at(cx, cy) < r + 6) continue;
        const bool conifer = rng.uniform() < (th.land == Land::SNOW ? 0.9f : th.land == Land::FOREST ? 0.2f : 0.3f);
        Rgba dark = gen::rgb(30, 78, 30), light = gen::rgb(104, 158, 62);
        if (conifer) dark = gen::rgb(22, 62, 36), light = gen::rgb(64, 120, 70);
        if (th.land == Land::FOREST && !conifer) {
            static const Rgba AUTUMN[][2] = {{gen::rgb(150, 60, 20), gen::rgb(232, 132, 40)},
                                             {gen::rgb(130, 30, 24), gen::rgb(214, 70, 40)},
                                             {gen::rgb(160, 120, 20), gen::rgb(240, 204, 70)},
                                             {gen::rgb(110, 70, 30), gen::rgb(180, 120, 50)}};
            const auto& c = AUTUMN[rng.next() % 4];
            dark = c[0], light = c[1];
        }
        if (th.land == Land::SNOW) light = gen::mix(light, gen::rgb(244, 248, 252), 0.75f);  // snow on the boughs
        tree(img, cx * ppc, cy * ppc, r * ppc, rng, conifer, dark, light);
    }
    if (th.land == Land::MEADOW) {
        // Wild flowers in the grass.
        const Rgba petals[] = {gen::rgb(250, 220, 60), gen::rgb(250, 250, 244), gen::rgb(210, 110, 200)};
        const int flowers = static_cast<int>(area / 25);
        for (int k = 0; k < flowers; ++k) {
            const float cx = rng.range(0, t.width), cy = rng.range(0, t.height);
            if (open_at(cx, cy) < 3 || gen::fbm(cx, cy, 60, 2, seed + 3) < 0.5f) continue;
            img.blend(static_cast<int>(cx * ppc), static_cast<int>(cy * ppc), petals[k % 3], 0.9f);
        }
    }
    if (th.land == Land::INDUSTRIAL) lamps(t, f, img, ppc, rng);
}

bool paint_track(const std::string& trk, const std::string& png) {
    Track t;
    if (!load_track(trk, t)) {
        std::fprintf(stderr, "gen_track_art: cannot load %s\n", trk.c_str());
        return false;
    }
    const int ppc = std::max(1, std::min(PIXELS_PER_CELL, MAX_SIDE_PIXELS / std::max(t.width, t.height)));
    const Theme& th = theme_for(trk);
    Fields f = build_fields(t, th);
    gen::Image8 img(t.width * ppc, t.height * ppc);
    const float inv = 1.0f / ppc;
    const float depth = wall_depth(th.wall);
    // The light comes from the upper left: barriers throw their shadow down
    // and to the right, onto the land and onto the road alike.
    const float shadow = 1.4f;

    for (int py = 0; py < img.h; ++py)
        for (int px = 0; px < img.w; ++px) {
            const float cx = (px + 0.5f) * inv, cy = (py + 0.5f) * inv;
            const int x = static_cast<int>(cx), y = static_cast<int>(cy);
            const size_t i = f.idx(x, y);
            const char c = t.cells[i];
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
            const float road_cover = gen::clamp01(0.5f - s * ppc);
            const float wall = f.smooth(f.wall_sd, cx, cy);
            Rgba out;
            if (road_cover >= 1) {
                out = asphalt(f, th, cx, cy, px, py, f.to_verge[i]);
            } else {
                if ((c == 'r' || c == 'w') && f.drivable[i]) {
                    // Raised kerbs: lit on the road side, darker outward.
                    out = gen::shade(c == 'r' ? KERB_RED : KERB_WHITE, 1.04f - 0.06f * std::min(f.to_road[i], 4.0f));
                } else {
                    out = land(f, th, cx, cy, px, py);
                }
                if (road_cover > 0) out = gen::mix(out, asphalt(f, th, cx, cy, px, py, 1), road_cover);
            }
            // The shadow of the barrier behind this point (towards the light).
            const float caster = f.smooth(f.wall_sd, cx - shadow, cy - shadow);
            const bool shaded = caster > 0 && caster < depth && (wall < 0 || wall > depth);
            if (shaded) out = gen::shade(out, 0.58f);
            else if (wall > depth && wall < depth + 1.2f) out = gen::shade(out, 0.8f);  // foot of the barrier
            if (wall > -0.5f * inv && wall < depth + 0.5f * inv) {
                const float cover = gen::clamp01(0.5f + wall * ppc) * gen::clamp01(0.5f + (depth - wall) * ppc);
                out = gen::mix(out, wall_colour(th, cx, cy, wall, out), cover);
            }
            if (!std::strchr(".*!rwgb", c)) out = MAGENTA;  // an unknown cell
            img.set(px, py, out);
        }
    if (th.land == Land::AIRFIELD) paint_runway(t, img, ppc);
    paint_start(t, img, ppc);
    uint32_t seed = 2166136261u;
    for (char ch : trk) seed = (seed ^ static_cast<uint8_t>(ch)) * 16777619u;
    decorate(t, f, th, img, ppc, seed);
    if (!gen::save_png(img, png)) return false;
    std::printf("gen_track_art: %s %dx%d (%d px per cell)\n", png.c_str(), img.w, img.h, ppc);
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
