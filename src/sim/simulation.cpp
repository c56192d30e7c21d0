#include "simulation.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include "ai.h"
#include "arcade.h"
#include "file_writer.h"
#include "open_ground.h"
#include "platform.h"
#include "replay.h"
#include "track.h"
#include "util.h"

namespace fs = std::filesystem;

int track_slot(const std::string& file_name) {
    const std::string& n = file_name;
    if (n.size() < 3 || n[0] < '1' || n[0] > '9' || n[1] != '_') return 0;
    if (fs::path(n).extension().string() != ".trk") return 0;
    return n[0] - '0';
}

std::array<std::string, 10> discover_tracks() {
    std::array<std::string, 10> slots;
    std::error_code ec;
    fs::directory_iterator it("tracks", ec);
    if (ec) return slots;
    // increment(ec) rather than a range loop: a listing error ends the scan
    // instead of throwing.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& entry = *it;
        std::error_code e2;
        if (!entry.is_regular_file(e2)) continue;  // follows symbolic links
        const int k = track_slot(entry.path().filename().string());
        if (k > 0 && slots[k].empty()) slots[k] = entry.path().string();
    }
    return slots;
}

std::string track_name_from_path(const std::string& path) {
    const std::string stem = fs::path(path).stem().string();
    size_t i = 0;
    while (i < stem.size() && std::isdigit(static_cast<unsigned char>(stem[i]))) ++i;
    if (i > 0 && i < stem.size() && stem[i] == '_') return stem.substr(i + 1);
    return stem;
}

// ---------------------------------------------------------------------------
// Cells, time stamps

namespace {

// A tick count used as "happened at" where 0 means "not yet": SDL's first
// tick reads 0, so such a stamp is stored as 1.
uint32_t stamp(uint32_t ticks) { return ticks == 0 ? 1 : ticks; }

void print_line(const TickContext& ctx, const char* fmt, int number) {
    if (!ctx.log_events) return;
    std::printf(fmt, number);
    std::fflush(stdout);
}

}  // namespace

// ---------------------------------------------------------------------------
// Starts, goal line, controls and clocks

void reset_player(Player& p, const Track& track, int lane, uint32_t now_ms) {
    (void)now_ms;  // the reset itself keeps no time; the caller sets the clocks
    const double h = track.start_heading;
    const double gap = lane * 8.0 / (PIXELS_PER_CELL > 0 ? PIXELS_PER_CELL : 1);
    CarState c;
    c.x = track.start_x + 0.5 + gap * -std::sin(h);
    c.y = track.start_y + 0.5 + gap * std::cos(h);
    c.heading = c.vel_dir = h;
    p.car = c;
    p.prev_car = c;
    p.goal_prev_x = c.x;
    p.goal_prev_y = c.y;
    p.goal_armed = true;
    p.input = Input{};
    p.crossed_backwards = false;
    p.backwards_at_ms = -1;
    p.backward_run_ms = 0;
    p.flying_wait = false;
    p.ai_escape = AiEscape{};
    PlayerView& v = p.view;
    v.skids.clear();
    v.skidding = false;
    v.cam_valid = false;
    v.laps_done = 0;
    v.car_alpha = 255;
    v.finish_ms = 0;
    v.last_lap_flash_ms = 0;
    p.recording.clear();
    p.lap_times.clear();
    p.place = 0;
}

void place_cars_flying_start(CarState& a, CarState& b, const Track& track) {
    const double ux = -std::cos(track.start_heading), uy = -std::sin(track.start_heading);
    auto on_road = [&track](double x, double y) {
        const int cx = cell_of(x), cy = cell_of(y);
        return track.inside(cx, cy) && is_road_cell(track.cell(cx, cy));
    };
    // d = k / 10 rather than a running sum, so the kept distance is an exact
    // multiple of a tenth.
    double kept = 200.0;
    for (int k = 1; k <= 2000; ++k) {
        const double d = k / 10.0;
        if (!on_road(a.x + d * ux, a.y + d * uy) || !on_road(b.x + d * ux, b.y + d * uy)) {
            kept = (k - 1) / 10.0;
            break;
        }
    }
    const double move = kept - 0.4 > 0 ? kept - 0.4 : 0;
    a.x += move * ux;
    a.y += move * uy;
    b.x += move * ux;
    b.y += move * uy;
}

