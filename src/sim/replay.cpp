/*
 * Turns a recorded race into bytes and back, finds the track it was driven on, and plays it again
 * by running the simulation on the stored inputs. While a race runs, recorder_begin,
 * recorder_event and recorder_tick fill a Replay with events and runs of equal inputs.
 * replay_bytes and parse_replay must agree field for field, since the format carries no field
 * names. Playback starts with replay_start, after which each replay_tick applies the events due,
 * sets both cars' inputs and runs one race tick. The tick count ties it together: events carry it,
 * runs add up to it and the cursor follows it.
 */
#include "replay.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "track.h"
#include "util.h"

namespace {

// ---- Bytes: little-endian, as the other files of the game ----

struct Writer {
    // Every number goes out through u8, low byte first, so the layout does not depend on the byte
    // order of the machine.
    std::string out;
    void u8(uint32_t v) { out.push_back(static_cast<char>(v & 0xff)); }
    void u16(uint32_t v) {
        u8(v);
        u8(v >> 8);
    }
    void u32(uint32_t v) {
        u16(v & 0xffff);
        u16(v >> 16);
    }
    void u64(uint64_t v) {
        u32(static_cast<uint32_t>(v));
        u32(static_cast<uint32_t>(v >> 32));
    }
    // Unsigned LEB128: 7 bits a byte, low bits first, the top bit set on
    // every byte but the last.
    void varint(uint32_t v) {
        // 300 takes two bytes: its low seven bits with the top bit set give 0xAC, then the
        // remaining 2 goes out as 0x02. Zero still writes one byte.
        while (v >= 0x80) {
            u8((v & 0x7f) | 0x80);
            v >>= 7;
        }
        u8(v);
    }
    void text(const std::string& s, size_t max) {
        const size_t n = s.size() < max ? s.size() : max;
        // The width of the length field follows from max, not from the text: two bytes for the
        // track name, one for a player name. parse_replay reads the same widths.
        if (max > 0xff) u16(static_cast<uint32_t>(n)); else u8(static_cast<uint32_t>(n));
        out.append(s, 0, n);
    }
};

// A cursor over bytes it does not own. Once ok is false it stays false and a failed number reads
// as 0, so a caller may read several fields and check ok once after them.
struct Reader {
    const unsigned char* p;
    size_t left;
    bool ok = true;
    uint32_t u8() {
        if (left < 1) {
            ok = false;
            return 0;
        }
        --left;
        return *p++;
    }
    uint32_t u16() {
        // The low byte is read in a statement of its own because C++ does not fix the order in
        // which the two sides of | are evaluated.
        const uint32_t lo = u8();
        return lo | u8() << 8;
    }
    uint32_t u32() {
        const uint32_t lo = u16();
        return lo | u16() << 16;
    }
    uint64_t u64() {
        const uint64_t lo = u32();
        return lo | static_cast<uint64_t>(u32()) << 32;
    }
    // False on a value over 32 bits or a number that runs off the end.
    bool varint(uint32_t& v) {
        v = 0;
        // Five bytes at most, at shifts 0, 7, 14, 21 and 28. A fifth byte that still asks for more
        // ends the loop with ok left true, which lets parse_replay tell a malformed number from a
        // file cut short.
        for (int shift = 0; shift < 35; shift += 7) {
            const uint32_t b = u8();
            if (!ok) return false;
            // At shift 28 only four bits are left of the 32, so bits 4 to 6 of the fifth byte must
            // be clear.
            if (shift == 28 && (b & 0x70) != 0) return false;
            v |= (b & 0x7f) << shift;
            if ((b & 0x80) == 0) return true;
        }
        return false;
    }
    bool text(std::string& s, size_t len) {
        if (left < len) return ok = false;
        s.assign(reinterpret_cast<const char*>(p), len);
        p += len;
        left -= len;
        return true;
    }
};

// Levels are cast straight to and from a byte, so reordering the enum would change the meaning of
// files already written. The level > 2 check in parse_replay rests on the same numbering.
static_assert(static_cast<int>(AiLevel::easy) == 0 && static_cast<int>(AiLevel::medium) == 1 &&
                  static_cast<int>(AiLevel::hard) == 2,
              "the file stores the skill levels as 0, 1 and 2");

// These limits also choose the width of the length fields in Writer::text: moving either one
// across 255 changes the file format.
constexpr size_t TRACK_NAME_MAX = 1024;
constexpr size_t PLAYER_NAME_MAX = 255;

// Flag bits of the header.
constexpr uint32_t RACE_FLYING = 1, RACE_NO_COUNTDOWN = 2, RACE_ARCADE = 4, RACE_SWAP_GRID = 8;
constexpr uint32_t CAR_SWAP = 1, CAR_COMPUTER = 2, CAR_HANDBRAKE_DOWN = 4;

// Returns false in every case, so a caller can set the message and leave in one statement.
bool bad(std::string& error, const char* why) {
    error = why;
    return false;
}

// The raster cell size the recorded race ran at, for the duration of a
// replay step: the start lanes and the bumping box are measured in raster
// pixels, and the screen showing the replay may use another size.
struct CellSizeScope {
    int saved;
    // The old size is saved before the new one is set, and the destructor puts it back on every
    // way out of the scope, early returns included.
    explicit CellSizeScope(int px) : saved(PIXELS_PER_CELL) { PIXELS_PER_CELL = px; }
    ~CellSizeScope() { PIXELS_PER_CELL = saved; }
    CellSizeScope(const CellSizeScope&) = delete;
    CellSizeScope& operator=(const CellSizeScope&) = delete;
};

}  // namespace

