// The generated game assets: shipped tracks, pictures, music and sounds.
// Run after the asset set-up (scripts/make_assets.sh), in the data folder.

#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ai.h"
#include "audio.h"
#include "audio_race_sound.h"
#include "render.h"
#include "simulation.h"
#include "track.h"

namespace fs = std::filesystem;

namespace {

std::string data_path(const std::string& rel) { return std::string(BRUMBEL_DATA_DIR) + "/" + rel; }

std::vector<std::string> shipped_tracks() {
    std::vector<std::string> out;
    for (int slot = 1; slot <= 7; ++slot)
        for (const auto& e : fs::directory_iterator(data_path("tracks"))) {
            const std::string name = e.path().filename().string();
            if (track_slot(name) == slot)
                out.push_back(e.path().string());
        }
    return out;
}

// The cell on the goal line's centre and the step (dx, dy) in the driving
// direction, which is axis-aligned on our tracks.
struct GoalAxis {
    int x, y, dx, dy;
};
GoalAxis goal_axis(const Track& t) {
    return {(t.goal_min_x + t.goal_max_x) / 2, (t.goal_min_y + t.goal_max_y) / 2,
            static_cast<int>(std::lround(std::cos(t.start_heading))),
            static_cast<int>(std::lround(std::sin(t.start_heading)))};
}

int start_distance_at(const Track& t, int x, int y) {
    return t.start_distance[static_cast<size_t>(y) * t.width + x];
}

}  // namespace

TEST(ShippedTracks, SevenSlotsEachWithPicture) {
    const auto tracks = shipped_tracks();
    ASSERT_EQ(tracks.size(), 7u);
    const auto slots = discover_tracks();
    for (int slot = 1; slot <= 7; ++slot) EXPECT_FALSE(slots[slot].empty()) << slot;
    for (const auto& path : tracks) {
        fs::path png = path;
        png.replace_extension(".png");
        EXPECT_TRUE(fs::is_regular_file(png)) << png;
    }
}

// What is wrong with a track's goal line, or empty when it closes the ring:
// every goal cell is max + 1, the cell just before the line is the farthest
// from the marker and the one just after it is close, the line spans the
// drivable road, and walking the start distance downhill from the cell
// before the line leads step by step to the marker, so the search went
// round the lap one way only.
static std::string ring_problem(const Track& t) {
    const GoalAxis g = goal_axis(t);
    if (std::abs(g.dx) + std::abs(g.dy) != 1) return "start heading not along an axis";
    if (g.dx != 0 ? t.goal_min_x != t.goal_max_x : t.goal_min_y != t.goal_max_y)
        return "goal line not straight across the road";
    if (start_distance_at(t, t.start_x, t.start_y) != 0) return "marker not at distance 0";
    for (int y = t.goal_min_y; y <= t.goal_max_y; ++y)
        for (int x = t.goal_min_x; x <= t.goal_max_x; ++x)
            if (t.cell(x, y) != '!' || start_distance_at(t, x, y) != t.max_start_distance + 1)
                return "goal cell " + std::to_string(x) + "," + std::to_string(y);
    if (start_distance_at(t, g.x - g.dx, g.y - g.dy) != t.max_start_distance)
        return "cell before the line is not the farthest";
    const int after = start_distance_at(t, g.x + g.dx, g.y + g.dy);
    if (after < 0 || after >= 40) return "cell after the line is far from the marker";
    for (int k : {-1, 1}) {
        const int ex = g.dx != 0 ? t.goal_min_x : (k < 0 ? t.goal_min_x - 1 : t.goal_max_x + 1);
        const int ey = g.dy != 0 ? t.goal_min_y : (k < 0 ? t.goal_min_y - 1 : t.goal_max_y + 1);
        if (t.drivable(ex, ey)) return "drivable cell beside the line's end";
    }
    int x = g.x - g.dx, y = g.y - g.dy, d = start_distance_at(t, x, y);
    while (d > 0) {
        int bx = x, by = y, bd = d;
        for (int oy = -1; oy <= 1; ++oy)
            for (int ox = -1; ox <= 1; ++ox) {
                if (!t.inside(x + ox, y + oy)) continue;
                const int v = start_distance_at(t, x + ox, y + oy);
                if (v >= 0 && v < bd) bx = x + ox, by = y + oy, bd = v;
            }
        if (bd != d - 1) return "start distance stops growing at " + std::to_string(x) + "," + std::to_string(y);
        x = bx, y = by, d = bd;
    }
    return "";
}

