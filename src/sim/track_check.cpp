/*
 * Judges the text of one track file and turns what it finds into a list of notes, warnings and
 * errors with file positions. The checks share a Report, which writes into the result's findings
 * and maps grid cells to lines and columns once the rows have been located. They run from the raw
 * text to the loaded track: header and rows, markers, goal line, reach, ring, start direction,
 * then the supplied lap and picture probes. Later stages rest on earlier ones, so an unreadable
 * grid or a missing marker ends the run, the ring is tested only behind a sound goal line, and the
 * lap is driven only while no error stands.
 */
#include "track_check.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <system_error>

#include "simulation.h"
#include "track.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Findings and places

std::string plural(int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// " (12 like this)" after a finding that stands for several places.
std::string like_this(int n) { return n > 1 ? " (" + std::to_string(n) + " like this)" : ""; }

// Collects the findings of one file and turns grid cells into file places.
struct Report {
    // Refers to the caller's list, so that list must outlive the Report. Findings stay in the
    // order in which the checks add them.
    std::vector<Finding>& out;
    int first_line = 2;  // file line of grid row 0
    int row0_column = 0;  // characters of that line before row 0 begins

    // Line and column 0 mark a finding about the whole file; format_finding then prints no place.
    void add(Severity s, const std::string& text) { out.push_back({s, 0, 0, text}); }
    void at_line(Severity s, int line, int column, const std::string& text) {
        out.push_back({s, line, column, text});
    }
    void at_cell(Severity s, int x, int y, const std::string& text) {
        out.push_back({s, line_of(y), column_of(x, y), text});
    }
    int line_of(int y) const { return first_line + y; }
    int column_of(int x, int y) const { return x + 1 + (y == 0 ? row0_column : 0); }
    // Reads the findings gathered so far, so the answer depends on when it is asked;
    // check_track_text asks after the track checks and before the lap.
    bool has_errors() const {
        for (const Finding& f : out)
            if (f.severity == Severity::Error) return true;
        return false;
    }
};

// A cell character as the author would recognise it in a message.
std::string show_char(char c) {
    if (c == '\t') return "a tab";
    // Going through unsigned char keeps a byte such as 0xc3 from widening to a negative int, which
    // %02x would print as ffffffc3.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u > 126) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "byte 0x%02x", u);
        return buf;
    }
    return std::string("'") + c + "'";
}

// A character missing from this list draws the "no track cell" warning in check_rows, so a new
// kind of cell has to be added here as well.
bool is_track_char(char c) {
    return c == '.' || c == '*' || c == '!' || c == 'r' || c == 'w' || c == 'g' || c == 'b';
}

// Row-major index into the per-cell arrays; x and y must lie inside the grid. The cast comes first
// so that the product is formed in size_t, not int.
size_t index_of(const Track& t, int x, int y) { return static_cast<size_t>(y) * t.width + x; }

// ---------------------------------------------------------------------------
// 1. The file: its name, its header and rows

void check_file_name(const std::string& path, Report& r) {
    const std::string name = fs::path(path).filename().string();
    if (track_slot(name) == 0)
        r.add(Severity::Warning,
              "the game lists only files named <slot>_<Name>.trk with a slot 1 to 9 "
              "in its tracks folder; it will not offer this one");
}

// Where the rows sit in the text; a header line that goes on after the
// height shifts every row up against what the author sees.
void locate_rows(const std::string& text, const GridLayout& layout, Report& r) {
    const size_t start = layout.grid_offset;
    int line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < start && i < text.size(); ++i)
        if (text[i] == '\n') ++line, line_start = i + 1;
    r.first_line = line;
    r.row0_column = static_cast<int>(start - line_start);
    if (r.row0_column > 0)
        r.at_line(Severity::Warning, 1, 1,
                  "the first line goes on after the width and height: the rest of it is "
                  "read as the first grid row, so every row is read one line early");
}