int check_goal_crossing(Player& p, const Track& track) {
    const double px = p.car.x, py = p.car.y;
    double ax, ay, bx, by;
    goal_segment(track, &ax, &ay, &bx, &by);
    const double sx = track.start_x + 0.5, sy = track.start_y + 0.5;
    // Strict, so a point on the line counts as the non-negative side.
    auto side = [&](double qx, double qy) {
        return (qy - ay) * (bx - ax) - (qx - ax) * (by - ay) < 0;
    };
    int result = 0;
    if (p.goal_armed) {
        const double qx = p.goal_prev_x, qy = p.goal_prev_y;
        if (side(qx, qy) != side(px, py)) {
            const double dx = px - qx, dy = py - qy;
            const bool a_side = (ay - qy) * dx - (ax - qx) * dy < 0;
            const bool b_side = (by - qy) * dx - (bx - qx) * dy < 0;
            // Crossing the line's extension beyond its end cells is no crossing.
            if (a_side != b_side) result = side(px, py) == side(sx, sy) ? 1 : 2;
        }
    }
    p.goal_armed = true;
    p.goal_prev_x = px;
    p.goal_prev_y = py;
    return result;
}

namespace {

int clock_since(const Player& p, double since, bool countdown_active, double now_ms) {
    if (countdown_active || p.flying_wait) return 0;
    const double t = p.view.finish_ms != 0 ? p.finish_time_ms : now_ms;
    return static_cast<int>(std::lround(t - since));
}

}  // namespace

int lap_clock(const Player& p, bool countdown_active, double now_ms) {
    return clock_since(p, p.lap_start_ms, countdown_active, now_ms);
}

namespace {

// Driving backwards along the lap for longer than this (simulated ms), at
// least this fast (cells per step, about a third of the top speed; backing
// out of a wall in reverse stays below it), shows "WRONG WAY".
constexpr double WRONG_WAY_RUN_MS = 1500;
constexpr double WRONG_WAY_SPEED = 0.125;

}  // namespace

bool wrong_way_shown(const Player& p, double now_ms) {
    if (p.view.finish_ms != 0) return false;
    return p.crossed_backwards || (p.backwards_at_ms >= 0 && now_ms - p.backwards_at_ms < 1500) ||
           p.backward_run_ms > WRONG_WAY_RUN_MS;
}

void update_backward_run(Player& p, const Track& track) {
    auto start_distance = [&track](const CarState& c) {
        const int x = cell_of(c.x), y = cell_of(c.y);
        if (!track.inside(x, y) || track.start_distance.empty()) return -1;
        return track.start_distance[static_cast<size_t>(y) * track.width + x];
    };
    const int from = start_distance(p.prev_car), to = start_distance(p.car);
    if (from < 0 || to < 0) return;
    // The short way round, so passing the goal line is no jump back.
    const int lap = track.max_start_distance + 2;
    int step = to - from;
    if (step > lap / 2) step -= lap;
    if (step < -lap / 2) step += lap;
    if (step > 0)
        p.backward_run_ms = 0;  // the right way again
    else if (step < 0 && p.car.speed >= WRONG_WAY_SPEED)
        p.backward_run_ms += TICK_MS;
}

int total_clock(const Player& p, bool countdown_active, double now_ms) {
    return clock_since(p, p.race_start_ms, countdown_active, now_ms);
}

void start_countdown(Countdown& c, uint32_t now_ms) {
    c.start_ms = now_ms;
    c.step = 0;
    c.active = true;
}

// ---------------------------------------------------------------------------
// Simulation