// A small ring of road round a block, driven clockwise from the top
// straight. A line that stops one cell short of the road's edge lets the
// search flood round both ways, and the check says so.
TEST(RingCheck, SpotsALineThatDoesNotCloseTheRing) {
    const std::string closed =
        "20 9\n"
        "gggggggggggggggggggg\n"
        "g.......!..*.......g\n"
        "g.......!..........g\n"
        "g.......!..........g\n"
        "g...gggggggggggg...g\n"
        "g..................g\n"
        "g..................g\n"
        "g..................g\n"
        "gggggggggggggggggggg\n";
    Track t;
    ASSERT_TRUE(parse_track(closed, "closed", t));
    EXPECT_EQ(ring_problem(t), "");
    std::string short_line = closed;
    short_line[short_line.rfind('!')] = '.';
    ASSERT_TRUE(parse_track(short_line, "short", t));
    EXPECT_NE(ring_problem(t), "");
    EXPECT_NE(start_distance_at(t, 7, 2), t.max_start_distance);
}

// Loads, closes the ring at the goal line, and is playable at the large
// scale.
TEST(ShippedTracks, LoadAndCloseTheRing) {
    for (const auto& path : shipped_tracks()) {
        SCOPED_TRACE(path);
        Track t;
        ASSERT_TRUE(load_track(path, t));
        EXPECT_GT(std::min(t.width, t.height), 320);
        EXPECT_EQ(ring_problem(t), "");
    }
}

// The committed track files are exactly what their designs produce, so
// they can be remade from source.
TEST(ShippedTracks, MatchTheirDesigns) {
    const std::string gen = std::string(BRUMBEL_BINARY_DIR) + "/tools/gen_tracks";
    ASSERT_TRUE(fs::exists(gen)) << gen;
    const std::string cmd = "cd '" + std::string(BRUMBEL_SOURCE_DIR) + "' && '" + gen + "' --check >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

namespace {

// Drives both cars with the computer driver from a standing start and
// returns the best lap of the red car in simulated ms, 0 if none.
int ai_best_lap_ms(const Track& track, int laps, double limit_s, int* laps_done) {
    Simulation sim;
    Audio audio;
    sim.track = &track;
    Player& red = sim.players[0];
    Player& blue = sim.players[1];
    red.number = 1;
    blue.number = 2;
    reset_player(red, track, -1, 0);
    reset_player(blue, track, 1, 0);
    const RaceSound sound = race_sound(audio);
    TickContext ctx;
    ctx.track = &track;
    ctx.sound = &sound;
    ctx.sim = &sim;
    ctx.substeps = sim_substeps();
    uint32_t now = 1;
    while (red.view.laps_done < laps && ctx.sim_ms < limit_s * 1000) {
        red.input = ai_drive(red, blue, track);
        blue.input = ai_drive(blue, red, track);
        run_race_tick(ctx, red, blue, now);
        now += 10;
    }
    *laps_done = red.view.laps_done;
    return red.view.best_lap_ms;
}

}  // namespace

TEST(ShippedTracks, ComputerDriverLapsInSensibleTime) {
    for (const auto& path : shipped_tracks()) {
        SCOPED_TRACE(path);
        Track t;
        ASSERT_TRUE(load_track(path, t));
        int laps = 0;
        const int best = ai_best_lap_ms(t, 3, 240, &laps);
        std::printf("%s: %d laps, best %.2f s, lap %d cells\n", path.c_str(), laps,
                    best / 1000.0, t.max_start_distance + 2);
        EXPECT_EQ(laps, 3);
        EXPECT_GE(best, 15000);
        EXPECT_LE(best, 70000);
    }
}

namespace {

using Surface = SurfacePtr;

// Loads a picture as 32-bit RGBA, or null.
Surface load_rgba(const std::string& path) {
    SDL_Surface* raw = IMG_Load(path.c_str());
    if (!raw) return nullptr;
    const bool had_alpha = SDL_ISPIXELFORMAT_ALPHA(raw->format->format);
    Surface s(SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_RGBA32, 0));
    SDL_FreeSurface(raw);
    if (s && !had_alpha) SDL_SetSurfaceBlendMode(s.get(), SDL_BLENDMODE_NONE);
    return s;
}

struct PixelStats {
    int transparent = 0;  // alpha below 16
    int opaque = 0;       // alpha above 240
    double luma_min = 255, luma_max = 0;
};

PixelStats stats(SDL_Surface* s) {
    PixelStats st;
    for (int y = 0; y < s->h; ++y) {
        const auto* row = static_cast<const uint8_t*>(s->pixels) + static_cast<size_t>(y) * s->pitch;
        for (int x = 0; x < s->w; ++x) {
            const uint8_t* p = row + 4 * x;
            if (p[3] < 16) ++st.transparent;
            if (p[3] > 240) {
                ++st.opaque;
                const double l = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
                st.luma_min = std::min(st.luma_min, l);
                st.luma_max = std::max(st.luma_max, l);
            }
        }
    }
    return st;
}

uint8_t alpha_at(SDL_Surface* s, int x, int y) {
    return static_cast<const uint8_t*>(s->pixels)[static_cast<size_t>(y) * s->pitch + 4 * x + 3];
}

}  // namespace