// Rows longer than the width, lines after the last row, and characters
// that are no cell of a track.
void check_rows(const std::string& text, const GridLayout& layout, const Track& grid, Report& r) {
    // Column grid.width, counted from 0, is the first character past the row's end, so the finding
    // points at the start of the unread rest.
    if (layout.long_rows > 0)
        r.at_cell(Severity::Warning, grid.width, layout.first_long_row,
                  "this row is longer than the width of " + std::to_string(grid.width) +
                      " cells; the rest is not read" + like_this(layout.long_rows));

    size_t pos = layout.end_offset;
    int extra = 0, first_extra_line = 0;
    int line = r.first_line + grid.height;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        bool blank = true;
        for (size_t i = pos; i < end; ++i)
            if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r') blank = false;
        if (!blank && extra++ == 0) first_extra_line = line;
        // A last line without a newline has end equal to text.size(), so pos passes the size and
        // the loop stops.
        pos = end + 1;
        ++line;
    }
    if (extra > 0)
        r.at_line(Severity::Warning, first_extra_line, 1,
                  plural(extra, "line", "lines") + " after the last of the " +
                      std::to_string(grid.height) +
                      " grid rows the header gives; the game does not read them");

    int odd = 0, ox = 0, oy = 0;
    // Scans row by row, so the kept cell is the topmost, then leftmost odd one; the rest only
    // raise the count for like_this.
    for (int y = 0; y < grid.height; ++y)
        for (int x = 0; x < grid.width; ++x)
            if (!is_track_char(grid.cell(x, y)) && odd++ == 0) ox = x, oy = y;
    if (odd > 0)
        r.at_cell(Severity::Warning, ox, oy,
                  show_char(grid.cell(ox, oy)) + " is no track cell and acts as a wall" +
                      like_this(odd));
}

// ---------------------------------------------------------------------------
// 2. Markers

// False when the game's loader would refuse the file for a missing marker.
bool check_markers(const Track& grid, Report& r) {
    int stars = 0, goals = 0;
    int sx = 0, sy = 0;
    for (int y = 0; y < grid.height; ++y)
        for (int x = 0; x < grid.width; ++x) {
            const char c = grid.cell(x, y);
            if (c == '!') ++goals;
            if (c != '*') continue;
            if (stars++ == 0) {
                // The scan goes row by row, so this is the upper-left marker. The post-increment
                // has already counted the current star when the next branch runs, so stars == 2
                // holds for the second marker alone and further ones add no finding.
                sx = x, sy = y;
            } else if (stars == 2) {
                r.at_cell(Severity::Warning, x, y,
                          "a second start marker '*': only the first one (line " +
                              std::to_string(r.line_of(sy)) + ", column " +
                              std::to_string(r.column_of(sx, sy)) +
                              ") is used, this one is plain road");
            }
        }
    // Both markers are judged before returning, so a file lacking both gets both errors in one
    // run.
    if (stars == 0) r.add(Severity::Error, "no start marker '*': the game will not load this track");
    if (goals == 0) r.add(Severity::Error, "no goal line '!': the game will not load this track");
    return stars > 0 && goals > 0;
}

// The goal line as one straight run of cells.
struct GoalRun {
    int x0, y0, x1, y1;  // the end cells, in box order
    int sx, sy;          // one step along the line
    int cells;
};

