// Per-user files: the preferences folder, the best-lap records file and the
// safe rewrite that every per-user file goes through.
#include "util.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <process.h>
#define brumbel_getpid _getpid
#else
#include <unistd.h>
#define brumbel_getpid getpid
#endif

namespace {

const char* const BEST_LAP_FILE = "best_lap_times.txt";

// What the reader can hold: the header scan stops at ']' and at 127 bytes,
// and a line break would end the header line early.
constexpr size_t MAX_PLAYER_NAME = 127;
constexpr size_t MAX_TRACE_NAME = 159;

// The file is text; on Windows text files end their lines with CR LF.
#ifdef _WIN32
const char* const LINE_END = "\r\n";
#else
const char* const LINE_END = "\n";
#endif

bool player_name_fits(const std::string& name) {
    if (name.size() > MAX_PLAYER_NAME) return false;
    for (char c : name)
        if (c == ']' || c == '\n' || c == '\r') return false;
    return true;
}

std::string format_best_lap_table(const BestLapTable& table) {
    std::string out;
    bool first = true;
    for (const auto& [player, slots] : table) {
        if (slots.empty()) continue;  // a player exists only through an entry
        if (!first) out += LINE_END;
        first = false;
        out += '[';
        out += player;
        out += ']';
        out += LINE_END;
        for (const auto& [slot, entry] : slots) {
            char buf[400];  // any double fits; lap times keep the line short
            std::snprintf(buf, sizeof buf, "%d: %.3f", slot, entry.seconds);
            out += buf;
            if (!entry.trace_file.empty()) {
                out += ' ';
                out += entry.trace_file;
            }
            out += LINE_END;
        }
    }
    return out;
}

}  // namespace

std::string pref_path(const char* name) {
    // Settled once; a function-local static is initialised exactly once even
    // when two threads arrive together. An empty folder means per-user files
    // fall back to the working directory.
    static const std::string folder = [] {
        std::string dir;
        if (char* p = SDL_GetPrefPath("", "Brumbel")) {
            dir = p;
            SDL_free(p);
        }
        return dir;
    }();
    return folder + (name ? name : "");
}

bool write_file_atomic(const std::string& path, const std::string& data) {
    // The temporary sits beside the target so the rename stays on one
    // filesystem; pid and counter keep concurrent writers apart.
    static std::atomic<unsigned> counter{0};
    const std::string tmp = path + ".tmp" + std::to_string(brumbel_getpid()) + "." +
                            std::to_string(counter.fetch_add(1));
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) std::remove(tmp.c_str());
    return ok;
}

bool is_safe_trace_name(const std::string& name) {
    if (name.empty() || name.size() > MAX_TRACE_NAME || name[0] == '.') return false;
    for (unsigned char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

bool load_best_lap_table(BestLapTable& table) {
    table.clear();
    std::FILE* f = std::fopen(pref_path(BEST_LAP_FILE).c_str(), "r");
    if (!f) return false;
    std::string section;
    char line[256];  // a longer line arrives in pieces, each read as a line
    while (std::fgets(line, sizeof line, f)) {
        char name[128];
        if (std::sscanf(line, " [%127[^]]]", name) == 1) {
            section = name;
            continue;
        }
        int slot = 0;
        double seconds = 0;
        char trace[160];
        const int n = std::sscanf(line, "%d: %lf %159s", &slot, &seconds, trace);
        if (section.empty() || n < 2) continue;
        BestEntry& e = table[section][slot];
        e.seconds = seconds;
        e.trace_file = n == 3 ? trace : "";
    }
    std::fclose(f);
    return true;
}

bool save_best_lap_table(const BestLapTable& table) {
    if (!write_file_atomic(pref_path(BEST_LAP_FILE), format_best_lap_table(table))) {
        std::fprintf(stderr, "could not write best_lap_times.txt\n");
        return false;
    }
    return true;
}

int record_best_lap(const std::string& player, int slot, double seconds,
                    const std::string& trace_file) {
    if (player.empty() || slot < 1) return 0;
    // A name the file cannot hold would be stored under another name, or
    // would break the line structure of the whole file.
    if (!player_name_fits(player)) return 0;

    BestLapTable table;
    load_best_lap_table(table);  // a missing file is an empty table

    auto own = table.find(player);
    if (own != table.end()) {
        auto it = own->second.find(slot);
        if (it != own->second.end() && seconds >= it->second.seconds) return 0;
    }

    int kind = 2;
    for (const auto& [name, slots] : table) {
        if (name == player) continue;
        auto it = slots.find(slot);
        if (it != slots.end() && it->second.seconds <= seconds) {
            kind = 1;
            break;
        }
    }

    // A trace name with white space or a path in it would not read back as
    // written; the lap still counts, it just keeps no ghost file name.
    BestEntry& e = table[player][slot];
    e.seconds = seconds;
    e.trace_file = is_safe_trace_name(trace_file) ? trace_file : "";

    save_best_lap_table(table);  // a failure has printed its message
    return kind;
}

std::string best_lap_trace(const std::string& player, int slot) {
    BestLapTable table;
    if (!load_best_lap_table(table)) return "";
    auto own = table.find(player);
    if (own == table.end()) return "";
    auto it = own->second.find(slot);
    if (it == own->second.end()) return "";
    // The file is outside input: only a bare name of ours may be opened.
    return is_safe_trace_name(it->second.trace_file) ? it->second.trace_file : "";
}

bool load_best_laps(std::map<int, BestLap>& out) {
    out.clear();
    BestLapTable table;
    const bool ok = load_best_lap_table(table);
    for (const auto& [name, slots] : table) {
        for (const auto& [slot, entry] : slots) {
            auto it = out.find(slot);
            if (it == out.end() || it->second.seconds > entry.seconds)
                out[slot] = BestLap{name, entry.seconds};
        }
    }
    return ok;
}