// Each picture: its size class, transparency where the game draws it over
// other things, and real content (not one flat colour).
TEST(GeneratedArt, PicturesHaveSizeAlphaAndContent) {
    struct Case {
        const char* path;
        int min_w, max_w, min_h, max_h;
        bool transparent_background;
        double aspect;  // width / height, 0 = any
    };
    const Case cases[] = {
        {"art/red4.png", 120, 240, 240, 480, true, 0.5},
        {"art/blue4.png", 120, 240, 240, 480, true, 0.5},
        {"art/intro.png", 1280, 3840, 720, 2160, false, 16.0 / 9},
        {"art/menu_header_alpha.png", 400, 2000, 100, 600, true, 0},
        {"art/mouse2b.png", 16, 128, 16, 128, true, 0},
        {"art/start_racing4.png", 200, 1200, 50, 400, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Surface s = load_rgba(data_path(c.path));
        ASSERT_TRUE(s) << IMG_GetError();
        EXPECT_GE(s->w, c.min_w);
        EXPECT_LE(s->w, c.max_w);
        EXPECT_GE(s->h, c.min_h);
        EXPECT_LE(s->h, c.max_h);
        if (c.aspect > 0) {
            EXPECT_NEAR(static_cast<double>(s->w) / s->h, c.aspect, 0.02);
        }
        const PixelStats st = stats(s.get());
        const int total = s->w * s->h;
        if (c.transparent_background) {
            EXPECT_GT(st.transparent, total / 10);
            EXPECT_EQ(alpha_at(s.get(), s->w - 1, s->h - 1), 0);
        } else {
            EXPECT_EQ(st.opaque, total);
        }
        EXPECT_GT(st.opaque, total / 20);
        EXPECT_GT(st.luma_max - st.luma_min, 80);
    }
}

// The menu spawns sparkles on the title's bright, opaque inner rim, and the
// pointer's hot spot is its top-left corner.
TEST(GeneratedArt, TitleIsBrightAndPointerTipIsTopLeft) {
    Surface title = load_rgba(data_path("art/menu_header_alpha.png"));
    ASSERT_TRUE(title);
    int lit = 0;
    for (int y = 0; y < title->h; ++y)
        for (int x = 0; x < title->w; ++x) {
            const uint8_t* p = static_cast<const uint8_t*>(title->pixels) +
                               static_cast<size_t>(y) * title->pitch + 4 * x;
            if (std::max({p[0], p[1], p[2]}) * p[3] > 22949) ++lit;
        }
    EXPECT_GT(lit, title->w * title->h / 8);

    Surface mouse = load_rgba(data_path("art/mouse2b.png"));
    ASSERT_TRUE(mouse);
    // The visible box (alpha above 16) starts at the tip: its top row and
    // left column both meet at the picture's corner.
    int min_x = mouse->w, min_y = mouse->h;
    for (int y = 0; y < mouse->h; ++y)
        for (int x = 0; x < mouse->w; ++x)
            if (alpha_at(mouse.get(), x, y) > 16) min_x = std::min(min_x, x), min_y = std::min(min_y, y);
    EXPECT_LE(min_x, 2);
    EXPECT_LE(min_y, 2);
    EXPECT_GT(alpha_at(mouse.get(), 2, 2), 128);
}

// Cars point up: taller than wide, with the narrow nose at the top and the
// wide rear wing at the bottom; red and blue bodies.
TEST(GeneratedArt, CarsPointUpAndDiffer) {
    Surface red = load_rgba(data_path("art/red4.png"));
    Surface blue = load_rgba(data_path("art/blue4.png"));
    ASSERT_TRUE(red && blue);
    auto mean_colour = [](SDL_Surface* s, int c) {
        double sum = 0, n = 0;
        for (int y = s->h / 4; y < s->h * 3 / 4; ++y)
            for (int x = 0; x < s->w; ++x) {
                const uint8_t* p = static_cast<const uint8_t*>(s->pixels) + static_cast<size_t>(y) * s->pitch + 4 * x;
                if (p[3] > 240) sum += p[c], n += 1;
            }
        return n > 0 ? sum / n : 0;
    };
    EXPECT_GT(mean_colour(red.get(), 0), mean_colour(red.get(), 2) + 40);
    EXPECT_GT(mean_colour(blue.get(), 2), mean_colour(blue.get(), 0) + 40);
    auto opaque_width = [](SDL_Surface* s, int y) {
        int n = 0;
        for (int x = 0; x < s->w; ++x) n += alpha_at(s, x, y) > 128;
        return n;
    };
    for (SDL_Surface* s : {red.get(), blue.get()}) {
        EXPECT_LT(s->w, s->h);
        EXPECT_LT(opaque_width(s, s->h / 10), opaque_width(s, s->h * 89 / 100));
    }
}

// Track pictures are stretched over the grid: a whole number of pixels per
// cell, and no larger than the game can sensibly hold as a texture.
TEST(GeneratedArt, TrackPicturesAreCellAligned) {
    for (const auto& path : shipped_tracks()) {
        SCOPED_TRACE(path);
        Track t;
        ASSERT_TRUE(load_track(path, t));
        fs::path png = path;
        png.replace_extension(".png");
        Surface s = load_rgba(png.string());
        ASSERT_TRUE(s) << IMG_GetError();
        ASSERT_EQ(s->w % t.width, 0);
        const int ppc = s->w / t.width;
        EXPECT_GE(ppc, 1);
        EXPECT_EQ(s->h, t.height * ppc);
        EXPECT_LE(std::max(s->w, s->h), 4096);
        const PixelStats st = stats(s.get());
        EXPECT_EQ(st.opaque, s->w * s->h);
        // The road is grey asphalt; the land in the grid's corner (far from
        // any road) is coloured: grass, sand or earth, not grey.
        auto pixel = [&](int cx, int cy) {
            const uint8_t* p = static_cast<const uint8_t*>(s->pixels) +
                               static_cast<size_t>(cy * ppc + ppc / 2) * s->pitch + 4 * (cx * ppc + ppc / 2);
            return std::array<int, 3>{p[0], p[1], p[2]};
        };
        auto saturation = [](const std::array<int, 3>& c) {
            return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]});
        };
        // Decoration stays off the road: every road cell inside the road
        // (road all round it) shows grey asphalt, paint or chequer, never
        // the colour of a tree, bush or kerb.
        int coloured = 0, road = 0;
        for (int y = 1; y + 1 < t.height; ++y)
            for (int x = 1; x + 1 < t.width; ++x) {
                bool inner = true;
                for (int oy = -1; oy <= 1 && inner; ++oy)
                    for (int ox = -1; ox <= 1 && inner; ++ox) inner = is_road_cell(t.cell(x + ox, y + oy));
                if (!inner) continue;
                ++road;
                if (saturation(pixel(x, y)) >= 30) ++coloured;
            }
        EXPECT_GT(road, 10000);
        EXPECT_EQ(coloured, 0);
    }
}