// Tests the shape first, then gaps, then the two ends, and stops at the first fault, since the
// later tests walk the line that the earlier ones have established. True means that goal_sides and
// ring_fault can rely on the line.
bool check_goal_line(const Track& t, Report& r) {
    const int dx = t.goal_max_x - t.goal_min_x, dy = t.goal_max_y - t.goal_min_y;
    if (dx == 0 && dy == 0) {
        r.at_cell(Severity::Error, t.goal_min_x, t.goal_min_y,
                  "the goal line is a single cell: a line without length is never crossed, "
                  "so no lap would ever count");
        return false;
    }
    // The game treats the line as running from the upper-left to the
    // lower-right cell of its box, both cells whole (goal_segment).
    GoalRun g{t.goal_min_x, t.goal_min_y, t.goal_max_x, t.goal_max_y, dx > 0 ? 1 : 0,
              dy > 0 ? 1 : 0, std::max(dx, dy) + 1};
    auto on_line = [&](int x, int y) {
        if (dx == 0) return x == g.x0;
        if (dy == 0) return y == g.y0;
        // In a box that is neither flat nor square no cell passes, so a bent line is caught here
        // whatever its form.
        return dx == dy && x - g.x0 == y - g.y0;
    };
    bool straight = true;
    for (int y = t.goal_min_y; y <= t.goal_max_y; ++y)
        for (int x = t.goal_min_x; x <= t.goal_max_x; ++x)
            if (t.cell(x, y) == '!' && !on_line(x, y)) straight = false;
    if (!straight) {
        // A square box filled along its other diagonal gets its own message, because the search
        // below would blame a single cell where the whole direction is at fault.
        bool anti = dx == dy;  // every cell on the other diagonal?
        for (int k = 0; anti && k <= dx; ++k)
            if (t.cell(t.goal_max_x - k, t.goal_min_y + k) != '!') anti = false;
        if (anti) {
            r.at_cell(Severity::Error, t.goal_max_x, t.goal_min_y,
                      "a goal line drawn from upper right to lower left is taken as running "
                      "from upper left to lower right; draw it straight or the other way");
            return false;
        }
        // The column, row or diagonal holding most of the line is the one
        // meant; the first cell off it is the fault.
        int best = 0, col = -1, row = -1, diagonal = 0;
        // An L of four cells down with one more beside its foot shows the choice: its column holds
        // 4, its fullest row 2, so the column is taken as meant and the foot cell is reported. On
        // a tie the column wins over the row, and both win over the diagonal, because the
        // comparisons are strict.
        for (int x = t.goal_min_x; x <= t.goal_max_x; ++x) {
            int n = 0;
            for (int y = t.goal_min_y; y <= t.goal_max_y; ++y) n += t.cell(x, y) == '!';
            if (n > best) best = n, col = x;
        }
        for (int y = t.goal_min_y; y <= t.goal_max_y; ++y) {
            int n = 0;
            for (int x = t.goal_min_x; x <= t.goal_max_x; ++x) n += t.cell(x, y) == '!';
            // Clearing col tells the lambda below that a row has beaten the best column.
            if (n > best) best = n, row = y, col = -1;
        }
        for (int k = 0; dx == dy && k <= dx; ++k) diagonal += t.cell(g.x0 + k, g.y0 + k) == '!';
        const bool along_diagonal = diagonal > best;
        auto meant = [&](int x, int y) {
            if (along_diagonal) return x - g.x0 == y - g.y0;
            return col >= 0 ? x == col : y == row;
        };
        for (int y = t.goal_min_y; y <= t.goal_max_y; ++y)
            for (int x = t.goal_min_x; x <= t.goal_max_x; ++x)
                if (t.cell(x, y) == '!' && !meant(x, y)) {
                    r.at_cell(Severity::Error, x, y,
                              "this goal-line cell is off the straight line: the goal line "
                              "must be one straight row, column or diagonal of '!' cells");
                    return false;
                }
    }
    for (int k = 0; k < g.cells; ++k) {
        const int x = g.x0 + k * g.sx, y = g.y0 + k * g.sy;
        // A wall cell between goal cells passes, since no road runs through it; only a drivable
        // cell is a gap.
        if (t.cell(x, y) != '!' && t.drivable(x, y)) {
            r.at_cell(Severity::Error, x, y,
                      "gap in the goal line: this drivable cell is not '!', so the road "
                      "leaks through the line");
            return false;
        }
    }
    // One step beyond each end: for a column from y 3 to y 7 these are the cells at y 2 and y 8. A
    // line touching the grid's border makes them fall outside it, so drivable has to answer for
    // such coordinates too.
    const int ends[2][2] = {{g.x0 - g.sx, g.y0 - g.sy}, {g.x1 + g.sx, g.y1 + g.sy}};
    for (const auto& e : ends)
        if (t.drivable(e[0], e[1])) {
            r.at_cell(Severity::Error, e[0], e[1],
                      "the goal line stops short of the track's edge: this cell beside its end "
                      "is drivable, so cars can pass the line without crossing it; carry the "
                      "line on to the grass or barrier");
            return false;
        }
    return true;
}

// ---------------------------------------------------------------------------
// 3. The ring, 5. the direction

// The drivable cells next to the goal line on each side: after it (the
// start marker's side, where a forward crossing leads) and before it. The
// side test is the one the goal-line crossing uses.
struct GoalSides {
    // Cell indices as index_of gives them, each cell listed once at most.
    std::vector<int> before, after;
};

