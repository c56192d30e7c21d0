// The track checker: what a track author needs to know about a .trk file
// before racing on it. It loads the file with the game's own loader and
// judges it with the game's own rules (the drivable cells, the start
// distance, the goal-line crossing, the computer driver), so whatever it
// passes the game races on as designed. Pure simulation over the track:
// the lap and the picture come through probes the caller supplies
// (track_check_probes.h has the game's), so that the checker's rules can be
// tried with any lap or picture, and the picture needs SDL_image.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct Track;

enum class Severity { Note, Warning, Error };

// One thing found in a track file. line and column are 1-based places in
// the file (the header is line 1, so grid row y normally sits on line y + 2),
// both 0 when the finding belongs to the whole file.
struct Finding {
    Severity severity = Severity::Note;
    int line = 0, column = 0;
    std::string text;
};

// How the computer driver's lap went.
struct LapRun {
    bool done = false;
    int lap_ms = 0;                // simulated
    bool clock_started = false;    // the flying start's first crossing happened
    int stuck_x = 0, stuck_y = 0;  // the cell it spent the most time on, near where it stuck
    int stuck_ticks = 0;           // 10 ms ticks it spent within two cells of there
};
using LapDriver = std::function<LapRun(const Track& t, int limit_ms)>;

// What the picture probe found out about the .png beside a track.
struct PictureInfo {
    bool exists = false;
    bool decoded = false;
    int width = 0, height = 0;  // pixels, once decoded
    double decode_ms = 0;       // wall-clock time the decode took, ms
    std::string error;          // why it did not decode
};
using PictureProbe = std::function<PictureInfo(const std::string& png_path)>;

struct TrackCheckOptions {
    // Simulated time the computer driver gets for its lap, ms (10 ms ticks).
    int lap_limit_ms = 5 * 60 * 1000;
    // Drives the computer's lap (drive_computer_lap in track_check_probes.h);
    // when empty no lap is driven.
    LapDriver drive_lap;
    // Looks at the picture beside the track; when empty the picture is not checked.
    PictureProbe probe_picture;
};

struct TrackCheck {
    std::vector<Finding> findings;
    int lap_ms = -1;  // the computer driver's lap, simulated ms; -1 when not driven or not finished
    int count(Severity s) const;
};

// Reads and checks one track file.
TrackCheck check_track_file(const std::string& path, const TrackCheckOptions& options = {});
// The same checks over .trk text already in memory; `path` names the file
// for the slot rule and the picture beside it.
TrackCheck check_track_text(const std::string& text, const std::string& path,
                            const TrackCheckOptions& options = {});

// What is wrong with the ring of a loaded track, or an empty text when the
// goal line closes it: the start distance must come round from the marker
// to the cells before the line and reach the cells after it, with no way
// round the line. x and y give the cell where it breaks.
struct RingFault {
    std::string text;
    int x = -1, y = -1;
};
RingFault ring_fault(const Track& t);

// "FILE:LINE:COL: error: text", the place left out when the finding has none.
std::string format_finding(const std::string& file, const Finding& f);
// "FILE: 1 error, 2 warnings, 1 note", with the computer's lap when it drove one.
std::string format_summary(const std::string& file, const TrackCheck& c);
