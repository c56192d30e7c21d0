// Race rules: players, starts, goal crossings, clocks, walls, the per-player
// tick with its lap bookkeeping, track discovery and ghost traces. Pure
// simulation over plain data; no window, no renderer.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ai_types.h"
#include "finish_state.h"
#include "physics.h"
#include "player_view.h"
#include "race_sound.h"

struct Track;
struct ReplayRecorder;

// One racer.
struct Player {
    CarState car;
    CarState prev_car;   // the car at the start of the current 10 ms tick
    PlayerView view;
    Input input;         // controls for the coming tick
    double goal_prev_x = 0, goal_prev_y = 0;  // position at the previous goal check
    bool goal_armed = false;
    double lap_start_ms = 0;    // simulated ms the current lap began
    double race_start_ms = 0;   // simulated ms the race clock began
    double finish_time_ms = 0;  // simulated ms the player finished
    int number = 0;             // 1 red, 2 blue
    std::string name;
    bool reverse_swap = true;   // swap left/right while reversing
    bool invert_accel = false;  // invert accelerate/brake
    float rumble = 0;           // ground value under the car, for the engine sound
    bool handbrake_was_down = false;
    int handbrake_hold = 0;     // steps left during which steering keeps the handbrake on
    int stuck_ticks = 0;        // consecutive ticks of accelerating without moving
    AiEscape ai_escape;         // the computer's way out of a spot it cannot leave
    bool crossed_backwards = false;
    double backwards_at_ms = -1;  // simulated ms of the latest backward crossing; < 0 = none
    double backward_run_ms = 0;   // simulated ms of driving backwards along the lap at speed
    bool flying_wait = false;   // flying start: clocks wait for the first crossing
    std::vector<uint32_t> lap_times;    // this race's completed laps, ms
    int place = 0;                      // finishing place, 1 or 2; 0 = not finished on a lap
    std::vector<CarState> recording;    // the lap being driven, one state per step
    std::vector<CarState> best_trace;   // the ghost drawn for this player
    std::vector<CarState> saved_ghost;  // the ghost read from the record file
    uint32_t best_trace_fpt = 1;   // physics steps per tick it was recorded with
    uint32_t saved_ghost_fpt = 1;  // the same for saved_ghost
    uint32_t best_trace_lap_ms = 0;     // 0 when the trace came from a file
};

struct Countdown {
    uint32_t start_ms = 0;  // tick count at which it began
    int step = 0;           // next beep, 0..4
    bool active = false;
};

class Simulation {
public:
    Simulation() = default;

    // (Re)starts a race: both players on the start marker (moved back behind
    // the line for a flying start), outcome cleared, engines and music set.
    void restart(bool clear_records, bool keep_music, const Track& track, const RaceSound& sound,
                 float music_volume, const std::function<void()>& apply_music,
                 const std::function<const char*()>& pick_music,
                 const std::function<void()>& clear_records_fn, bool flying_start,
                 bool no_countdown, int race_laps);
    // After each 10 ms tick: stuck check, then the skid trail of an unfinished
    // player, for both players. The race loop drives these two records
    // (players[0] red, players[1] blue), so this acts on the raced cars.
    void postTick(uint32_t now_ms);
    // Declares the race over at tick count now_ms. A player still racing is
    // stopped there; sim_ms (simulated time) freezes that player's clocks.
    void beginGameOver(uint32_t now_ms, double sim_ms);

    std::array<Player, 2> players;
    bool flying_start = false;
    bool no_countdown = false;
    int race_laps = 0;             // 0 = practice
    uint32_t first_finish_ms = 0;  // tick count of the first finish; 0 = nobody yet
    int winner = 0;                // number of the first finisher
    double first_finish_time_ms = 0;  // simulated ms of the first finish
    bool dead_heat = false;        // both finished at the same simulated moment
    bool game_over = false;
    uint32_t game_over_ms = 0;
    FinishSeq finish;
    // A lap of a nameless player that would have been recorded: the race
    // loop tells the players once per race (restart clears both).
    bool unrecorded_lap = false;
    bool unrecorded_lap_told = false;
    const Track* track = nullptr;
    // The two cars change places on the grid: red on lane +1, blue on -1.
    // A race against the computer gives each side both grid slots in turn.
    bool swap_grid = false;
    // The grid lane of players[index] (-1 or +1).
    int lane(int index) const { return (index == 0 ? -1 : 1) * (swap_grid ? -1 : 1); }
};

// Track discovery: index = slot 1..9, index 0 always empty.
std::array<std::string, 10> discover_tracks();
// The slot 1..9 a track file name (without folder) gives, or 0 when the
// game would not list it: "<digit>_<name>.trk".
int track_slot(const std::string& file_name);
std::string track_name_from_path(const std::string& path);