// Covers the size, cells, start and goal box, but not the file name, so a renamed track still
// matches. Changing the fields, their order or the constants makes find_replay_track refuse the
// replays saved before.
uint64_t track_content_hash(const Track& t) {
    uint64_t h = 1469598103934665603ull;
    // Takes the given number of low bytes, lowest first. Each is xored in before the
    // multiplication, so the same bytes in another order give another hash.
    auto mix = [&h](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) h = (h ^ ((v >> (8 * i)) & 0xff)) * 1099511628211ull;
    };
    mix(static_cast<uint32_t>(t.width), 4);
    mix(static_cast<uint32_t>(t.height), 4);
    for (char c : t.cells) mix(static_cast<unsigned char>(c), 1);
    mix(static_cast<uint32_t>(t.start_x), 4);
    mix(static_cast<uint32_t>(t.start_y), 4);
    uint64_t heading;
    // The heading is hashed by its bit pattern, without rounding: the smallest difference in the
    // double counts as another track.
    std::memcpy(&heading, &t.start_heading, 8);
    mix(heading, 8);
    for (int v : {t.goal_min_x, t.goal_min_y, t.goal_max_x, t.goal_max_y})
        mix(static_cast<uint32_t>(v), 4);
    return h;
}

// Uses only the low four bits, so two cars fit in one byte. Accelerating while steering left gives
// 1 + 4 = 5. swap_reversing is not among them; it travels as SwapOn and SwapOff events.
uint8_t replay_input_bits(const Input& in) {
    return static_cast<uint8_t>((in.accelerate ? 1 : 0) | (in.handbrake ? 2 : 0) |
                                (in.left ? 4 : 0) | (in.right ? 8 : 0));
}

// Ignores the upper four bits, so replay_tick can pass red's half without masking out blue's.
// swap_reversing is left for the caller to set.
Input replay_input_from_bits(uint8_t bits) {
    Input in;
    in.accelerate = (bits & 1) != 0;
    in.handbrake = (bits & 2) != 0;
    in.left = (bits & 4) != 0;
    in.right = (bits & 8) != 0;
    return in;
}

