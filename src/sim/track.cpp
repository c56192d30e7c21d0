/*
 * Builds a Track from .trk text or from a formula, and derives its two distance fields. Text goes
 * through read_track_grid, which fills the size and the cells, and then parse_track, which finds
 * the markers, the goal box and the start heading; make_default_track sets the same fields by
 * hand. Both paths end with compute_grass_distance and then compute_start_distance, and that order
 * is needed. The start distance comes from the breadth-first search in drive_distance and is kept
 * in a CellDistances, which holds its numbers in just one of two vectors at a time.
 */
#include "track.h"

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "util.h"

namespace {

// A fixed list rather than std::isspace, so the result does not depend on the locale or on the
// sign of char.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Formatted integer input: leading white space (line ends included) is
// skipped and a sign is accepted; fails on no digits or on overflow.
bool read_int(const std::string& s, size_t& pos, int& out) {
    while (pos < s.size() && is_space(s[pos])) ++pos;
    bool negative = false;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        negative = s[pos] == '-';
        ++pos;
    }
    // A digit must follow the sign directly: "-" alone and "- 5" both fail.
    if (pos >= s.size() || s[pos] < '0' || s[pos] > '9') return false;
    int64_t value = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        value = value * 10 + (s[pos] - '0');
        // The limit is one above INT_MAX because the sign is applied later: 2147483648 must
        // survive here to become INT_MIN. Stopping at the first excess also keeps a long run of
        // digits from overflowing the 64-bit value.
        if (value > std::numeric_limits<int>::max() + 1LL) return false;
        ++pos;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
        return false;
    out = static_cast<int>(value);
    return true;
}

}  // namespace