// Starts and goal line.
void reset_player(Player& p, const Track& track, int lane, uint32_t now_ms);
void place_cars_flying_start(CarState& a, CarState& b, const Track& track);
int check_goal_crossing(Player& p, const Track& track);  // 0 none, 1 forward, 2 backward
int lap_clock(const Player& p, bool countdown_active, double now_ms);
// "WRONG WAY" is shown while the car is on the wrong side of the goal line
// after crossing it backwards, for 1.5 s of simulated time after any
// backward crossing, and once the car has driven backwards along the lap
// at speed for more than 1.5 s, until it goes the right way again; never
// once the player has finished.
bool wrong_way_shown(const Player& p, double now_ms);
// After a tick: whether the car went backwards along the lap (its start
// distance fell) at speed during it, for the sign above.
void update_backward_run(Player& p, const Track& track);
int total_clock(const Player& p, bool countdown_active, double now_ms);
void start_countdown(Countdown& c, uint32_t now_ms);

// Surfaces, walls and stuck recovery.
SurfaceEffect sample_surface(const Track& track, const CarState& car, float& rumble);
bool car_on_impassable(const CarState& car, const Track& track);
void handle_wall_hit_alt(Player& p, const Track& track, const CarState& before,
                         const RaceSound& sound, int car_index);
bool slide_out_of_stuck(Player& p, const Track& track);
void post_tick(Player& p, const Track& track, uint32_t now_ms);

// Ghost traces.
bool save_ghost_trace(const std::string& path, const std::vector<CarState>& trace,
                      uint32_t steps_per_tick);
// The same through write_file_soon: off the frame when background writes are
// on, from the trace given (a copy the caller hands over). done gets the result.
bool save_ghost_trace_soon(const std::string& path, std::vector<CarState> trace,
                           uint32_t steps_per_tick, std::function<void(bool)> done);
bool load_ghost_trace(const std::string& path, std::vector<CarState>& out,
                      uint32_t* steps_per_tick);
// The same for a ghost to be driven on `track`: a trace with a position more
// than TRACE_GRID_MARGIN cells outside the track's grid is refused with a
// line naming the file.
constexpr double TRACE_GRID_MARGIN = 8;
bool load_ghost_trace(const std::string& path, std::vector<CarState>& out,
                      uint32_t* steps_per_tick, const Track& track);
std::string sanitize_filename(const std::string& s);
bool pick_ghost(const Player& p, double now_ms, double tick_ms, double alpha, CarState* out);
// pick_ghost for any trace recorded at `steps_per_tick`, timed by p's lap.
bool pick_trace(const std::vector<CarState>& trace, uint32_t steps_per_tick, const Player& p,
                double now_ms, double tick_ms, double alpha, CarState* out);

// Physics runs on a fixed tick of simulated time so laps, records and ghosts
// do not depend on the frame rate: every tick is 10 ms, split into
// sim_substeps() physics steps.
constexpr uint32_t TICK_MS = 10;

// What one player's physics substep needs from the race loop. The race loop
// keeps one of these up to date; run_race_tick advances `sim_ms`.
// track, sound and sim must be set.
struct TickContext {
    const Track* track = nullptr;
    const RaceSound* sound = nullptr;
    Simulation* sim = nullptr;              // race_laps, first_finish_ms, winner
    const Countdown* countdown = nullptr;   // null: no countdown
    bool arcade = false;                    // no records, no ghost recording
    const std::string* current_path = nullptr;  // the loaded .trk; null or empty: built-in
    int current_slot = 0;                   // 1..9 for a numbered track, else 0
    FinishSeq* finish_seq = nullptr;        // the race loop's finish celebration; may be null
    bool* race_music_started = nullptr;     // may be null
    uint64_t sim_ms = 0;  // simulated time at the start of this tick, ms
    // The race loop's clock at this tick (tick count, ms): what the lap
    // overlays and the finish are stamped with. run_race_tick sets it.
    uint32_t now_ms = 0;
    int substeps = 1;     // physics steps per tick (sim_substeps() when the tick began)
    bool log_events = true;  // lap, crossing and ghost lines on standard output
    // The computer drives red ([0]) and/or blue ([1]): run_race_tick asks
    // it for the controls at every tick, from that tick's state, so its
    // pace does not depend on how many ticks a displayed frame runs.
    bool computer[2] = {false, false};
    AiLevel level[2] = {AiLevel::hard, AiLevel::hard};  // how well it drives each
    // Gets every tick's controls when set (replay.h); may be null.
    ReplayRecorder* recorder = nullptr;
};

// One substep of one player. True: skip this player's remaining substeps of
// this tick.
bool tick_player(TickContext& ctx, Player& player, int i);

// Both cars finished within the tick that began at tick_start_ms
// (simulated): places and the winner go by their finish times, and equal
// times are a dead heat, both first.
void settle_photo_finish(Simulation& sim, Player& red, Player& blue, double tick_start_ms);

// One whole 10 ms physics tick for both cars: the computer's controls for
// the cars it drives, prev_car copies, the substeps
// (in lockstep with car-to-car bumping under arcade rules), the Simulation's
// post-tick at tick count now_ms (which also stamps laps and finishes), and
// ctx.sim_ms advanced by 10. Also settles a photo finish and follows each
// car's way along the lap.
void run_race_tick(TickContext& ctx, Player& red, Player& blue, uint32_t now_ms);
