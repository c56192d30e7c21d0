// Writes the shipped .trk files from their designs below.
//
// A design is a closed polygon of corner points, each rounded off by a
// circular arc of its own radius, so straights stay straight and every corner
// has the radius we chose for it. The grid is then classified by each cell's
// distance to that centre line: road and a kerb stripe on the outside of
// each corner. Every cell a car cannot drive on is a wall, so a barrier band
// goes right behind the drivable area, and grass beyond it.
//
// The first edge of every design is an axis-aligned straight: the goal line
// goes across it and the start marker a little further along, so the
// start-distance search runs round the whole lap in the driving direction.
//
// The designs are the source: the committed .trk files are their output and
// are rewritten (only where they differ) whenever this program is rebuilt,
// so change a track here rather than by editing its .trk file.
//
// Usage: gen_tracks [--force] [--check]   (run from the repository root)
//   --check  only verify the committed files match the designs.

#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "gen_common.h"
#include "track.h"
#include "track_check.h"

namespace {

struct Corner {
    double x, y;  // polygon corner, cells
    double r;     // radius of the arc that rounds it off, cells
};

struct Design {
    const char* file;   // name under tracks/
    double half_width;  // half the road width, cells
    double goal_at;     // where on the first edge's straight part the line goes, 0..1
    std::vector<Corner> corners;  // in driving order
};

// Scale: a car is about 26 cells long and tops out near 317 cells per
// second; it turns at about 105 cells radius at full speed in grip mode, so
// radii well above that are flat-out sweepers and those below 80 need the
// brakes and a drift. y grows downward, so a design listed top edge left to
// right runs clockwise on screen.
const std::vector<Design> DESIGNS = {
    // Meadow: fast and flowing. Wide road, esses and sweepers from 110 to
    // 240 cells radius, one long bottom straight; starts on it heading left,
    // clockwise.
    {"1_Brackenfield.trk", 40, 0.35,
     {{1435, 957, 110}, {304, 957, 212}, {0, 736, 129}, {304, 497, 129}, {18, 276, 138},
      {184, 18, 138}, {478, 110, 239},
      {718, 640, 120}, {975, 92, 184}, {1224, 0, 166}, {1435, 304, 175}, {1010, 600, 120}}},
    // Autumn forest: tight and technical. Narrow road, hairpins, a chicane,
    // ninety-degree corners; starts on the left side heading down and runs
    // anticlockwise.
    {"2_Emberwood.trk", 19, 0.3,
     {{40, 60, 60}, {40, 560, 55}, {160, 800, 70}, {420, 800, 40}, {420, 560, 40},
      {560, 560, 40}, {560, 800, 45}, {800, 800, 45}, {860, 740, 45}, {940, 740, 45},
      {1000, 800, 45}, {1200, 800, 60}, {1200, 430, 45}, {760, 430, 40}, {760, 300, 40},
      {1200, 300, 45}, {1200, 0, 60}, {700, 0, 45}, {640, 140, 40}, {480, 140, 40},
      {400, 0, 45}, {120, 0, 60}}},
    // Desert: two long diagonal blasts joined by a slow hairpin and quick
    // corners; starts on the right side heading up, anticlockwise.
    {"3_Sandrift.trk", 34, 0.4,
     {{1459, 837, 132}, {1459, 167, 132}, {1268, 0, 144}, {909, 48, 311}, {96, 514, 132},
      {144, 957, 108}, {526, 957, 132}, {837, 598, 66}, {993, 670, 66}, {1076, 957, 108}}},
    // Snow: a figure of eight whose crossing is a near miss, the two legs
    // diving at each other through the middle; starts on top heading left,
    // anticlockwise round the right lobe.
    {"4_Frostmere.trk", 28, 0.5,
     {{1270, 0, 175}, {948, 0, 129}, {699, 524, 64}, {451, 0, 129}, {120, 0, 175},
      {0, 478, 239}, {120, 957, 175}, {451, 957, 129}, {699, 432, 64}, {948, 957, 129},
      {1270, 957, 175}, {1389, 478, 239}}},
    // Coast: curved straights along the shore, a chicane, sweepers of many
    // radii and a slow hairpin; starts on the bottom heading right,
    // anticlockwise.
    {"5_Gullhaven.trk", 30, 0.4,
     {{96, 957, 191}, {574, 957, 84}, {670, 885, 84}, {813, 885, 84}, {909, 957, 84},
      {1340, 957, 179}, {1483, 502, 957}, {1340, 48, 167}, {909, 132, 502}, {502, 0, 132},
      {359, 287, 60}, {239, 287, 60}, {0, 502, 311}}},
    // Airfield: the runway is the long top straight, then a hairpin onto a
    // diagonal taxiway and a loop round the aprons; starts on the runway
    // heading right, clockwise.
    {"6_Dunmore.trk", 38, 0.25,
     {{0, 0, 83}, {1380, 0, 83}, {1380, 239, 83}, {736, 239, 106}, {368, 607, 106},
      {1251, 607, 92}, {1251, 920, 92}, {0, 920, 129}}},
    // Industrial estate at night: a street circuit of blocks and tight
    // corners of mixed radii; starts on the right side heading down,
    // clockwise.
    {"7_Cinderyard.trk", 24, 0.3,
     {{1220, 80, 90}, {1220, 700, 70}, {1080, 800, 60}, {820, 800, 45}, {820, 560, 45},
      {520, 560, 45}, {520, 800, 60}, {60, 800, 90}, {0, 340, 90}, {320, 0, 110},
      {680, 0, 50}, {680, 260, 50}, {960, 260, 140}, {1040, 40, 80}}},
};

constexpr double MARGIN = 28;       // land round the barriers, cells
constexpr double KERB_WIDTH = 3.5;  // kerb stripe beyond the road edge, cells
// The barrier band right behind the drivable area: every cell a car cannot
// drive on within this distance of one it can.
constexpr float BARRIER_WIDTH = 5;
constexpr double KERB_STRIPE = 10;  // length of one red or white kerb block, cells
constexpr double SAMPLE_STEP = 2;   // spacing of centre-line samples, cells

struct Sample {
    double x, y;   // point on the centre line
    double tx, ty; // unit tangent, driving direction
    double curv;   // signed curvature, 1/cells; > 0 turns right on screen
    double s;      // arc length from the start of the first edge
};

// The rounded polygon as dense samples. False when a corner's arc does not
// fit between its neighbours.
bool trace_centre_line(const Design& d, std::vector<Sample>& out) {
    const size_t n = d.corners.size();
    struct Fillet {
        double ax, ay, bx, by;    // arc start and end
        double cx, cy, r, a0, sweep;
    };
    std::vector<Fillet> f(n);
    std::vector<double> tangent(n);
    for (size_t i = 0; i < n; ++i) {
        const Corner& p = d.corners[(i + n - 1) % n];
        const Corner& v = d.corners[i];
        const Corner& q = d.corners[(i + 1) % n];
        double ux = v.x - p.x, uy = v.y - p.y, wx = q.x - v.x, wy = q.y - v.y;
        const double lu = std::hypot(ux, uy), lw = std::hypot(wx, wy);
        ux /= lu, uy /= lu, wx /= lw, wy /= lw;
        const double turn = std::atan2(ux * wy - uy * wx, ux * wx + uy * wy);
        const double t = v.r * std::tan(std::fabs(turn) / 2);
        tangent[i] = t;
        Fillet& fi = f[i];
        fi.ax = v.x - ux * t, fi.ay = v.y - uy * t;
        fi.bx = v.x + wx * t, fi.by = v.y + wy * t;
        const double side = turn > 0 ? 1 : -1;  // right turn: centre on the right
        fi.cx = fi.ax + side * -uy * v.r, fi.cy = fi.ay + side * ux * v.r;
        fi.r = v.r;
        fi.a0 = std::atan2(fi.ay - fi.cy, fi.ax - fi.cx);
        fi.sweep = turn;
    }
    for (size_t i = 0; i < n; ++i) {
        const Corner& v = d.corners[i];
        const Corner& q = d.corners[(i + 1) % n];
        if (tangent[i] + tangent[(i + 1) % n] > std::hypot(q.x - v.x, q.y - v.y) + 1e-9) {
            std::fprintf(stderr, "gen_tracks: %s: corners %zu and %zu overlap\n", d.file, i,
                         (i + 1) % n);
            return false;
        }
    }
    out.clear();
    double s = 0;
    auto push_line = [&](double x0, double y0, double x1, double y1) {
        const double len = std::hypot(x1 - x0, y1 - y0);
        const int steps = std::max(1, static_cast<int>(len / SAMPLE_STEP));
        for (int k = 0; k < steps; ++k) {
            const double t = static_cast<double>(k) / steps;
            out.push_back({x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, (x1 - x0) / len,
                           (y1 - y0) / len, 0, s + len * t});
        }
        s += len;
    };
    auto push_arc = [&](const Fillet& fi) {
        const double len = std::fabs(fi.sweep) * fi.r;
        const int steps = std::max(1, static_cast<int>(len / SAMPLE_STEP));
        const double dir = fi.sweep > 0 ? 1 : -1;
        for (int k = 0; k < steps; ++k) {
            const double a = fi.a0 + fi.sweep * k / steps;
            out.push_back({fi.cx + fi.r * std::cos(a), fi.cy + fi.r * std::sin(a),
                           -std::sin(a) * dir, std::cos(a) * dir, dir / fi.r,
                           s + len * k / steps});
        }
        s += len;
    };
    // Edge i runs from the end of corner i's arc to the start of corner i+1's.
    for (size_t i = 0; i < n; ++i) {
        const Fillet& a = f[i];
        const Fillet& b = f[(i + 1) % n];
        push_line(a.bx, a.by, b.ax, b.ay);
        push_arc(b);
    }
    return true;
}

struct Built {
    std::string text;
    int lap_cells = 0;
};

// Rasterises a design into .trk text.
bool build_track(const Design& d, Built& result) {
    std::vector<Sample> line;
    if (!trace_centre_line(d, line)) return false;

    double min_x = 1e9, min_y = 1e9, max_x = -1e9, max_y = -1e9;
    for (const Sample& p : line) {
        min_x = std::min(min_x, p.x), min_y = std::min(min_y, p.y);
        max_x = std::max(max_x, p.x), max_y = std::max(max_y, p.y);
    }
    const double reach = d.half_width + KERB_WIDTH + BARRIER_WIDTH + 2;
    const double off_x = MARGIN + reach - min_x, off_y = MARGIN + reach - min_y;
    const int w = static_cast<int>(std::ceil(max_x - min_x + 2 * (MARGIN + reach)));
    const int h = static_cast<int>(std::ceil(max_y - min_y + 2 * (MARGIN + reach)));
    for (Sample& p : line) p.x += off_x, p.y += off_y;

    // Nearest centre-line segment of every cell within reach.
    const size_t cells = static_cast<size_t>(w) * h;
    std::vector<float> dist(cells, 1e9f);
    std::vector<int> nearest(cells, -1);
    std::vector<float> side(cells, 0);
    const size_t n = line.size();
    for (size_t i = 0; i < n; ++i) {
        const Sample& a = line[i];
        const Sample& b = line[(i + 1) % n];
        const int x0 = std::max(0, static_cast<int>(std::min(a.x, b.x) - reach - 2));
        const int x1 = std::min(w - 1, static_cast<int>(std::max(a.x, b.x) + reach + 2));
        const int y0 = std::max(0, static_cast<int>(std::min(a.y, b.y) - reach - 2));
        const int y1 = std::min(h - 1, static_cast<int>(std::max(a.y, b.y) + reach + 2));
        const double sx = b.x - a.x, sy = b.y - a.y, len2 = sx * sx + sy * sy;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const double px = x + 0.5 - a.x, py = y + 0.5 - a.y;
                double t = len2 > 0 ? (px * sx + py * sy) / len2 : 0;
                t = std::clamp(t, 0.0, 1.0);
                const double ex = px - sx * t, ey = py - sy * t;
                const float dd = static_cast<float>(std::hypot(ex, ey));
                const size_t k = static_cast<size_t>(y) * w + x;
                if (dd < dist[k]) {
                    dist[k] = dd;
                    nearest[k] = static_cast<int>(i);
                    side[k] = static_cast<float>(a.tx * py - a.ty * px);  // > 0: right of travel
                }
            }
    }