namespace {

// Every drivable cell of a track.
std::vector<uint8_t> drivable_mask(const Track& t) {
    std::vector<uint8_t> m(static_cast<size_t>(t.width) * t.height);
    for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x) m[static_cast<size_t>(y) * t.width + x] = t.drivable(x, y);
    return m;
}

// True for a cell a car cannot enter that touches one it can (8 ways).
bool first_ring(const Track& t, const std::vector<uint8_t>& drivable, int x, int y) {
    if (drivable[static_cast<size_t>(y) * t.width + x]) return false;
    for (int oy = -1; oy <= 1; ++oy)
        for (int ox = -1; ox <= 1; ++ox)
            if (t.inside(x + ox, y + oy) && drivable[static_cast<size_t>(y + oy) * t.width + x + ox]) return true;
    return false;
}

// The drivable area stretched from its own bounding box onto an n x n grid.
std::vector<uint8_t> normalised_mask(const Track& t, int n) {
    const std::vector<uint8_t> m = drivable_mask(t);
    int x0 = t.width, y0 = t.height, x1 = -1, y1 = -1;
    for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x)
            if (m[static_cast<size_t>(y) * t.width + x])
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    std::vector<uint8_t> out(static_cast<size_t>(n) * n);
    for (int v = 0; v < n; ++v)
        for (int u = 0; u < n; ++u) {
            const int x = x0 + static_cast<int>((u + 0.5) * (x1 - x0 + 1) / n);
            const int y = y0 + static_cast<int>((v + 0.5) * (y1 - y0 + 1) / n);
            out[static_cast<size_t>(v) * n + u] = m[static_cast<size_t>(y) * t.width + x];
        }
    return out;
}

}  // namespace