void Simulation::restart(bool clear_records, bool keep_music, const Track& t,
                         const RaceSound& sound,
                         float music_volume, const std::function<void()>& apply_music,
                         const std::function<const char*()>& pick_music,
                         const std::function<void()>& clear_records_fn, bool flying,
                         bool no_cd, int laps) {
    flying_start = flying;
    no_countdown = no_cd;
    race_laps = laps;
    unrecorded_lap = unrecorded_lap_told = false;
    track = &t;
    const uint32_t now = platform_ticks();

    reset_player(players[0], t, lane(0), now);
    reset_player(players[1], t, lane(1), now);
    for (Player& p : players) {
        p.finish_time_ms = 0;
        p.lap_start_ms = p.race_start_ms = 0;
        p.saved_ghost.clear();
        p.saved_ghost_fpt = 1;
    }
    if (clear_records && clear_records_fn) clear_records_fn();

    first_finish_ms = 0;
    winner = 0;
    first_finish_time_ms = 0;
    dead_heat = false;
    game_over = false;
    game_over_ms = 0;
    finish.active = false;
    if (sound.race_start) sound.race_start(std::min(1.0f, std::max(0.0f, music_volume)));

    if (flying_start) {
        place_cars_flying_start(players[0].car, players[1].car, t);
        for (Player& p : players) {
            p.prev_car = p.car;
            p.goal_armed = true;
            p.flying_wait = true;
            p.goal_prev_x = p.car.x;
            p.goal_prev_y = p.car.y;
        }
    }
    if (keep_music) return;

    if (apply_music) apply_music();
    const char* music = pick_music ? pick_music() : nullptr;
    if (music && *music && sound.load_music) sound.load_music(music);
    if (no_countdown && sound.music) sound.music(true, 0);
}

void Simulation::postTick(uint32_t now_ms) {
    if (!track) return;
    post_tick(players[0], *track, now_ms);
    post_tick(players[1], *track, now_ms);
}

void Simulation::beginGameOver(uint32_t now_ms, double sim_ms) {
    if (game_over) return;
    game_over_ms = now_ms;
    game_over = true;
    for (Player& p : players) {
        if (p.view.finish_ms != 0) continue;
        // Frozen where the race ended, so the clocks of a player still on
        // track keep the time they had rather than counting from zero.
        p.view.finish_ms = stamp(now_ms);
        p.finish_time_ms = sim_ms;
        p.view.skids.clear();
    }
    finish_seq_game_over(finish, now_ms, 400);
}

// ---------------------------------------------------------------------------
// Surfaces, walls and stuck recovery

SurfaceEffect sample_surface(const Track& track, const CarState& car, float& rumble) {
    SurfaceEffect e;
    rumble = 0;
    const int i = cell_of(car.x), j = cell_of(car.y);
    if (!track.inside(i, j)) {
        rumble = 1.0f;
        return e;
    }
    switch (track.cell(i, j)) {
        case 'r':
        case 'w':
            rumble = 0.6f;
            e.drag = SIM_RW_RESIST;
            break;
        case 'g':
            rumble = 1.0f;
            break;
        default:
            break;
    }
    return e;
}

bool car_on_impassable(const CarState& car, const Track& track) {
    return !drivable_at(track, car.x, car.y);
}

void handle_wall_hit_alt(Player& p, const Track& track, const CarState& before,
                         const RaceSound& sound, int car_index) {
    double nx, ny;
    open_side(track, p.car.x, p.car.y, nx, ny);
    const double nlen = std::sqrt(nx * nx + ny * ny);
    double vx = before.speed * std::cos(before.vel_dir);
    double vy = before.speed * std::sin(before.vel_dir);
    const bool has_open = nlen > 1e-9;
    if (has_open) {
        nx /= nlen;
        ny /= nlen;
        const double vn = vx * nx + vy * ny;
        if (vn < 0) {  // moving into the wall: reflect
            vx -= 2 * vn * nx;
            vy -= 2 * vn * ny;
        }
    }
    if ((car_index == 0 || car_index == 1) && sound.thump) {
        const double s = before.speed;
        sound.thump(car_index, static_cast<float>(std::min(1.0, std::max(0.2, s))));
    }
    const double s = std::sqrt(vx * vx + vy * vy) / 2;
    const double a = s > 1e-9 ? std::atan2(vy, vx) : before.vel_dir;
    double speed = s, dir = a;
    if (has_open) {
        // Push 0.06 cells per step out of the wall.
        const double wx = s * std::cos(a) + 0.06 * nx;
        const double wy = s * std::sin(a) + 0.06 * ny;
        speed = std::sqrt(wx * wx + wy * wy);
        dir = speed > 1e-9 ? std::atan2(wy, wx) : before.vel_dir;
    }
    CarState c = before;
    c.speed = speed;
    c.vel_dir = dir;
    c.power = before.power * 0.5;
    c.drifting = true;
    c.in_wall = false;
    p.car = c;
}

