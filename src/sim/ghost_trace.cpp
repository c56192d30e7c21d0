// Ghost trace files: a lap's car states written and read back, the file
// name made from a player's name, and the ghost state to draw at a time.
#include "simulation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/stat.h>

#include "file_writer.h"
#include "track.h"
#include "util.h"

namespace {

constexpr size_t TRACE_HEADER = 8;
constexpr size_t TRACE_RECORD = 56;
constexpr uint32_t TRACE_MAX_FPT = 1000;
constexpr uint32_t TRACE_MAX_RECORDS = 10000000;

void put_u32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void put_f64(std::string& s, double d) {
    uint64_t v;
    std::memcpy(&v, &d, 8);
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint32_t get_u32(const unsigned char* b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

double get_f64(const unsigned char* b) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}

}  // namespace

namespace {

std::string ghost_trace_bytes(const std::vector<CarState>& trace, uint32_t steps_per_tick) {
    std::string bytes;
    bytes.reserve(TRACE_HEADER + TRACE_RECORD * trace.size());
    put_u32(bytes, steps_per_tick == 0 ? 1 : steps_per_tick);
    put_u32(bytes, static_cast<uint32_t>(trace.size()));
    for (const CarState& c : trace) {
        put_f64(bytes, c.x);
        put_f64(bytes, c.y);
        put_f64(bytes, c.speed);
        put_f64(bytes, c.heading);
        put_f64(bytes, c.vel_dir);
        put_f64(bytes, c.power);
        bytes.push_back(c.drifting ? 1 : 0);
        bytes.push_back(c.in_wall ? 1 : 0);
        bytes.append(6, '\0');
    }
    return bytes;
}

}  // namespace

bool save_ghost_trace(const std::string& path, const std::vector<CarState>& trace,
                      uint32_t steps_per_tick) {
    // A longer trace would be written with a count the reader refuses.
    if (trace.size() > TRACE_MAX_RECORDS) return false;
    return write_file_atomic(path, ghost_trace_bytes(trace, steps_per_tick));
}

bool save_ghost_trace_soon(const std::string& path, std::vector<CarState> trace,
                           uint32_t steps_per_tick, std::function<void(bool)> done) {
    if (trace.size() > TRACE_MAX_RECORDS) {
        if (done) done(false);
        return false;
    }
    return write_file_soon(
        path,
        [trace = std::move(trace), steps_per_tick] {
            return ghost_trace_bytes(trace, steps_per_tick);
        },
        std::move(done));
}

bool load_ghost_trace(const std::string& path, std::vector<CarState>& out,
                      uint32_t* steps_per_tick) {
    out.clear();
    finish_file_writes(path);  // a ghost still being saved is read whole
    if (steps_per_tick) *steps_per_tick = 1;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(open_regular_file(path), std::fclose);
    if (!f) return false;
    unsigned char header[TRACE_HEADER];
    if (std::fread(header, 1, TRACE_HEADER, f.get()) != TRACE_HEADER) return false;
    const uint32_t fpt = get_u32(header);
    const uint32_t n = get_u32(header + 4);
    if (fpt < 1 || fpt > TRACE_MAX_FPT || n >= TRACE_MAX_RECORDS + 1) return false;
    // The count is checked against what the file really holds before the
    // trace is allocated, so a damaged header cannot ask for 560 MB.
    struct stat st {};
    if (fstat(fileno(f.get()), &st) != 0 ||
        static_cast<uint64_t>(st.st_size) < TRACE_HEADER + uint64_t(TRACE_RECORD) * n)
        return false;
    out.resize(n);
    unsigned char buf[TRACE_RECORD * 256];
    for (uint32_t done = 0; done < n;) {
        const uint32_t chunk = std::min<uint32_t>(256, n - done);
        if (std::fread(buf, TRACE_RECORD, chunk, f.get()) != chunk) {
            out.clear();
            return false;
        }
        for (uint32_t r = 0; r < chunk; ++r) {
            const unsigned char* b = buf + TRACE_RECORD * r;
            CarState& c = out[done + r];
            c.x = get_f64(b);
            c.y = get_f64(b + 8);
            c.speed = get_f64(b + 16);
            c.heading = get_f64(b + 24);
            c.vel_dir = get_f64(b + 32);
            c.power = get_f64(b + 40);
            c.drifting = b[48] != 0;
            c.in_wall = b[49] != 0;
            // Our writer only ever stores finite numbers; a NaN or an
            // infinity means the file is damaged, and drawing such a
            // ghost could bring the renderer down.
            if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.speed) ||
                !std::isfinite(c.heading) || !std::isfinite(c.vel_dir) ||
                !std::isfinite(c.power)) {
                out.clear();
                return false;
            }
        }
        done += chunk;
    }
    if (steps_per_tick) *steps_per_tick = fpt;
    return true;
}

bool load_ghost_trace(const std::string& path, std::vector<CarState>& out,
                      uint32_t* steps_per_tick, const Track& track) {
    if (!load_ghost_trace(path, out, steps_per_tick)) return false;
    // A car never leaves the grid; a position far outside it is a damaged
    // or crafted file, and drawing it would hand the renderer coordinates
    // it cannot handle.
    const double m = TRACE_GRID_MARGIN;
    for (const CarState& c : out) {
        if (c.x < -m || c.y < -m || c.x > track.width + m || c.y > track.height + m) {
            std::fprintf(stderr, "%s: ghost positions lie outside the track, ignored\n",
                         path.c_str());
            out.clear();
            if (steps_per_tick) *steps_per_tick = 1;
            return false;
        }
    }
    return true;
}

std::string sanitize_filename(const std::string& s) {
    if (s.empty()) return "_";
    std::string r = s;
    for (char& ch : r) {
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-';
        if (!keep) ch = '_';
    }
    return r;
}

bool pick_ghost(const Player& p, double now_ms, double tick_ms, double alpha, CarState* out) {
    return pick_trace(p.best_trace, p.best_trace_fpt, p, now_ms, tick_ms, alpha, out);
}

bool pick_trace(const std::vector<CarState>& t, uint32_t steps_per_tick, const Player& p,
                double now_ms, double tick_ms, double alpha, CarState* out) {
    if (t.empty() || p.flying_wait || !(tick_ms > 0)) return false;
    const double k = ((now_ms - p.lap_start_ms) / tick_ms - 1 + alpha) * steps_per_tick;
    if (!(k >= 0) || k >= static_cast<double>(t.size())) return false;
    const size_t i = static_cast<size_t>(k);
    if (!out) return true;
    if (i + 1 == t.size()) {
        *out = t[i];
        return true;
    }
    const double f = k - static_cast<double>(i);
    const CarState& a = t[i];
    const CarState& b = t[i + 1];
    out->x = a.x + (b.x - a.x) * f;
    out->y = a.y + (b.y - a.y) * f;
    out->heading = a.heading + wrap_angle(b.heading - a.heading) * f;
    return true;
}