std::string replay_bytes(const Replay& r) {
    Writer w;
    // Only an estimate to save reallocations. An event takes exactly 6 bytes; a run takes 2 when
    // shorter than 128 ticks and 3 up to 16383.
    w.out.reserve(128 + r.events.size() * 6 + r.runs.size() * 3);
    w.out.append(REPLAY_MAGIC, sizeof REPLAY_MAGIC);
    w.u32(REPLAY_VERSION);
    const ReplayHeader& h = r.header;
    w.text(h.track_file, TRACK_NAME_MAX);
    w.u64(h.track_hash);
    // The mode byte repeats what the lap count says, and parse_replay rejects a file where the two
    // disagree.
    w.u8(h.race_laps > 0 ? 1 : 0);
    w.u8(static_cast<uint32_t>(h.race_laps));
    w.u8((h.flying_start ? RACE_FLYING : 0) | (h.no_countdown ? RACE_NO_COUNTDOWN : 0) |
         (h.arcade ? RACE_ARCADE : 0) | (h.swap_grid ? RACE_SWAP_GRID : 0));
    w.u16(static_cast<uint32_t>(h.substeps));
    w.u16(static_cast<uint32_t>(h.cell_px));
    w.u64(h.start_sim_ms);
    for (const ReplayCar& c : h.car) {
        w.u8((c.steering_swap ? CAR_SWAP : 0) | (c.computer ? CAR_COMPUTER : 0) |
             (c.handbrake_was_down ? CAR_HANDBRAKE_DOWN : 0));
        w.u8(static_cast<uint32_t>(c.level));
        w.u16(c.handbrake_hold);
        w.u16(c.stuck_ticks);
        for (uint8_t b : c.rgba) w.u8(b);
        w.text(c.name, PLAYER_NAME_MAX);
    }
    w.u32(r.ticks);
    w.u32(static_cast<uint32_t>(r.events.size()));
    for (const ReplayEvent& e : r.events) {
        w.u32(e.tick);
        w.u8(static_cast<uint32_t>(e.kind));
        w.u8(e.player);
    }
    // The runs come last because their number is not stored: the reader takes them until the bytes
    // end and compares their sum with the tick count.
    for (const ReplayRun& run : r.runs) {
        w.u8(run.inputs);
        w.varint(run.ticks);
    }
    return w.out;
}