// The barrier is where the wall is: every cell a car cannot enter that
// touches the drivable area is barrier (not grass that looks like a verge),
// and no kerb lies so far from the road that it is a wall in disguise.
TEST(ShippedTracks, BarrierRightBehindTheDrivableArea) {
    for (const auto& path : shipped_tracks()) {
        SCOPED_TRACE(path);
        Track t;
        ASSERT_TRUE(load_track(path, t));
        const std::vector<uint8_t> drivable = drivable_mask(t);
        int ring = 0, not_barrier = 0, walled_kerbs = 0;
        for (int y = 0; y < t.height; ++y)
            for (int x = 0; x < t.width; ++x) {
                const char c = t.cell(x, y);
                if ((c == 'r' || c == 'w') && !t.drivable(x, y)) ++walled_kerbs;
                if (!first_ring(t, drivable, x, y)) continue;
                ++ring;
                if (c != 'b') ++not_barrier;
            }
        EXPECT_GT(ring, 1000);
        EXPECT_EQ(not_barrier, 0);
        EXPECT_EQ(walled_kerbs, 0);
    }
}

// Seven tracks of seven shapes: stretched onto a common grid, no two
// drivable areas overlap by more than 60 % (intersection over union).
TEST(ShippedTracks, ShapesDifferFromEachOther) {
    const auto paths = shipped_tracks();
    const int n = 256;
    std::vector<std::vector<uint8_t>> masks;
    for (const auto& path : paths) {
        Track t;
        ASSERT_TRUE(load_track(path, t)) << path;
        masks.push_back(normalised_mask(t, n));
    }
    double most = 0;
    for (size_t a = 0; a < masks.size(); ++a)
        for (size_t b = a + 1; b < masks.size(); ++b) {
            int both = 0, either = 0;
            for (size_t i = 0; i < masks[a].size(); ++i) {
                both += masks[a][i] && masks[b][i];
                either += masks[a][i] || masks[b][i];
            }
            const double iou = either ? static_cast<double>(both) / either : 1;
            most = std::max(most, iou);
            EXPECT_LE(iou, 0.6) << paths[a] << " and " << paths[b];
        }
    std::printf("largest overlap of two tracks: %.0f %%\n", 100 * most);
}

// The IoU measure itself: a track against itself is 1, against its mirror
// image (a shape of its own) much less.
TEST(ShippedTracks, OverlapMeasureTellsShapesApart) {
    const std::string ring =
        "12 8\n"
        "gggggggggggg\n"
        "g.!*.......g\n"
        "g.!........g\n"
        "g..gggggg..g\n"
        "g..ggggggg.g\n"
        "g....gggg..g\n"
        "g....gggggg.\n"
        "gggggggggggg\n";
    Track t;
    ASSERT_TRUE(parse_track(ring, "ring", t));
    const auto m = normalised_mask(t, 16);
    int on = 0;
    for (uint8_t v : m) on += v;
    EXPECT_GT(on, 0);
    EXPECT_LT(on, 16 * 16);
    std::string mirrored = ring;
    // Mirror each row left to right.
    size_t pos = ring.find('\n') + 1;
    while (pos < mirrored.size()) {
        const size_t end = mirrored.find('\n', pos);
        std::reverse(mirrored.begin() + static_cast<long>(pos), mirrored.begin() + static_cast<long>(end));
        pos = end + 1;
    }
    Track u;
    ASSERT_TRUE(parse_track(mirrored, "mirrored", u));
    const auto mm = normalised_mask(u, 16);
    int both = 0, either = 0;
    for (size_t i = 0; i < m.size(); ++i) both += m[i] && mm[i], either += m[i] || mm[i];
    EXPECT_LT(static_cast<double>(both) / either, 0.9);
}