    std::vector<char> grid(cells, 'g');
    for (size_t k = 0; k < cells; ++k) {
        const double dd = dist[k];
        if (nearest[k] < 0) continue;
        const Sample& p = line[nearest[k]];
        if (dd <= d.half_width) {
            grid[k] = '.';
        } else if (dd <= d.half_width + KERB_WIDTH && p.curv != 0 &&
                   (p.curv > 0) == (side[k] < 0)) {
            // Outside of the corner: the side away from the arc's centre.
            grid[k] = static_cast<int>(p.s / KERB_STRIPE) % 2 ? 'r' : 'w';
        }
    }

    // Goal line across the first edge, perpendicular to it; the marker 24
    // cells further on. The first edge must be horizontal or vertical so the
    // line is a straight run of cells.
    const Sample* g = nullptr;
    {
        double edge_end = 0;
        for (size_t i = 0; i < n && line[i].curv == 0; ++i) edge_end = line[i].s;
        const double target = edge_end * d.goal_at;
        for (const Sample& p : line)
            if (p.s >= target) {
                g = &p;
                break;
            }
    }
    const bool horizontal = std::fabs(g->ty) < 1e-9;
    if (!horizontal && std::fabs(g->tx) > 1e-9) {
        std::fprintf(stderr, "gen_tracks: %s: first edge is not axis-aligned\n", d.file);
        return false;
    }
    const int gx = static_cast<int>(g->x), gy = static_cast<int>(g->y);
    const int span = static_cast<int>(d.half_width + KERB_WIDTH + 3);
    for (int o = -span; o <= span; ++o) {
        const int x = horizontal ? gx : gx + o, y = horizontal ? gy + o : gy;
        char& c = grid[static_cast<size_t>(y) * w + x];
        if (c == '.' || c == 'r' || c == 'w') c = '!';
    }
    const int mx = static_cast<int>(g->x + g->tx * 24), my = static_cast<int>(g->y + g->ty * 24);
    grid[static_cast<size_t>(my) * w + mx] = '*';