// Everything is read into a local Replay and moved to out only at the end, so on failure out is an
// empty Replay and error says why.
bool parse_replay(const std::string& bytes, Replay& out, std::string& error) {
    out = Replay{};
    Reader in{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
    if (bytes.size() < sizeof REPLAY_MAGIC ||
        std::memcmp(bytes.data(), REPLAY_MAGIC, sizeof REPLAY_MAGIC) != 0)
        return bad(error, "not a replay file (wrong magic word)");
    in.p += sizeof REPLAY_MAGIC;
    in.left -= sizeof REPLAY_MAGIC;
    const uint32_t version = in.u32();
    if (!in.ok) return bad(error, "damaged header (file ends inside it)");
    // Checked before any further field is read, since the layout below holds for this version
    // only.
    if (version != REPLAY_VERSION) {
        error = "unknown replay version " + std::to_string(version) + " (this game reads " +
                std::to_string(REPLAY_VERSION) + ")";
        return false;
    }

    Replay r;
    ReplayHeader& h = r.header;
    const uint32_t name_len = in.u16();
    if (!in.ok || name_len > TRACK_NAME_MAX || !in.text(h.track_file, name_len))
        return bad(error, "damaged header (file ends inside it)");
    h.track_hash = in.u64();
    const uint32_t mode = in.u8();
    const uint32_t laps = in.u8();
    const uint32_t flags = in.u8();
    h.substeps = static_cast<int>(in.u16());
    h.cell_px = static_cast<int>(in.u16());
    h.start_sim_ms = in.u64();
    for (ReplayCar& c : h.car) {
        const uint32_t cf = in.u8();
        const uint32_t level = in.u8();
        c.handbrake_hold = static_cast<uint16_t>(in.u16());
        c.stuck_ticks = static_cast<uint16_t>(in.u16());
        for (uint8_t& b : c.rgba) b = static_cast<uint8_t>(in.u8());
        const uint32_t n = in.u8();
        // ok has to be tested before the name: after a failed read n is 0, and text would succeed
        // with an empty string.
        if (!in.ok || !in.text(c.name, n)) return bad(error, "damaged header (file ends inside it)");
        if ((cf & ~(CAR_SWAP | CAR_COMPUTER | CAR_HANDBRAKE_DOWN)) != 0 || level > 2)
            return bad(error, "damaged header (unknown car setting)");
        c.steering_swap = (cf & CAR_SWAP) != 0;
        c.computer = (cf & CAR_COMPUTER) != 0;
        c.handbrake_was_down = (cf & CAR_HANDBRAKE_DOWN) != 0;
        c.level = static_cast<AiLevel>(level);
    }
    r.ticks = in.u32();
    const uint32_t n_events = in.u32();
    if (!in.ok) return bad(error, "damaged header (file ends inside it)");
    // A race to laps needs mode 1 and 1 to 99 laps, the other mode needs 0 laps. Mode 1 with 0
    // laps, for example, compares false with true and is refused.
    if (mode > 1 || (mode == 0) != (laps == 0) || laps > 99)
        return bad(error, "damaged header (mode and laps disagree)");
    if ((flags & ~(RACE_FLYING | RACE_NO_COUNTDOWN | RACE_ARCADE | RACE_SWAP_GRID)) != 0)
        return bad(error, "damaged header (unknown race setting)");
    if (h.substeps < 1 || h.substeps > 1000 || h.cell_px < 1 || h.cell_px > 1024)
        return bad(error, "damaged header (physics steps or cell size out of range)");
    if (r.ticks > REPLAY_MAX_TICKS) return bad(error, "damaged header (impossibly long race)");
    h.race_laps = static_cast<int>(laps);
    h.flying_start = (flags & RACE_FLYING) != 0;
    h.no_countdown = (flags & RACE_NO_COUNTDOWN) != 0;
    h.arcade = (flags & RACE_ARCADE) != 0;
    h.swap_grid = (flags & RACE_SWAP_GRID) != 0;

    // Checked against the bytes there are before anything is allocated.
    if (n_events > in.left / 6) return bad(error, "damaged event list (file ends inside it)");
    // An event is 4 bytes of tick, one of kind and one of player, hence the 6 above. With that
    // many bytes known to be there, the loop needs no check of ok.
    r.events.resize(n_events);
    uint32_t last_tick = 0;
    for (ReplayEvent& e : r.events) {
        e.tick = in.u32();
        const uint32_t kind = in.u8();
        e.player = static_cast<uint8_t>(in.u8());
        // replay_tick stops at the first event that is not due yet, so the ticks must not go
        // backwards, though several may be equal. The player number indexes sim.players there. A
        // tick equal to r.ticks is valid: recorder_event gives it to an event after the last
        // input.
        if (kind < 1 || kind > 5 || e.player > 1 || e.tick < last_tick || e.tick > r.ticks)
            return bad(error, "damaged event list");
        e.kind = static_cast<ReplayEventKind>(kind);
        last_tick = e.tick;
    }

    // 64 bits wide, so adding a 32-bit run length cannot wrap round and slip past the comparison
    // with r.ticks.
    uint64_t total = 0;
    while (in.left > 0) {
        ReplayRun run;
        run.inputs = static_cast<uint8_t>(in.u8());
        if (!in.varint(run.ticks)) {
            if (!in.ok) break;  // cut inside the run: a short stream
            return bad(error, "damaged input stream");
        }
        // An empty run would still use up one tick in replay_tick and shift all the inputs after
        // it.
        if (run.ticks == 0) return bad(error, "damaged input stream");
        total += run.ticks;
        if (total > r.ticks) return bad(error, "input stream longer than its header says");
        r.runs.push_back(run);
    }
    // From here on the runs add up to exactly r.ticks, so replay_tick finds a run for every tick
    // it plays.
    if (total < r.ticks) {
        error = "input stream ends after " + std::to_string(total) + " of " +
                std::to_string(r.ticks) + " ticks";
        return false;
    }
    out = std::move(r);
    return true;
}

bool load_replay_file(const std::string& path, Replay& out, std::string& error) {
    out = Replay{};
    std::string bytes;
    if (!read_regular_file(path, bytes)) return bad(error, "cannot be read");
    if (bytes.size() > REPLAY_MAX_FILE_BYTES) return bad(error, "too large for a replay");
    return parse_replay(bytes, out, error);
}

bool save_replay_file(const std::string& path, const Replay& r) {
    return write_file_atomic(path, replay_bytes(r));
}

// On success path names the file loaded, or is empty for the built-in track. On failure path is
// empty, out is untouched and error holds the reason.
bool find_replay_track(const ReplayHeader& h, const std::array<std::string, 10>& slots,
                       Track& out, std::string& path, std::string& error) {
    namespace fs = std::filesystem;
    path.clear();
    const std::string& name = h.track_file;
    const std::string quoted = name.empty() ? "the built-in track" : "track \"" + name + "\"";
    Track t;
    if (name.empty()) {
        t = make_default_track();
    } else {
        // The name comes from a file that may have been sent by anyone: it
        // may only name a file in the tracks folder, never a path.
        if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
            name[0] == '.') {
            error = quoted + " is not a plain file name";
            return false;
        }
        // A slot may point to a file in any folder; only its last part is compared. With several
        // matches the last slot wins, and without one the tracks folder is tried.
        for (const std::string& slot : slots)
            if (!slot.empty() && fs::path(slot).filename().string() == name) path = slot;
        if (path.empty()) path = (fs::path("tracks") / name).string();
        // With an error code exists reports a failed lookup as false instead of throwing, so it
        // ends as a missing track.
        std::error_code ec;
        if (!fs::exists(path, ec)) {
            error = quoted + " is missing";
            path.clear();
            return false;
        }
        if (!load_track(path, t)) {
            error = quoted + " does not load";
            path.clear();
            return false;
        }
    }
    // The inputs repeat the race only on the same ground, so a track with the right name but other
    // content is refused. The built-in track is checked too.
    if (track_content_hash(t) != h.track_hash) {
        error = quoted + " differs from the one the replay was recorded on";
        path.clear();
        return false;
    }
    out = std::move(t);
    return true;
}