// In every picture the ring of cells just outside the drivable area, where
// the car meets the wall, is drawn as a barrier: clearly another colour
// than the land farther out.
TEST(GeneratedArt, BarrierIsDrawnOnTheFirstWallCells) {
    for (const auto& path : shipped_tracks()) {
        SCOPED_TRACE(path);
        Track t;
        ASSERT_TRUE(load_track(path, t));
        fs::path png = path;
        png.replace_extension(".png");
        Surface s = load_rgba(png.string());
        ASSERT_TRUE(s) << IMG_GetError();
        const int ppc = s->w / t.width;
        ASSERT_GE(ppc, 1);
        // The mean colour of a cell's pixels.
        auto cell_colour = [&](int cx, int cy) {
            std::array<double, 3> sum{0, 0, 0};
            for (int py = cy * ppc; py < (cy + 1) * ppc; ++py)
                for (int px = cx * ppc; px < (cx + 1) * ppc; ++px) {
                    const uint8_t* p = static_cast<const uint8_t*>(s->pixels) + static_cast<size_t>(py) * s->pitch + 4 * px;
                    for (int c = 0; c < 3; ++c) sum[c] += p[c];
                }
            for (double& v : sum) v /= ppc * ppc;
            return sum;
        };
        // Land: grass cells 15 to 40 steps from the drivable area, beyond
        // the barrier band and its shadow.
        const std::vector<uint8_t> drivable = drivable_mask(t);
        std::vector<int> steps(drivable.size(), -1), queue;
        std::vector<std::array<int, 2>> ring;
        for (int y = 0; y < t.height; ++y)
            for (int x = 0; x < t.width; ++x) {
                const size_t i = static_cast<size_t>(y) * t.width + x;
                if (drivable[i]) steps[i] = 0, queue.push_back(static_cast<int>(i));
                if (first_ring(t, drivable, x, y)) ring.push_back({x, y});
            }
        for (size_t q = 0; q < queue.size(); ++q) {
            const int i = queue[q], x = i % t.width, y = i / t.width;
            if (steps[i] >= 40) continue;
            for (int oy = -1; oy <= 1; ++oy)
                for (int ox = -1; ox <= 1; ++ox) {
                    if (!t.inside(x + ox, y + oy)) continue;
                    const int j = i + oy * t.width + ox;
                    if (steps[j] >= 0) continue;
                    steps[j] = steps[i] + 1;
                    queue.push_back(j);
                }
        }
        // Each barrier cell against the land around it 15 to 22 cells out:
        // the coast's sand and water, say, are not the meadow's grass.
        auto is_land = [&](int x, int y) {
            if (!t.inside(x, y)) return false;
            const size_t i = static_cast<size_t>(y) * t.width + x;
            return t.cells[i] == 'g' && steps[i] >= 15;
        };
        int differs = 0, compared = 0;
        std::array<double, 3> land{0, 0, 0};
        int land_cells = 0;
        for (const auto& r : ring) {
            std::array<double, 3> near{0, 0, 0};
            int n = 0;
            for (int k = 0; k < 16; ++k) {
                const double a = k * 3.14159265358979 / 8;
                const int x = r[0] + static_cast<int>(std::lround(20 * std::cos(a)));
                const int y = r[1] + static_cast<int>(std::lround(20 * std::sin(a)));
                if (!is_land(x, y)) continue;
                const auto c = cell_colour(x, y);
                for (int i = 0; i < 3; ++i) near[i] += c[i];
                ++n;
            }
            if (n == 0) continue;
            for (int i = 0; i < 3; ++i) near[i] /= n, land[i] += near[i];
            ++land_cells;
            const auto c = cell_colour(r[0], r[1]);
            ++compared;
            if (std::hypot(c[0] - near[0], c[1] - near[1], c[2] - near[2]) > 50) ++differs;
        }
        ASSERT_GT(compared, 1000);
        for (double& v : land) v /= land_cells;
        const double share = static_cast<double>(differs) / compared;
        std::printf("%s: %.1f %% of %d barrier cells stand out from the land near them\n", path.c_str(),
                    100 * share, compared);
        EXPECT_GT(share, 0.9);
        // Nor does the land look like more road.
        std::array<double, 3> road{0, 0, 0};
        int road_cells = 0;
        for (int y = 0; y < t.height; y += 5)
            for (int x = 0; x < t.width; x += 5)
                if (t.cell(x, y) == '.') {
                    const auto c = cell_colour(x, y);
                    for (int k = 0; k < 3; ++k) road[k] += c[k];
                    ++road_cells;
                }
        ASSERT_GT(road_cells, 100);
        for (double& v : road) v /= road_cells;
        EXPECT_GT(std::hypot(road[0] - land[0], road[1] - land[1], road[2] - land[2]), 30);
    }
}