bool slide_out_of_stuck(Player& p, const Track& track) {
    double theta;
    if (!find_open_dir(p.car, track, &theta)) return false;
    const double tx = p.car.x + 0.06 * std::cos(theta);
    const double ty = p.car.y + 0.06 * std::sin(theta);
    if (!drivable_at(track, tx, ty)) return false;
    p.car.x = tx;
    p.car.y = ty;
    p.car.speed *= 0.5;
    p.car.in_wall = false;
    return true;
}

// Ticks of accelerating without moving before the car is slid free (120 ms).
constexpr int STUCK_TICKS = 12;

void post_tick(Player& p, const Track& track, uint32_t now_ms) {
    const double dx = p.car.x - p.prev_car.x, dy = p.car.y - p.prev_car.y;
    if (p.input.accelerate && dx * dx + dy * dy < 0.05 * 0.05) {
        if (++p.stuck_ticks >= STUCK_TICKS) {
            slide_out_of_stuck(p, track);
            p.stuck_ticks = STUCK_TICKS;  // every further stuck tick tries again
        }
    } else {
        p.stuck_ticks = 0;
    }
    if (p.view.finish_ms == 0) update_skid_trail(p.view, p.car, now_ms);
}

// ---------------------------------------------------------------------------
// The per-player tick