// ---- Recording ----

void recorder_begin(ReplayRecorder& rec, const ReplayHeader& header) {
    rec = ReplayRecorder{};
    rec.replay.header = header;
    rec.active = true;
    // The header holds the setting at the start; recorder_tick then stores an event only when a
    // car's setting differs from this.
    for (int i = 0; i < 2; ++i) rec.swap[i] = header.car[i].steering_swap;
}

// The event is stamped with the number of ticks recorded so far, which is the index of the next
// input. replay_tick therefore applies it just before that input.
void recorder_event(ReplayRecorder& rec, ReplayEventKind kind, int player) {
    if (!rec.active) return;
    rec.replay.events.push_back(
        ReplayEvent{rec.replay.ticks, kind, static_cast<uint8_t>(player == 1 ? 1 : 0)});
    if (kind == ReplayEventKind::GameOver && !rec.game_over_seen) {
        rec.game_over_seen = true;
        rec.game_over_tick = rec.replay.ticks;
    }
}

void recorder_tick(ReplayRecorder& rec, const Input& red, const Input& blue) {
    if (!rec.active) return;
    Replay& r = rec.replay;
    // Past either limit the tick count stands still. game_over_tick was copied from the same
    // counter, so the unsigned subtraction cannot go below zero.
    if (r.ticks >= REPLAY_MAX_TICKS ||
        (rec.game_over_seen && r.ticks - rec.game_over_tick >= REPLAY_TAIL_TICKS))
        return;
    const Input* both[2] = {&red, &blue};
    // Has to run before the tick is counted, so that the event carries the tick whose input
    // already uses the new setting.
    for (int i = 0; i < 2; ++i) {
        if (both[i]->swap_reversing == rec.swap[i]) continue;
        rec.swap[i] = both[i]->swap_reversing;
        recorder_event(rec, rec.swap[i] ? ReplayEventKind::SwapOn : ReplayEventKind::SwapOff, i);
    }
    // Red takes the low four bits and blue the high four: red accelerating (1) and blue
    // accelerating to the right (9) give 0x91.
    const uint8_t bits =
        static_cast<uint8_t>(replay_input_bits(red) | replay_input_bits(blue) << 4);
    // Unchanged inputs only lengthen the last run: 200 ticks of the same keys take three bytes in
    // the file, one for the inputs and two for the length.
    if (!r.runs.empty() && r.runs.back().inputs == bits)
        ++r.runs.back().ticks;
    else
        r.runs.push_back(ReplayRun{bits, 1});
    ++r.ticks;
}