namespace {

struct SignalStats {
    double seconds = 0;
    double rms = 0;     // of full scale
    int peak = 0;
};

SignalStats analyse(const std::vector<int16_t>& s, int rate) {
    SignalStats st;
    st.seconds = static_cast<double>(s.size()) / rate;
    double sum = 0;
    for (int16_t v : s) {
        sum += static_cast<double>(v) * v;
        st.peak = std::max(st.peak, std::abs(static_cast<int>(v)));
    }
    st.rms = s.empty() ? 0 : std::sqrt(sum / s.size()) / 32768.0;
    return st;
}

}  // namespace

// Every music file and effect decodes the way the game decodes it, to the
// length it was made for, audible and below full scale; the tunes sit at
// comparable levels.
TEST(GeneratedSound, FilesDecodeAudibleUnclippedAndLongEnough) {
    struct Case {
        const char* path;
        double min_s, max_s;
    };
    const Case cases[] = {
        {"music/Windmere -- game 1.mp3", 45, 120},
        {"music/Windmere -- game 2.mp3", 45, 120},
        {"music/Quenmoor.mp3", 45, 120},
        {"music/Ostrawick.mp3", 45, 120},
        {"music/Harlbeck.mp3", 45, 120},
        {"music/Tallowby 2.mp3", 45, 120},
        {"sounds/lumbrook-car-door-shut-297266.mp3", 0.5, 2},
        {"sounds/fernhall-car-engine-372477.mp3", 2, 5},
        {"sounds/tidewell-goodresult-82807.mp3", 1, 4},
        // The crowd fades out between 6 and 8 s of the finish sequence.
        {"sounds/quillmoor-crowd-cheering-314920.mp3", 8, 12},
        {"sounds/ashvale-exhilarating-electro-153282.mp3", 4, 15},
    };
    const int rate = 22050;
    double music_min = 1, music_max = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::vector<int16_t> samples = Audio::decode_mp3_mono(data_path(c.path), rate);
        ASSERT_FALSE(samples.empty());
        const SignalStats st = analyse(samples, rate);
        EXPECT_GE(st.seconds, c.min_s);
        EXPECT_LE(st.seconds, c.max_s);
        EXPECT_GT(st.rms, 0.05);
        EXPECT_LT(st.peak, 32000);
        if (std::string(c.path).rfind("music/", 0) == 0) {
            music_min = std::min(music_min, st.rms);
            music_max = std::max(music_max, st.rms);
        }
    }
    EXPECT_LT(music_max / music_min, 1.5);
}

// The tunes are music, not noise or a drone: the level moves with the beat.
// Over each tune, the loudness of 20 ms windows varies strongly.
TEST(GeneratedSound, MusicHasRhythm) {
    const char* tunes[] = {"music/Windmere -- game 1.mp3", "music/Windmere -- game 2.mp3",
                           "music/Quenmoor.mp3", "music/Ostrawick.mp3", "music/Harlbeck.mp3",
                           "music/Tallowby 2.mp3"};
    const int rate = 22050, win = rate / 50;
    for (const char* path : tunes) {
        SCOPED_TRACE(path);
        const auto s = Audio::decode_mp3_mono(data_path(path), rate);
        ASSERT_GT(s.size(), static_cast<size_t>(win * 100));
        std::vector<double> env;
        for (size_t i = 0; i + win <= s.size(); i += win) {
            double sum = 0;
            for (int k = 0; k < win; ++k) sum += std::abs(static_cast<int>(s[i + k]));
            env.push_back(sum / win);
        }
        std::vector<double> sorted = env;
        std::sort(sorted.begin(), sorted.end());
        const double p10 = sorted[sorted.size() / 10], p90 = sorted[sorted.size() * 9 / 10];
        EXPECT_GT(p90, p10 * 1.5);
        // The game loops the tune: no silent gap at either side of the join.
        EXPECT_GT(env.front(), 300);
        EXPECT_GT(env.back(), 300);
    }
}