namespace {

// Steps for which steering keeps the handbrake engaged after the key goes
// down: a tap of the handbrake starts a drift that steering can hold.
constexpr int HANDBRAKE_HOLD_STEPS = 199;

// Saves the lap just driven as the record's ghost: run by the records
// writer before the record itself, off the frame, from a copy of the lap.
// A lap without states (driven under a countdown) has no ghost to save.
std::function<bool()> ghost_writer(const TickContext& ctx, const Player& p,
                                   const std::string& ghost_name) {
    if (p.recording.empty()) return [] { return false; };
    const int number = p.number;
    const bool log = ctx.log_events;
    const uint32_t fpt = static_cast<uint32_t>(ctx.substeps);
    return [trace = p.recording, fpt, number, ghost_name, log] {
        if (save_ghost_trace(pref_path(ghost_name.c_str()), trace, fpt)) {
            if (log) {
                std::printf("P%d ghost saved: %s (%zu frames)\n", number, ghost_name.c_str(),
                            trace.size());
                std::fflush(stdout);
            }
            return true;
        }
        std::fprintf(stderr, "P%d ghost not saved: %s: %s\n", number, ghost_name.c_str(),
                     std::strerror(errno));
        post_player_notice("Ghost-Car not saved");
        return false;
    };
}

void complete_lap(TickContext& ctx, Player& p, double t) {
    Simulation& sim = *ctx.sim;
    PlayerView& v = p.view;
    v.laps_done += 1;
    const uint32_t now_ms = stamp(ctx.now_ms);
    const double lap = t - p.lap_start_ms;
    const uint32_t lap_ms = lap > 0 ? static_cast<uint32_t>(std::lround(lap)) : 0;
    p.lap_times.push_back(lap_ms);
    if (sim.race_laps > 0 && v.laps_done == sim.race_laps - 1) v.last_lap_flash_ms = now_ms;

    const bool is_best = v.best_lap_ms == 0 || lap_ms < static_cast<uint32_t>(v.best_lap_ms);
    const bool records = ctx.current_slot > 0 && !p.name.empty() && !ctx.arcade;
    int kind = 0;
    if (is_best) {
        v.best_lap_ms = static_cast<int>(lap_ms);
        if (records) {
            const std::string track_name =
                track_name_from_path(ctx.current_path ? *ctx.current_path : std::string());
            const std::string ghost_name =
                sanitize_filename(p.name) + "." + sanitize_filename(track_name) + ".trace";
            kind = record_best_lap(p.name, ctx.current_slot, lap_ms / 1000.0, ghost_name,
                                   ghost_writer(ctx, p, ghost_name));
        }
    }

    // Only the missing name keeps this lap out of the records.
    if (is_best && ctx.current_slot > 0 && !ctx.arcade && p.name.empty() &&
        !sim.unrecorded_lap_told) {
        sim.unrecorded_lap = sim.unrecorded_lap_told = true;
    }

    const bool finished =
        sim.race_laps > 0 &&
        (v.laps_done >= sim.race_laps ||
         // Once somebody has finished, the next completed lap finishes; but
         // not one completed earlier in the same tick than that finish, as
         // the other car's steps of the tick may have run first.
         (sim.first_finish_ms != 0 && t >= sim.first_finish_time_ms));
    if (!finished) p.lap_start_ms = t;

    if (is_best && !p.recording.empty()) {
        p.best_trace.swap(p.recording);
        p.best_trace_lap_ms = lap_ms;
        p.best_trace_fpt = static_cast<uint32_t>(ctx.substeps);
    }
    p.recording.clear();

    v.overlay_until_ms = now_ms + 1500;
    v.overlay_lap_ms = lap_ms;
    v.overlay_is_best = is_best;
    v.overlay_record = kind;
    if (ctx.sound->beep) ctx.sound->beep(is_best ? 1320.0f : 880.0f, 0.2f, 0.6f);
    if (ctx.log_events) {
        std::printf("P%d lap %d: %u.%03u s%s\n", p.number, v.laps_done, lap_ms / 1000,
                    lap_ms % 1000, is_best ? "  (best)" : "");
        std::fflush(stdout);
    }

    if (!finished) return;
    v.finish_ms = now_ms;
    p.finish_time_ms = t;
    p.place = sim.first_finish_ms == 0 ? 1 : 2;
    if (sim.first_finish_ms == 0) {
        sim.first_finish_ms = now_ms;
        sim.first_finish_time_ms = t;
        sim.winner = p.number;
        if (ctx.finish_seq) finish_seq_start(*ctx.finish_seq, now_ms);
        // The race music dies out over the celebration's fade.
        if (ctx.sound->music) ctx.sound->music(false, finish_seq_music_fade_s());
        if (ctx.race_music_started) *ctx.race_music_started = false;
    }
    v.skids.clear();
    print_line(ctx, "P%d finished the race\n", p.number);
}

}  // namespace

bool tick_player(TickContext& ctx, Player& p, int i) {
    const Track& track = *ctx.track;
    const bool countdown = ctx.countdown && ctx.countdown->active;
    const bool record = !countdown && !ctx.arcade;
    const CarState before = p.car;

    SurfaceEffect ground = sample_surface(track, p.car, p.rumble);

    Input in = p.input;
    // Decided at every step from the power of that step, not once per frame
    // when the keys are read: a frame may run several ticks, and the power
    // can cross zero within one, so a decision per frame would make the
    // race depend on the frame rate. Per step rather than per tick because
    // the power changes at every step and it is this step's power that
    // the steering acts with.
    if (in.swap_reversing && p.car.power < 0) std::swap(in.left, in.right);
    const bool steering = in.left || in.right;
    if (!p.handbrake_was_down && p.input.handbrake) {
        p.handbrake_was_down = true;
        p.handbrake_hold = HANDBRAKE_HOLD_STEPS;
        if (steering) in.handbrake = true;
    } else {
        p.handbrake_was_down = p.input.handbrake;
        if (p.handbrake_hold > 0) {
            --p.handbrake_hold;
            if (steering) in.handbrake = true;
        }
    }

    physics_step_cartest(p.car, in, ground);

    if (car_on_impassable(p.car, track)) {
        p.car.in_wall = true;
        handle_wall_hit_alt(p, track, before, *ctx.sound, p.number - 1);
        if (record) {
            // Pad the skipped substeps so every tick adds `substeps` states.
            for (int k = i; k < ctx.substeps; ++k) p.recording.push_back(p.car);
        }
        return true;
    }
    p.car.in_wall = false;

    const int crossing = check_goal_crossing(p, track);
    // Simulated time at the end of this substep, when a crossing happened.
    const double step_end_ms =
        static_cast<double>(ctx.sim_ms) + (i + 1) * static_cast<double>(TICK_MS) / ctx.substeps;
    if (crossing == 2) {
        p.backwards_at_ms = step_end_ms;
        if (!p.crossed_backwards) {
            p.crossed_backwards = true;
            print_line(ctx, "P%d crossed goal line backwards\n", p.number);
        }
    } else if (crossing == 1 && p.view.finish_ms == 0) {
        const double t = step_end_ms;
        if (p.flying_wait) {
            p.flying_wait = false;
            p.lap_start_ms = p.race_start_ms = t;
            p.recording.clear();
            print_line(ctx, "P%d flying start: clock running\n", p.number);
        } else if (p.crossed_backwards) {
            p.crossed_backwards = false;
            print_line(ctx, "P%d back across goal line (no lap counted)\n", p.number);
        } else {
            complete_lap(ctx, p, t);
        }
    }

    if (record) p.recording.push_back(p.car);
    return false;
}