GoalSides goal_sides(const Track& t) {
    // Cell centres are compared, hence the 0.5 on both the line's ends and the tested points.
    const double ax = t.goal_min_x + 0.5, ay = t.goal_min_y + 0.5;
    const double bx = t.goal_max_x + 0.5, by = t.goal_max_y + 0.5;
    // The sign tells the side of the line's axis and 0 means on it. For a column at x 10 from y 3
    // to y 7, a marker at x 12 gives -8, a neighbour at x 11 gives -4 and one at x 9 gives +4. So
    // x 11 goes to after and x 9 to before.
    auto cross = [&](double qx, double qy) { return (qy - ay) * (bx - ax) - (qx - ax) * (by - ay); };
    const bool marker_side = cross(t.start_x + 0.5, t.start_y + 0.5) < 0;
    GoalSides s;
    std::vector<char> seen(t.cells.size(), 0);
    for (int y = t.goal_min_y; y <= t.goal_max_y; ++y)
        for (int x = t.goal_min_x; x <= t.goal_max_x; ++x) {
            if (t.cell(x, y) != '!') continue;
            for (int oy = -1; oy <= 1; ++oy)
                for (int ox = -1; ox <= 1; ++ox) {
                    const int nx = x + ox, ny = y + oy;
                    if (!t.drivable(nx, ny) || t.cell(nx, ny) == '!') continue;
                    const size_t i = index_of(t, nx, ny);
                    // Neighbouring goal cells share neighbours, so without this mark a cell would
                    // be listed several times.
                    if (seen[i]) continue;
                    seen[i] = 1;
                    const double c = cross(nx + 0.5, ny + 0.5);
                    if (c == 0) continue;  // on the line's own axis: neither side
                    ((c < 0) == marker_side ? s.after : s.before).push_back(static_cast<int>(i));
                }
        }
    return s;
}

// Undoes index_of: in a grid 120 wide, index 1453 is x 13, y 12.
RingFault fault_at(const Track& t, int index, const std::string& text) {
    return {text, index % t.width, index / t.width};
}

// The start heading must lead along the lap: one or two cells ahead of the
// marker, the road distance from the cells just after the goal line (never
// crossing it), which grows all the way round a closed ring, must be larger.
std::string check_direction(const Track& t, const std::vector<int>& progress) {
    const double hx = std::cos(t.start_heading), hy = std::sin(t.start_heading);
    const double mx = t.start_x + 0.5, my = t.start_y + 0.5;
    // progress must come from the cells after the line with crossing turned off. If the search
    // could cross the line, cells just before it would get small distances and the comparison
    // below would lose its meaning.
    const int here = progress[index_of(t, t.start_x, t.start_y)];
    // Two cells ahead is tried first and one cell only if that spot is a wall or the goal line;
    // the first usable spot decides. With a heading along +x these are x + 2 and x + 1, while a 45
    // degree heading lands on the diagonal neighbour both times.
    for (double s : {2.0, 1.0}) {
        // Floor, not a plain cast: -0.5 must become cell -1, outside the grid, whereas truncation
        // would make it cell 0.
        const int x = static_cast<int>(std::floor(mx + s * hx));
        const int y = static_cast<int>(std::floor(my + s * hy));
        if ((x == t.start_x && y == t.start_y) || !t.drivable(x, y) || t.cell(x, y) == '!')
            continue;
        const int ahead = progress[index_of(t, x, y)];
        if (ahead > here) return "";
        if (ahead < here)
            return "the start heading points back toward the goal line: the cars would start "
                   "facing the wrong way round the lap; put the marker a little past the line "
                   "in the driving direction";
        return "the start heading runs across the road, not along the lap; put the marker a "
               "little past the goal line, straight ahead of it";
    }
    // Reached when neither spot ahead gave a road cell to compare.
    return "the start marker faces a wall: the cars would start against it";
}

// ---------------------------------------------------------------------------
// 4. Reach and the grid's edge