// ---- Playing ----

void replay_start(const Replay& r, ReplayCursor& cur, Simulation& sim, Countdown& countdown,
                  const Track& track, uint64_t& sim_ms) {
    const ReplayHeader& h = r.header;
    const CellSizeScope cells(h.cell_px);
    cur = ReplayCursor{};
    for (int i = 0; i < 2; ++i) cur.swap[i] = h.car[i].steering_swap;
    // All its members are empty, and an empty member is skipped, so the restart makes no sound.
    const RaceSound silent;
    sim.swap_grid = h.swap_grid;
    sim.restart(false, true, track, silent, 0, {}, {}, {}, h.flying_start, h.no_countdown,
                h.race_laps);
    // Done after the restart so that the recorded starting state replaces what it left in the
    // players.
    for (int i = 0; i < 2; ++i) {
        Player& p = sim.players[i];
        const ReplayCar& c = h.car[i];
        p.name = c.name;
        p.handbrake_was_down = c.handbrake_was_down;
        p.handbrake_hold = c.handbrake_hold;
        p.stuck_ticks = c.stuck_ticks;
        p.lap_start_ms = p.race_start_ms = static_cast<double>(h.start_sim_ms);
        p.finish_time_ms = 0;
        // A replay starts without personal bests, so its "best" laps are
        // those of the race itself.
        p.view.best_lap_ms = 0;
        p.view.overlay_until_ms = 0;
        p.best_trace.clear();
        p.best_trace_lap_ms = 0;
    }
    countdown.step = 0;
    countdown.active = !h.no_countdown;
    sim.game_over = false;
    sim.game_over_ms = 0;
    sim_ms = h.start_sim_ms;
}

// Gives 0 both for a start at tick 0 and for a replay that has no Go event.
uint32_t replay_go_tick(const Replay& r) {
    for (const ReplayEvent& e : r.events)
        if (e.kind == ReplayEventKind::Go) return e.tick;
    return 0;
}