void settle_photo_finish(Simulation& sim, Player& red, Player& blue, double tick_start_ms) {
    // Red's steps of a tick run before blue's, so when both finish within
    // one tick the places go by the finish times, not by who was stepped first.
    if (red.place == 0 || blue.place == 0) return;
    if (red.finish_time_ms <= tick_start_ms || blue.finish_time_ms <= tick_start_ms) return;
    sim.dead_heat = red.finish_time_ms == blue.finish_time_ms;
    if (sim.dead_heat) {
        red.place = blue.place = 1;
    } else {
        const bool red_first = red.finish_time_ms < blue.finish_time_ms;
        red.place = red_first ? 1 : 2;
        blue.place = red_first ? 2 : 1;
        sim.winner = red_first ? red.number : blue.number;
    }
    sim.first_finish_time_ms = std::min(red.finish_time_ms, blue.finish_time_ms);
}

void run_race_tick(TickContext& ctx, Player& red, Player& blue, uint32_t now_ms) {
    if (ctx.substeps < 1) ctx.substeps = 1;
    ctx.now_ms = now_ms;
    // Both cars decide before either moves, from the state this tick starts with.
    if (ctx.computer[0] || ctx.computer[1]) {
        const Input red_in =
            ctx.computer[0] ? computer_drive(red, blue, *ctx.track, ctx.level[0]) : red.input;
        if (ctx.computer[1]) blue.input = computer_drive(blue, red, *ctx.track, ctx.level[1]);
        red.input = red_in;
    }
    // The controls as this tick uses them, however they were made.
    if (ctx.recorder) recorder_tick(*ctx.recorder, red.input, blue.input);
    red.prev_car = red.car;
    blue.prev_car = blue.car;
    if (!ctx.arcade) {
        for (int i = 0; i < ctx.substeps; ++i)
            if (tick_player(ctx, red, i)) break;
        for (int i = 0; i < ctx.substeps; ++i)
            if (tick_player(ctx, blue, i)) break;
    } else {
        // Lockstep, so the bump sees both cars at the same moment.
        bool red_done = false, blue_done = false;
        for (int i = 0; i < ctx.substeps; ++i) {
            if (!red_done) red_done = tick_player(ctx, red, i);
            if (!blue_done) blue_done = tick_player(ctx, blue, i);
            arcade_car_bump(red.car, blue.car, 0, 1, *ctx.track, *ctx.sound);
        }
    }
    settle_photo_finish(*ctx.sim, red, blue, static_cast<double>(ctx.sim_ms));
    update_backward_run(red, *ctx.track);
    update_backward_run(blue, *ctx.track);
    ctx.sim->postTick(now_ms);
    ctx.sim_ms += TICK_MS;
}