void check_reach(const Track& t, Report& r) {
    // Passing true lets the search cross the goal line, so road on its far side counts as reached.
    // A negative distance marks a cell the search did not get to.
    const std::vector<int> reach =
        drive_distance(t, {static_cast<int>(index_of(t, t.start_x, t.start_y))}, true);
    int cut_off = 0, cx = 0, cy = 0, edge = 0, ex = 0, ey = 0;
    for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x) {
            if (!t.drivable(x, y)) continue;
            // Both counters cover the whole grid while the position is kept for the first hit
            // only, which gives one finding of each kind however many cells are affected.
            if (reach[index_of(t, x, y)] < 0 && cut_off++ == 0) cx = x, cy = y;
            const bool border = x == 0 || y == 0 || x == t.width - 1 || y == t.height - 1;
            if (border && edge++ == 0) ex = x, ey = y;
        }
    if (edge > 0)
        r.at_cell(Severity::Error, ex, ey,
                  "drivable cell on the edge of the grid: a car could leave the grid here" +
                      like_this(edge) + "; surround the track with grass or barrier");
    if (cut_off > 0)
        r.at_cell(Severity::Warning, cx, cy,
                  plural(cut_off, "drivable cell", "drivable cells") +
                      " cannot be reached from the start marker; this is one of them");
}

// ---------------------------------------------------------------------------
// 6. The computer driver's lap

void check_lap(const Track& t, const TrackCheckOptions& options, Report& r, int& lap_ms) {
    // drive_lap must not be empty here, as calling an empty std::function throws; check_track_text
    // tests it first.
    const int limit_ms = options.lap_limit_ms;
    const LapRun run = options.drive_lap(t, limit_ms);
    if (run.done) {
        char buf[96];
        // Whole seconds and a zero-padded remainder: 83450 ms prints as 83.450 s.
        std::snprintf(buf, sizeof buf, "the computer driver completed a lap in %d.%03d s",
                      run.lap_ms / 1000, run.lap_ms % 1000);
        r.add(Severity::Note, buf);
        // Set for a finished lap alone; otherwise the caller's -1 stands and format_summary leaves
        // the lap out.
        lap_ms = run.lap_ms;
        return;
    }
    char buf[256];
    // The default limit of 300000 ms prints as 5 minutes. A tick is 10 ms, so dividing by 100
    // gives seconds, rounded down: 1234 ticks become 12 s.
    std::snprintf(buf, sizeof buf,
                  "the computer driver could not complete a lap in %g simulated minutes: %s "
                  "got stuck here, spending %d s within two cells of this spot",
                  limit_ms / 60000.0,
                  run.clock_started ? "it" : "it never crossed the goal line from its flying start and",
                  run.stuck_ticks / 100);
    r.at_cell(Severity::Error, run.stuck_x, run.stuck_y, buf);
}

// ---------------------------------------------------------------------------
// 7. The picture

void check_picture(const std::string& path, const Track& t, const PictureProbe& probe,
                   Report& r) {
    const std::string png = track_picture_path(path);
    const PictureInfo p = probe(png);
    if (!p.exists) {
        // A missing picture is a note, while one that is there but cannot be decoded is a warning.
        r.add(Severity::Note, "no picture " + png + ": the game draws the plain grid");
        return;
    }
    if (!p.decoded) {
        r.add(Severity::Warning, "the picture " + png + " cannot be read (" + p.error +
                                     "): the game draws the plain grid");
        return;
    }
    const std::string size = std::to_string(p.width) + "x" + std::to_string(p.height);
    const std::string grid = std::to_string(t.width) + "x" + std::to_string(t.height);
    // On a 120x72 grid, 1200x720 pixels is whole and square at 10 per cell, and 1200x1440 is whole
    // but gives cells of 10x20. The square test follows in the else branch, where the divisions
    // leave no remainder.
    const bool whole = p.width % t.width == 0 && p.height % t.height == 0;
    if (!whole)
        r.add(Severity::Warning, "the picture is " + size + " pixels, not a whole multiple of the " +
                                     grid + " grid: it will be stretched over the cells");
    else if (p.width / t.width != p.height / t.height)
        r.add(Severity::Warning, "the picture's cells are " + std::to_string(p.width / t.width) +
                                     "x" + std::to_string(p.height / t.height) +
                                     " pixels, not square: it will be stretched unevenly");
    std::string note = "picture " + size + " pixels";
    // The size note follows a warning as well, but the single per-cell figure makes sense only for
    // whole, square cells.
    if (whole && p.width / t.width == p.height / t.height)
        note += " (" + std::to_string(p.width / t.width) + " per cell)";
    char ms[32];
    std::snprintf(ms, sizeof ms, ", decoded in %.0f ms", p.decode_ms);
    r.add(Severity::Note, note + ms);
}

}  // namespace