// Walks the text with one position, pos, that sits at the start of the next row on each turn of
// the loop. Rows shorter than the width are filled up with grass and longer ones are cut. On
// TooFewRows the cells read so far stay in out, so a caller that must keep its old track passes a
// scratch one, as parse_track does.
GridRead read_track_grid(const std::string& text, Track& out, GridLayout* layout) {
    size_t pos = 0;
    int w = 0, h = 0;
    if (!read_int(text, pos, w) || !read_int(text, pos, h)) return GridRead::BadHeader;
    if (w < 1 || h < 1) return GridRead::BadHeader;
    // The header's line end. A CR LF pair is one line end here as everywhere
    // else in the file, so Windows-saved tracks read like their LF twins.
    if (pos < text.size()) {
        // Just one line end is skipped, so an empty line after the header counts as the first row,
        // all grass.
        if (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n')
            pos += 2;
        else
            pos += 1;
    }
    // Set before the size check because parse_track prints both numbers when the grid is too
    // large.
    out.width = w;
    out.height = h;
    GridLayout spots;
    // A reused layout loses its old counts here, and on TooLarge it already points at the first
    // row.
    spots.grid_offset = spots.end_offset = pos;
    if (layout) *layout = spots;
    // Multiplied in 64 bits, since two valid ints can overflow 32, and tested before the cells are
    // allocated.
    if (static_cast<int64_t>(w) * h > MAX_TRACK_CELLS) return GridRead::TooLarge;

    out.cells.assign(static_cast<size_t>(w) * h, 'g');
    for (int y = 0; y < h; ++y) {
        // A last row without a line feed is accepted, but text ending before row y begins is not:
        // a height of 3 with two rows fails at y = 2.
        if (pos >= text.size()) return GridRead::TooFewRows;
        size_t end = text.find('\n', pos);
        const bool has_lf = end != std::string::npos;
        if (!has_lf) end = text.size();
        size_t len = end - pos;
        if (has_lf && len > 0 && text[end - 1] == '\r') --len;  // CR LF line end
        char* row = &out.cells[static_cast<size_t>(y) * w];
        const size_t n = len < static_cast<size_t>(w) ? len : static_cast<size_t>(w);
        for (size_t x = 0; x < n; ++x) {
            const char c = text[pos + x];
            row[x] = c == '\r' ? 'g' : c;  // a stray CR inside a row is grass
        }
        pos = has_lf ? end + 1 : end;
        if (!layout) continue;
        // len no longer counts the CR of a CR LF pair, so such a line end does not make a row
        // long. The old value of long_rows is compared, so only the first long row is remembered.
        if (len > static_cast<size_t>(w) && layout->long_rows++ == 0) layout->first_long_row = y;
        layout->rows_read = y + 1;
        layout->end_offset = pos;
    }
    return GridRead::Ok;
}

// Works on a local Track and moves it to out as the last step, so every failure leaves out
// untouched.
bool parse_track(const std::string& text, const std::string& name, Track& out) {
    Track t;
    switch (read_track_grid(text, t)) {
    case GridRead::Ok:
        break;
    case GridRead::TooLarge:
        std::fprintf(stderr, "load_track(%s): grid %dx%d is too large (limit %lld cells)\n",
                     name.c_str(), t.width, t.height, static_cast<long long>(MAX_TRACK_CELLS));
        return false;
    default:
        return false;  // a bad header or a short file fails without a word
    }
    const int w = t.width, h = t.height;

    bool have_start = false, have_goal = false;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const char c = t.cells[static_cast<size_t>(y) * w + x];
            // The first marker in reading order wins; later ones stay in the grid, where they
            // count as road.
            if (c == '*' && !have_start) {
                have_start = true;
                t.start_x = x;
                t.start_y = y;
            } else if (c == '!') {
                if (!have_goal) {
                    t.goal_min_x = t.goal_max_x = x;
                    t.goal_min_y = t.goal_max_y = y;
                    have_goal = true;
                } else {
                    if (x < t.goal_min_x) t.goal_min_x = x;
                    if (x > t.goal_max_x) t.goal_max_x = x;
                    if (y < t.goal_min_y) t.goal_min_y = y;
                    if (y > t.goal_max_y) t.goal_max_y = y;
                }
            }
        }
    }
    if (!have_goal || !have_start) {
        std::fprintf(stderr, "load_track(%s): missing '*' or '!'\n", name.c_str());
        return false;
    }

    // The cars face across the goal line toward the side the marker lies on.
    const double dx = t.goal_max_x - t.goal_min_x;
    const double dy = t.goal_max_y - t.goal_min_y;
    const double cx = (t.goal_min_x + t.goal_max_x) * 0.5 + 0.5;
    const double cy = (t.goal_min_y + t.goal_max_y) * 0.5 + 0.5;
    const double sx = t.start_x + 0.5, sy = t.start_y + 0.5;
    // Dot product of the offset from goal centre to marker with the line's normal (-dy, dx); its
    // sign tells the marker's side. With the goal in column 52, rows 14 to 26, and the marker at
    // (40, 20), dx = 0 and dy = 12, giving -12 * -12 = 144. The heading is then atan2(0, -12),
    // which is pi: facing left.
    const double along_normal = (sx - cx) * (-dy) + (sy - cy) * dx;
    t.start_heading = along_normal < 0 ? std::atan2(-dx, dy) : std::atan2(dx, -dy);

    // The start distance asks drivable(), which looks up grass_distance for kerb cells; run first,
    // it would index an empty vector.
    t.compute_grass_distance();
    t.compute_start_distance();
    out = std::move(t);
    return true;
}

bool load_track(const std::string& path, Track& out) {
    std::string text;
    if (!read_regular_file(path, text)) return false;
    return parse_track(text, path, out);
}

