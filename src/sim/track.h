// The track grid: cells, markers, goal line and the two distance fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One int per cell, stored in 16 bits while every value fits, else in 32:
// the start distance of the largest tracks' 1.6 million cells is then 3.3
// MB instead of 6.6 MB, and reads the same values.
class CellDistances {
public:
    CellDistances() = default;
    explicit CellDistances(const std::vector<int>& values) { assign(values); }
    void assign(size_t n, int value);
    void assign(const std::vector<int>& values);
    int operator[](size_t i) const { return wide_.empty() ? narrow_[i] : wide_[i]; }
    void set(size_t i, int value);
    size_t size() const { return wide_.empty() ? narrow_.size() : wide_.size(); }
    bool empty() const { return size() == 0; }
    bool operator==(const CellDistances& o) const;
    bool operator!=(const CellDistances& o) const { return !(*this == o); }

private:
    static bool fits(int v) { return v >= INT16_MIN && v <= INT16_MAX; }
    void widen();
    std::vector<int16_t> narrow_;
    std::vector<int> wide_;  // in use instead of narrow_ once a value does not fit
};

// A rectangular grid of one-character cells. World positions are in cells,
// x to the right and y downward; cell (i, j) covers [i, i+1) x [j, j+1).
struct Track {
    int width = 0;   // columns
    int height = 0;  // rows
    std::vector<char> cells;              // row-major, index y * width + x
    std::vector<uint8_t> grass_distance;  // 0 on road, 1..5 further out
    CellDistances start_distance;         // moves from the start marker, -1 unreached
    int max_start_distance = 0;           // largest value before goal cells are set
    int start_x = 0, start_y = 0;         // start marker cell
    double start_heading = 0.0;           // radians, direction the cars face
    int goal_min_x = 0, goal_min_y = 0;   // bounding box of the goal-line cells
    int goal_max_x = 0, goal_max_y = 0;

    void compute_grass_distance();
    void compute_start_distance();

    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    char cell(int x, int y) const { return cells[static_cast<size_t>(y) * width + x]; }
    // Road, or a kerb within reach of road. Outside the grid is not drivable.
    bool drivable(int x, int y) const;
};

// Road cells seed the grass distance and are where flying starts may place cars.
inline bool is_road_cell(char c) { return c == '.' || c == '*' || c == '!'; }

inline bool Track::drivable(int x, int y) const {
    if (!inside(x, y)) return false;
    const size_t i = static_cast<size_t>(y) * width + x;
    const char c = cells[i];
    if (is_road_cell(c)) return true;
    return (c == 'r' || c == 'w') && grass_distance[i] <= 4;
}

// The goal line as a car crosses it: from the upper-left to the lower-right
// cell of the goal box, through the middle of the cells and out to the
// outer edges of the two end cells, so that every goal-line cell counts
// whole. A single cell gives a line without length, never crossed.
inline void goal_segment(const Track& t, double* ax, double* ay, double* bx, double* by) {
    const double ex = t.goal_max_x > t.goal_min_x ? 0.5 : 0.0;
    const double ey = t.goal_max_y > t.goal_min_y ? 0.5 : 0.0;
    *ax = t.goal_min_x + 0.5 - ex;
    *ay = t.goal_min_y + 0.5 - ey;
    *bx = t.goal_max_x + 0.5 + ex;
    *by = t.goal_max_y + 0.5 + ey;
}

// Tracks larger than this many cells are refused rather than allocated.
constexpr int64_t MAX_TRACK_CELLS = 64LL * 1024 * 1024;

// Reads a .trk file. On failure `out` is left as it was.
bool load_track(const std::string& path, Track& out);

// How far reading the header and the rows of .trk text got.
enum class GridRead { Ok, BadHeader, TooLarge, TooFewRows };
// Where the rows sit in the text, for messages that point into the file.
struct GridLayout {
    size_t grid_offset = 0;  // byte at which the first row begins
    size_t end_offset = 0;   // byte just past the last row read
    int rows_read = 0;       // rows read before reading stopped
    int long_rows = 0;       // rows cut at the width
    int first_long_row = -1;
};
// The first steps of the loader: the header and the grid rows, filling only
// `width`, `height` (once the header reads) and `cells`. Prints nothing; the
// track checker explains every failure from the result.
GridRead read_track_grid(const std::string& text, Track& out, GridLayout* layout = nullptr);
// The same reader over text already in memory; `name` is used in messages.
bool parse_track(const std::string& text, const std::string& name, Track& out);
// The built-in stadium track used when no track file loads.
Track make_default_track();

// Fewest moves from any seed cell (an index y * width + x) to every cell,
// a move going to one of the eight neighbours over drivable cells: the rule
// of the start distance. Without cross_goal the goal line is never entered.
// -1 where unreached; the largest distance goes to max_out when given.
std::vector<int> drive_distance(const Track& t, const std::vector<int>& seeds, bool cross_goal,
                                int* max_out = nullptr);

// The .png beside a track file, shown instead of the grid: the extension of
// the last path component replaced, or ".png" appended when it has none.
std::string track_picture_path(const std::string& trk_path);
// track_picture_path when that is a regular file (or a link to one), else
// empty: the one rule for whether a track has a picture.
std::string track_picture_file(const std::string& trk_path);