// ---------------------------------------------------------------------------

int TrackCheck::count(Severity s) const {
    int n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const Finding& f : findings) n += f.severity == s;
    return n;
}

RingFault ring_fault(const Track& t) {
    // Expects a track from parse_track whose goal line passed check_goal_line, since the sides are
    // measured against one straight axis.
    const GoalSides s = goal_sides(t);
    if (s.before.empty() || s.after.empty())
        return {"the goal line has drivable road on one side only", t.goal_min_x, t.goal_min_y};
    // Negative start distances mean the search from the marker did not arrive. Of the cells before
    // the line the nearest one matters, because a single short way round the line is enough to
    // open the ring; for the cells after it, one reached cell will do.
    int nearest_before = -1, reached_after = -1;
    for (int i : s.before)
        if (t.start_distance[i] >= 0 &&
            (nearest_before < 0 || t.start_distance[i] < t.start_distance[nearest_before]))
            nearest_before = i;
    for (int i : s.after)
        if (t.start_distance[i] >= 0) reached_after = i;
    if (nearest_before < 0) {
        // The search from the marker ends where the road is cut.
        int far = static_cast<int>(index_of(t, t.start_x, t.start_y));
        // Points the finding at the first cell, in grid order, that lies farthest from the marker.
        // The marker itself stands in if no cell matches.
        for (size_t i = 0; i < t.start_distance.size(); ++i)
            if (t.cells[i] != '!' && t.start_distance[i] == t.max_start_distance) {
                far = static_cast<int>(i);
                break;
            }
        return fault_at(t, far,
                        "the ring is broken: the road from the start marker never comes back "
                        "round to the goal line; it gets no farther than here, " +
                            std::to_string(t.max_start_distance) + " cells from the marker");
    }
    if (reached_after < 0)
        return fault_at(t, s.after.front(),
                        "the ring is broken between the goal line and the start marker: the "
                        "road past the line does not lead to the marker");
    // Closed, the ring makes the cells before the line the far end of the
    // lap; reached backward round the line's end, they come early.
    const bool diagonal = t.goal_max_x > t.goal_min_x && t.goal_max_y > t.goal_min_y;
    // Half the longest distance separates the two cases. With a maximum of 200, a closed ring
    // reaches the cells before the line near 200, while a leak past the line's end may reach them
    // after 6, well below 100. The diagonal case comes first because it needs other advice.
    if (t.start_distance[nearest_before] < t.max_start_distance / 2 && diagonal)
        return fault_at(t, nearest_before,
                        "the goal line does not close the ring: the road distance slips "
                        "diagonally between the cells of a diagonal goal line, so the computer "
                        "driver cannot tell the way round; draw the line as a straight row or "
                        "column");
    if (t.start_distance[nearest_before] < t.max_start_distance / 2)
        return fault_at(t, nearest_before,
                        "the goal line does not close the ring: the road from the start marker "
                        "reaches the cells before the line after only " +
                            std::to_string(t.start_distance[nearest_before]) +
                            " cells (the lap's far end is " +
                            std::to_string(t.max_start_distance) +
                            "), so cars can go round the line");
    // The empty text is the sign of a sound ring that check_track_text looks for.
    return {};
}

