// Replays: a race recorded as its set-up and both cars' controls at every
// physics tick, played again by running the same ticks with the same
// controls. The race is deterministic, so nothing else needs storing; a
// minute of racing is a few kilobytes. The file layout is in the README.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ai.h"
#include "physics.h"
#include "race_sound.h"
#include "simulation.h"

struct Track;

constexpr char REPLAY_MAGIC[8] = {'B', 'R', 'U', 'M', 'R', 'P', 'L', 'Y'};
constexpr uint32_t REPLAY_VERSION = 1;
// 24 hours of ticks: longer is a damaged file, not a race.
constexpr uint32_t REPLAY_MAX_TICKS = 24u * 3600u * 100u;
// Files larger than this are refused before they are read.
constexpr size_t REPLAY_MAX_FILE_BYTES = 16u * 1024u * 1024u;

struct ReplayCar {
    std::string name;                 // at most 255 bytes
    uint8_t rgba[4] = {0, 0, 0, 255};  // body colour
    bool steering_swap = false;       // swap left/right while reversing, at the start
    bool computer = false;            // driven by the computer driver
    AiLevel level = AiLevel::hard;    // its skill (stored 0 easy, 1 medium, 2 hard)
    // Carried over from the race before: the handbrake hold and the stuck
    // count act on the first steps of the new race.
    bool handbrake_was_down = false;
    uint16_t handbrake_hold = 0;  // steps
    uint16_t stuck_ticks = 0;
};

struct ReplayHeader {
    std::string track_file;  // bare file name of the .trk; empty = the built-in track
    uint64_t track_hash = 0; // track_content_hash of the track raced
    int race_laps = 0;       // 0 = practice, else 1..99
    bool flying_start = false;
    bool no_countdown = false;
    bool arcade = false;     // car-to-car bumping
    bool swap_grid = false;  // red on the right-hand lane, blue on the left
    int substeps = 1;        // physics steps per tick, 1..1000
    int cell_px = 18;        // raster cell size: sets the start lanes and the bumping box
    uint64_t start_sim_ms = 0;  // simulated time at the start, ms
    ReplayCar car[2];        // red, blue
};

enum class ReplayEventKind : uint8_t {
    Go = 1,          // the countdown's "GO": the clocks start
    OutOfTime = 2,   // a player ran out of time after the first finish
    GameOver = 3,    // the race was declared over
    SwapOn = 4,      // a player's steering swap switched on
    SwapOff = 5,     // ... and off
};

// Something decided outside the physics (by real time or a key) that the
// replay must repeat: it happens just before tick `tick` runs.
struct ReplayEvent {
    uint32_t tick = 0;
    ReplayEventKind kind = ReplayEventKind::Go;
    uint8_t player = 0;  // 0 red, 1 blue; 0 for Go and GameOver
};

// `ticks` consecutive ticks with the same controls: bits 0-3 the red car's
// accelerate, handbrake, left, right; bits 4-7 the blue car's.
struct ReplayRun {
    uint8_t inputs = 0;
    uint32_t ticks = 0;
};

struct Replay {
    ReplayHeader header;
    std::vector<ReplayEvent> events;  // in tick order
    std::vector<ReplayRun> runs;
    uint32_t ticks = 0;               // sum of the runs
};

// A hash of what the simulation sees of a track (size, cells, start,
// heading, goal line): FNV-1a, 64 bits.
uint64_t track_content_hash(const Track& track);

uint8_t replay_input_bits(const Input& in);
Input replay_input_from_bits(uint8_t bits);  // swap_reversing false

// The file's bytes, and reading them back. On failure the reason goes to
// `error` as one short phrase ("wrong magic word", ...) and `out` is empty.
std::string replay_bytes(const Replay& r);
bool parse_replay(const std::string& bytes, Replay& out, std::string& error);
bool load_replay_file(const std::string& path, Replay& out, std::string& error);
bool save_replay_file(const std::string& path, const Replay& r);

// The track a replay was recorded on: the built-in track for an empty
// name, else the slot file of that name (slots as discover_tracks gives
// them), else tracks/<name>. Refused, with the reason in `error`, when the
// name is not a bare file name, no such file exists, it does not load, or
// its content hash differs. `path` is empty for the built-in track.
bool find_replay_track(const ReplayHeader& h, const std::array<std::string, 10>& slots,
                       Track& out, std::string& path, std::string& error);

// ---- Recording ----

struct ReplayRecorder {
    Replay replay;
    bool active = false;
    bool swap[2] = {false, false};  // the swap as last recorded
    bool game_over_seen = false;
    uint32_t game_over_tick = 0;
};

// The recording keeps on for a little while after the game over, so a
// replay shows the cars rolling out; after that it stops growing.
constexpr uint32_t REPLAY_TAIL_TICKS = 300;

// Starts a fresh recording with this header (the recorder's previous one is
// dropped).
void recorder_begin(ReplayRecorder& rec, const ReplayHeader& header);
// One physics tick with the controls both cars use in it: call before the
// tick runs. A change of the steering swap is kept as an event.
void recorder_tick(ReplayRecorder& rec, const Input& red, const Input& blue);
// An event just before the next recorded tick.
void recorder_event(ReplayRecorder& rec, ReplayEventKind kind, int player);

// ---- Playing ----

// Where a replay stands: the next tick to run.
struct ReplayCursor {
    uint32_t tick = 0;
    size_t run = 0;        // run holding `tick`
    uint32_t run_used = 0; // ticks of that run already run
    size_t event = 0;      // next event to apply
    bool swap[2] = {false, false};
};

// What a tick's events did, for the race loop's sounds and screens.
struct ReplayTickEvents {
    bool go = false;
    bool game_over = false;
    bool out_of_time[2] = {false, false};
};

// Sets the race up as it was recorded: both players on the start with
// their names, the outcome and the personal bests cleared, the
// countdown armed (start_ms is the caller's), and sim_ms to the recorded
// start. No sound and no music are touched.
void replay_start(const Replay& r, ReplayCursor& cur, Simulation& sim, Countdown& countdown,
                  const Track& track, uint64_t& sim_ms);
// Runs the next tick: its events, the recorded controls, then the tick
// itself through run_race_tick with the recorded rules (ctx.sim_ms is
// advanced). ctx needs track, sound and sim; its rules are overridden, and
// records and ghost files are never written. Does nothing at the end.
ReplayTickEvents replay_tick(const Replay& r, ReplayCursor& cur, TickContext& ctx,
                             Countdown& countdown, uint32_t now_ms);
inline bool replay_finished(const Replay& r, const ReplayCursor& cur) {
    return cur.tick >= r.ticks;
}
// The tick at which the countdown ends, or 0 when there is none.
uint32_t replay_go_tick(const Replay& r);

// A replay played without a window, silent and without log lines: tests
// and benchmarks. Not copyable (ctx points into it).
struct HeadlessReplay {
    HeadlessReplay() = default;
    HeadlessReplay(const HeadlessReplay&) = delete;
    HeadlessReplay& operator=(const HeadlessReplay&) = delete;

    const Replay* replay = nullptr;
    const Track* track = nullptr;
    Simulation sim;
    Countdown countdown;
    ReplayCursor cursor;
    RaceSound sound;  // empty: silent
    TickContext ctx;
};
void headless_start(HeadlessReplay& h, const Replay& r, const Track& track);
// Runs ticks until `tick` ticks have run (or the replay ends); a tick
// before the current one starts over from the grid.
void headless_seek(HeadlessReplay& h, uint32_t tick);