    auto to_text = [&] {
        std::string text = std::to_string(w) + " " + std::to_string(h) + "\n";
        text.reserve(text.size() + cells + h);
        for (int y = 0; y < h; ++y) {
            text.append(&grid[static_cast<size_t>(y) * w], w);
            text += '\n';
        }
        return text;
    };

    // Grass is a wall as much as a barrier is, so the barrier goes right
    // behind whatever a car can drive on: a kerb too far from the road to
    // be driven becomes grass, and every cell near the drivable area that a
    // car cannot enter becomes barrier. What looks like track is track and
    // the wall is where it looks to be.
    Track t;
    if (!parse_track(to_text(), d.file, t)) return false;
    std::vector<uint8_t> open(cells);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t k = static_cast<size_t>(y) * w + x;
            open[k] = t.drivable(x, y);
            if (!open[k] && (grid[k] == 'r' || grid[k] == 'w')) grid[k] = 'g';
        }
    const std::vector<float> to_open = gen::chamfer(w, h, open);
    for (size_t k = 0; k < cells; ++k)
        if (!open[k] && to_open[k] <= BARRIER_WIDTH) grid[k] = 'b';
    std::string text = to_text();

    // The line must close the ring, by the same rule the track checker
    // applies to players' own tracks.
    if (!parse_track(text, d.file, t)) return false;
    const RingFault fault = ring_fault(t);
    if (!fault.text.empty()) {
        std::fprintf(stderr, "gen_tracks: %s: goal line does not close the ring: %s (cell %d,%d)\n",
                     d.file, fault.text.c_str(), fault.x, fault.y);
        return false;
    }
    result.text = std::move(text);
    result.lap_cells = t.max_start_distance + 2;

    const double s_total = line.back().s + std::hypot(line[0].x - line.back().x, line[0].y - line.back().y);
    // How close two legs of the lap come, away from each other along it.
    double closest = 1e9;
    for (size_t i = 0; i < n; i += 4)
        for (size_t j = i + 1; j < n; j += 4) {
            double gap = std::fabs(line[j].s - line[i].s);
            gap = std::min(gap, line[n - 1].s - gap);
            if (gap < 4 * reach) continue;
            closest = std::min(closest, std::hypot(line[i].x - line[j].x, line[i].y - line[j].y));
        }
    // Legs closer than that would share one barrier band or run into each
    // other: a short cut, not a near miss.
    if (closest < 2 * (d.half_width + KERB_WIDTH + BARRIER_WIDTH) + 2) {
        std::fprintf(stderr, "gen_tracks: %s: legs only %.0f cells apart\n", d.file, closest);
        return false;
    }
    // The longest straight, against the lap: some designs keep every
    // straight shorter than a third of it.
    double longest = 0, run = 0;
    for (size_t i = 0; i < 2 * n; ++i) {
        const Sample& p = line[i % n];
        const Sample& q = line[(i + 1) % n];
        run = p.curv == 0 ? run + std::hypot(q.x - p.x, q.y - p.y) : 0;
        longest = std::max(longest, std::min(run, s_total));
    }
    std::printf("gen_tracks: %s %dx%d, lap %d cells, closest legs %.0f, longest straight %.0f"
                " (%.0f%% of the centre line)\n", d.file, w, h, result.lap_cells, closest,
                longest, 100 * longest / s_total);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool check = gen::has_flag(argc, argv, "--check");
    const bool force = gen::has_flag(argc, argv, "--force");
    const std::string self = gen::self_path(argv[0]);
    // The .trk files are committed, so their age says nothing about whether
    // they match this build of the designs; a stamp under .cache does.
    const std::string stamp = ".cache/gen_tracks.stamp";
    if (!check && !force && gen::up_to_date(stamp, {self})) return 0;
    // One thread per design: they share nothing.
    std::vector<char> ok(DESIGNS.size(), 0);
    std::vector<std::thread> threads;
    for (size_t k = 0; k < DESIGNS.size(); ++k)
        threads.emplace_back([&, k] {
            const Design& d = DESIGNS[k];
            const std::string path = std::string("tracks/") + d.file;
            Built b;
            if (!build_track(d, b)) return;
            if (check) {
                std::ifstream in(path, std::ios::binary);
                std::stringstream ss;
                ss << in.rdbuf();
                if (ss.str() != b.text) {
                    std::fprintf(stderr, "gen_tracks: %s differs from its design\n", path.c_str());
                    return;
                }
            } else if (!gen::write_if_changed(path, b.text)) {
                std::fprintf(stderr, "gen_tracks: cannot write %s\n", path.c_str());
                return;
            }
            ok[k] = 1;
        });
    for (auto& th : threads) th.join();
    const auto failures = std::count(ok.begin(), ok.end(), 0);
    if (!check && failures == 0) gen::touch(stamp);
    return failures ? 1 : 0;
}