TrackCheck check_track_text(const std::string& text, const std::string& path,
                            const TrackCheckOptions& options) {
    TrackCheck result;
    Report r{result.findings};
    check_file_name(path, r);

    // Holds the raw cells for the text checks; the goal box, start and distances come later from
    // the second Track, filled by parse_track.
    Track grid;
    GridLayout layout;
    switch (read_track_grid(text, grid, &layout)) {
    case GridRead::Ok:
        break;
    case GridRead::BadHeader:
        r.at_line(Severity::Error, 1, 1,
                  "the first line must give the width and the height of the grid, two whole "
                  "numbers of at least 1, like \"120 72\"");
        return result;
    case GridRead::TooLarge:
        r.at_line(Severity::Error, 1, 1,
                  "a grid of " + std::to_string(grid.width) + "x" + std::to_string(grid.height) +
                      " cells is larger than the game loads (" +
                      std::to_string(MAX_TRACK_CELLS) + " cells)");
        return result;
    case GridRead::TooFewRows:
        locate_rows(text, layout, r);
        r.at_line(Severity::Error, r.first_line + layout.rows_read, 1,
                  "the file ends after " + std::to_string(layout.rows_read) + " of the " +
                      std::to_string(grid.height) +
                      " grid rows the header gives: the game will not load it");
        return result;
    }
    locate_rows(text, layout, r);
    check_rows(text, layout, grid, r);
    // Stops before parse_track so that a missing marker is named, rather than covered by the
    // general refusal below.
    if (!check_markers(grid, r)) return result;

    Track t;
    if (!parse_track(text, path, t)) {
        r.add(Severity::Error, "the game's loader refuses this file");
        return result;
    }

    // Reach is checked even when the goal line is faulty, as it needs only the marker; the ring
    // and the direction do need the line.
    const bool line_ok = check_goal_line(t, r);
    check_reach(t, r);
    if (line_ok) {
        const RingFault ring = ring_fault(t);
        if (!ring.text.empty()) {
            r.at_cell(Severity::Error, ring.x, ring.y, ring.text);
        } else {
            // Asked only once the ring is closed, because distance from the line tells the driving
            // direction only on a closed ring.
            const std::string wrong =
                check_direction(t, drive_distance(t, goal_sides(t).after, false));
            if (!wrong.empty()) r.at_cell(Severity::Error, t.start_x, t.start_y, wrong);
        }
    }

    if (options.drive_lap) {
        // Warnings do not hold the lap back, only errors do. With no driver supplied, neither a
        // lap nor the note about leaving it out appears.
        if (!r.has_errors())
            check_lap(t, options, r, result.lap_ms);
        else
            r.add(Severity::Note,
                  "the computer driver's lap is left out until the errors are mended");
    }

    // Independent of the errors found above, though the early returns skip it, since cell sizes
    // need a loaded grid.
    if (options.probe_picture) check_picture(path, t, options.probe_picture, r);
    return result;
}

TrackCheck check_track_file(const std::string& path, const TrackCheckOptions& options) {
    std::error_code ec;
    // The error_code overloads report failure through ec instead of throwing, so a path that
    // cannot be examined becomes a finding.
    if (!fs::is_regular_file(path, ec)) {
        TrackCheck result;
        result.findings.push_back(
            {Severity::Error, 0, 0,
             fs::exists(path, ec) ? "not a regular file" : "no such file"});
        return result;
    }
    // Binary mode keeps the bytes as stored, so offsets and columns match the file and a carriage
    // return reaches the checks.
    std::ifstream in(path, std::ios::binary);
    std::string text;
    if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in || in.bad()) {
        TrackCheck result;
        result.findings.push_back({Severity::Error, 0, 0, "cannot be read"});
        return result;
    }
    return check_track_text(text, path, options);
}

std::string format_finding(const std::string& file, const Finding& f) {
    // Indexed by the value of Severity, so the order must match the enum; a new severity needs its
    // name here.
    static const char* const NAMES[] = {"note", "warning", "error"};
    std::string s = file + ":";
    if (f.line > 0) s += std::to_string(f.line) + ":" + std::to_string(f.column) + ":";
    return s + " " + NAMES[static_cast<int>(f.severity)] + ": " + f.text;
}

std::string format_summary(const std::string& file, const TrackCheck& c) {
    std::string s = file + ": " + plural(c.count(Severity::Error), "error", "errors") + ", " +
                    plural(c.count(Severity::Warning), "warning", "warnings") + ", " +
                    plural(c.count(Severity::Note), "note", "notes");
    // Zero or more means a finished lap; the default of -1 adds nothing to the line.
    if (c.lap_ms >= 0) {
        char buf[48];
        std::snprintf(buf, sizeof buf, "; computer lap %d.%03d s", c.lap_ms / 1000, c.lap_ms % 1000);
        s += buf;
    }
    return s;
}
