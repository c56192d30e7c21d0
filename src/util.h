// Per-user files: the preferences folder, the best-lap records and safe writes.
#pragma once

#include <limits>
#include <map>
#include <string>

// The per-user preferences folder followed directly by `name`.
std::string pref_path(const char* name);

// Replaces the file at `path` with `data` through a temporary file in the
// same folder renamed over it, so a crash or a full disk never leaves the
// old file truncated. False (and the old file untouched) when writing fails.
bool write_file_atomic(const std::string& path, const std::string& data);

// A trace file name as our own code forms it: letters, digits, '-', '_' and
// '.', not starting with a dot. Names read from disk must pass this before
// they are opened.
bool is_safe_trace_name(const std::string& name);

struct BestEntry {
    double seconds = 0;      // lap time
    std::string trace_file;  // bare ghost file name, empty when none
};

using BestLapTable = std::map<std::string, std::map<int, BestEntry>>;

struct BestLap {
    std::string player;
    double seconds = std::numeric_limits<double>::infinity();
};

bool load_best_lap_table(BestLapTable& table);
bool save_best_lap_table(const BestLapTable& table);
// 0 no record, 1 personal best, 2 best of all players on that slot.
int record_best_lap(const std::string& player, int slot, double seconds,
                    const std::string& trace_file);
std::string best_lap_trace(const std::string& player, int slot);
bool load_best_laps(std::map<int, BestLap>& out);