// Plays one tick in a fixed order: events due, inputs, then the race rules. What it returns lists
// only the changes this tick made, and is empty once the replay has finished.
ReplayTickEvents replay_tick(const Replay& r, ReplayCursor& cur, TickContext& ctx,
                             Countdown& countdown, uint32_t now_ms) {
    ReplayTickEvents done;
    if (replay_finished(r, cur)) return done;
    const ReplayHeader& h = r.header;
    const CellSizeScope cells(h.cell_px);
    Simulation& sim = *ctx.sim;
    // Two clocks are in use: lap and race times follow the simulation's own, while now_ms is the
    // caller's and marks view times such as finish_ms.
    const double sim_now = static_cast<double>(ctx.sim_ms);
    for (; cur.event < r.events.size() && r.events[cur.event].tick <= cur.tick; ++cur.event) {
        const ReplayEvent& e = r.events[cur.event];
        Player& p = sim.players[e.player];
        switch (e.kind) {
        case ReplayEventKind::Go:
            countdown.active = false;
            countdown.step = 4;
            for (Player& q : sim.players) {
                // The clocks set by replay_start count from before the countdown; the race is
                // timed from here, and the trace gathered so far is dropped.
                q.lap_start_ms = q.race_start_ms = sim_now;
                q.recording.clear();
            }
            done.go = true;
            break;
        case ReplayEventKind::OutOfTime:
            if (p.view.finish_ms == 0) {
                // A finish_ms of 0 means still racing, so a finish at time 0 is stored as 1.
                p.view.finish_ms = now_ms != 0 ? now_ms : 1;
                p.finish_time_ms = sim_now;
                p.view.skids.clear();
                done.out_of_time[e.player] = true;
            }
            break;
        case ReplayEventKind::GameOver:
            if (!sim.game_over) {
                sim.beginGameOver(now_ms, sim_now);
                done.game_over = true;
            }
            break;
        case ReplayEventKind::SwapOn:
        case ReplayEventKind::SwapOff:
            cur.swap[e.player] = e.kind == ReplayEventKind::SwapOn;
            break;
        }
    }

    const ReplayRun& run = r.runs[cur.run];
    for (int i = 0; i < 2; ++i) {
        // Shifts by 0 for red and by 4 for blue: 0x91 gives 1 and 9.
        Input in = replay_input_from_bits(static_cast<uint8_t>(run.inputs >> (4 * i)));
        in.swap_reversing = cur.swap[i];
        sim.players[i].input = in;
    }
    // A run of 3 ticks is used at counts 1, 2 and 3; the third moves the cursor on to the next
    // run.
    if (++cur.run_used >= run.ticks) {
        ++cur.run;
        cur.run_used = 0;
    }
    ++cur.tick;

    ctx.countdown = &countdown;
    // The controls are the file's: no computer driver, nothing recorded.
    ctx.computer[0] = ctx.computer[1] = false;
    // A recorder left in the context would otherwise record the replay as a new race.
    ctx.recorder = nullptr;
    ctx.arcade = h.arcade;
    ctx.substeps = h.substeps;
    // A replay writes no records and no ghost files.
    ctx.current_slot = 0;
    run_race_tick(ctx, sim.players[0], sim.players[1], now_ms);
    return done;
}

// ---- Without a window ----

void headless_start(HeadlessReplay& hr, const Replay& r, const Track& track) {
    // Only pointers are kept, so the replay and the track must outlive hr. The context points at
    // hr's own simulation and sound.
    hr.replay = &r;
    hr.track = &track;
    for (int i = 0; i < 2; ++i) hr.sim.players[i].number = i + 1;
    // Must come before replay_start, which writes the starting time into ctx.sim_ms.
    hr.ctx = TickContext{};
    hr.ctx.track = &track;
    hr.ctx.sound = &hr.sound;
    hr.ctx.sim = &hr.sim;
    hr.ctx.log_events = false;
    replay_start(r, hr.cursor, hr.sim, hr.countdown, track, hr.ctx.sim_ms);
}

// Leaves the simulation as it stands after the given number of ticks, or at the end of the replay
// if that comes first. Does nothing before headless_start.
void headless_seek(HeadlessReplay& hr, uint32_t tick) {
    if (!hr.replay) return;
    // The simulation only runs forwards: going from tick 500 to 300 starts again and plays 300
    // ticks.
    if (tick < hr.cursor.tick) headless_start(hr, *hr.replay, *hr.track);
    // The simulation clock also serves as now_ms, so the result does not depend on when or how
    // fast the seek runs.
    while (hr.cursor.tick < tick && !replay_finished(*hr.replay, hr.cursor))
        replay_tick(*hr.replay, hr.cursor, hr.ctx, hr.countdown,
                    static_cast<uint32_t>(hr.ctx.sim_ms));
}