// Squared distance to the nearest road cell within a radius of 5, found
// separably: first the nearest road cell along each row (|dx| <= 5), then
// the best dy^2 + dx^2 over the rows |dy| <= 5. This gives exactly the
// values of scattering every offset with dx^2 + dy^2 <= 25 from each road
// cell, in 11 + 11 steps per cell instead of 121 per road cell.
void Track::compute_grass_distance() {
    const size_t n = static_cast<size_t>(width) * height;
    grass_distance.assign(n, 0);
    if (n == 0) return;
    constexpr int NONE = 6;  // no road cell within 5 along the row
    std::vector<uint8_t> row_dist(n, NONE);
    for (int y = 0; y < height; ++y) {
        const char* row = &cells[static_cast<size_t>(y) * width];
        uint8_t* out = &row_dist[static_cast<size_t>(y) * width];
        // Far enough left that x - last exceeds 5 until a road cell has been seen.
        int last = -1000;
        for (int x = 0; x < width; ++x) {
            if (is_road_cell(row[x])) last = x;
            const int d = x - last;
            out[x] = static_cast<uint8_t>(d < NONE ? d : NONE);
        }
        // Now the nearest road cell to the right. The start value must lie beyond any column, as
        // the width may run into the millions.
        last = 1000000000;
        for (int x = width - 1; x >= 0; --x) {
            if (is_road_cell(row[x])) last = x;
            const int d = last - x;
            if (d < out[x]) out[x] = static_cast<uint8_t>(d);
        }
    }
    for (int y = 0; y < height; ++y) {
        const int y0 = y - 5 < 0 ? 0 : y - 5;
        const int y1 = y + 5 >= height ? height - 1 : y + 5;
        for (int x = 0; x < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            if (is_road_cell(cells[i])) continue;  // road keeps 0
            int best = 1000;
            for (int yy = y0; yy <= y1; ++yy) {
                const int hd = row_dist[static_cast<size_t>(yy) * width + x];
                if (hd >= NONE) continue;
                const int d2 = (yy - y) * (yy - y) + hd * hd;
                if (d2 < best) best = d2;
            }
            // Up to 5 along each axis allows sums up to 50, so the corners outside the circle are
            // cut here. A stored 5 therefore means 5 or more.
            if (best > 25) {
                grass_distance[i] = 5;
            } else {
                // Rounds to the nearest whole cell: a squared distance of 8 gives 3, and 20 (2
                // across, 4 down) gives 4, the largest value at which drivable() still accepts a
                // kerb.
                int v = static_cast<int>(std::sqrt(static_cast<double>(best)) + 0.5);
                grass_distance[i] = static_cast<uint8_t>(v < 1 ? 1 : (v > 5 ? 5 : v));
            }
        }
    }
}

// Breadth-first search: the queue holds cells in order of distance and each cell is numbered once,
// when first met, so that number is the smallest. A diagonal move costs 1 like a straight one.
std::vector<int> drive_distance(const Track& t, const std::vector<int>& seeds, bool cross_goal,
                                int* max_out) {
    const size_t n = static_cast<size_t>(t.width) * t.height;
    std::vector<int> dist(n, -1);
    int max_d = 0;
    std::vector<int> queue;
    queue.reserve(n / 4 + 16);
    for (int s : seeds) {
        // Seeds outside the grid and repeated seeds are dropped. A seed's own cell is not tested
        // for being drivable.
        if (s < 0 || static_cast<size_t>(s) >= n || dist[s] >= 0) continue;
        dist[s] = 0;
        queue.push_back(s);
    }
    static const int DX[8] = {1, -1, 0, 0, 1, 1, -1, -1};
    static const int DY[8] = {0, 0, 1, -1, 1, -1, 1, -1};
    for (size_t head = 0; head < queue.size(); ++head) {
        const int idx = queue[head];
        const int x = idx % t.width, y = idx / t.width;
        const int d = dist[idx];
        for (int k = 0; k < 8; ++k) {
            const int nx = x + DX[k], ny = y + DY[k];
            if (!t.inside(nx, ny)) continue;
            const int ni = ny * t.width + nx;
            if (dist[ni] >= 0 || !t.drivable(nx, ny)) continue;
            // The goal cell keeps its -1 and is not searched from.
            if (!cross_goal && t.cells[ni] == '!') continue;
            dist[ni] = d + 1;
            if (d + 1 > max_d) max_d = d + 1;
            queue.push_back(ni);
        }
    }
    if (max_out) *max_out = max_d;
    return dist;
}

// Both vectors are emptied first because size() and operator[] choose between them by whether
// wide_ is empty.
void CellDistances::assign(size_t n, int value) {
    narrow_.clear();
    wide_.clear();
    if (fits(value)) {
        narrow_.assign(n, static_cast<int16_t>(value));
    } else {
        wide_.assign(n, value);
    }
}

void CellDistances::assign(const std::vector<int>& values) {
    const bool narrow = std::all_of(values.begin(), values.end(), fits);
    narrow_.clear();
    wide_.clear();
    if (narrow)
        narrow_.assign(values.begin(), values.end());
    else
        wide_ = values;
    // clear() keeps the capacity, so this asks for the memory of the unused vector back.
    narrow_.shrink_to_fit();
    wide_.shrink_to_fit();
}

void CellDistances::widen() {
    // Needs at least one value in narrow_; otherwise wide_ would stay empty and narrow_ would
    // still count as the one in use.
    wide_.assign(narrow_.begin(), narrow_.end());
    // Swapping with a temporary frees the memory, which clear() would not.
    std::vector<int16_t>().swap(narrow_);
}

// Storing 40000 widens the whole store first, then writes to wide_. Later small values do not
// narrow it again; only assign does. The index is not checked.
void CellDistances::set(size_t i, int value) {
    if (wide_.empty() && !fits(value)) widen();
    if (wide_.empty())
        narrow_[i] = static_cast<int16_t>(value);
    else
        wide_[i] = value;
}

bool CellDistances::operator==(const CellDistances& o) const {
    if (size() != o.size()) return false;
    // Compared value by value, so a widened store equals a narrow one that holds the same numbers.
    for (size_t i = 0; i < size(); ++i)
        if ((*this)[i] != o[i]) return false;
    return true;
}

void Track::compute_start_distance() {
    const size_t n = static_cast<size_t>(width) * height;
    max_start_distance = 0;
    if (n == 0 || !inside(start_x, start_y)) {
        start_distance.assign(n, -1);
        return;
    }
    // The search never crosses the goal line, so the distances grow round
    // the lap in the driving direction.
    std::vector<int> d =
        drive_distance(*this, {start_y * width + start_x}, false, &max_start_distance);
    // Goal cells, left at -1 by the search, are placed one above the largest distance found, while
    // max_start_distance keeps the value without them.
    for (size_t i = 0; i < n; ++i)
        if (cells[i] == '!') d[i] = max_start_distance + 1;
    start_distance.assign(d);
}

std::string track_picture_path(const std::string& trk_path) {
    const size_t slash = trk_path.find_last_of('/');
    const size_t dot = trk_path.find_last_of('.');
    // A dot counts only after the last slash, so "my.tracks/oval" becomes "my.tracks/oval.png" and
    // not "my.png".
    const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (has_ext ? trk_path.substr(0, dot) : trk_path) + ".png";
}

std::string track_picture_file(const std::string& trk_path) {
    const std::string png = track_picture_path(trk_path);
    std::error_code ec;
    // The error_code overload does not throw on a file system error; a missing or unreadable path
    // simply gives the empty string.
    return std::filesystem::is_regular_file(png, ec) ? png : std::string();
}

// No parse step runs here, so the goal box, start cell and heading below are written out by hand
// and must be changed together with the cells they describe.
Track make_default_track() {
    Track t;
    t.width = 120;
    t.height = 72;
    t.cells.assign(static_cast<size_t>(t.width) * t.height, 'g');
    for (int y = 0; y < t.height; ++y) {
        for (int x = 0; x < t.width; ++x) {
            // Distance from the segment x = 28..92 at y = 36: a stadium.
            const double ry = (y + 0.5) - 36;
            // Negative or zero beside the straight part, where only the vertical distance counts;
            // positive past its ends, where the distance is taken from the end point and rounds
            // the curves.
            const double qx = std::fabs(x + 0.5 - 60) - 32;
            const double d = qx <= 0 ? std::fabs(ry) : std::sqrt(ry * ry + qx * qx);
            char c = 'g';
            if (d < 9) {
                c = d > 7.8 ? 'b' : 'g';
            } else if (d <= 22) {
                c = '.';
            } else if (d < 23.2) {
                // The angle plus pi runs from 0 to 2 pi, so k goes from 0 to 37 and the kerb
                // changes colour every sixth of a radian.
                const int k = static_cast<int>((std::atan2(ry, x + 0.5 - 60) + M_PI) * 6);
                c = (k % 2 != 0) ? 'r' : 'w';
            }
            t.cells[static_cast<size_t>(y) * t.width + x] = c;
        }
    }
    // Exactly the road of column 52: the cell centres lie 21.5 down to 9.5 from the axis, within
    // the road band of 9 to 22.
    for (int y = 14; y <= 26; ++y) {
        char& c = t.cells[static_cast<size_t>(y) * t.width + 52];
        if (c == '.') c = '!';
    }
    t.goal_min_x = t.goal_max_x = 52;
    t.goal_min_y = 14;
    t.goal_max_y = 26;
    t.cells[static_cast<size_t>(20) * t.width + 40] = '*';
    t.start_x = 40;
    t.start_y = 20;
    t.start_heading = M_PI;
    t.compute_grass_distance();
    t.compute_start_distance();
    return t;
}
