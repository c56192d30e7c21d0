// Per-user files: the preferences folder, the best-lap records and safe writes.
#pragma once

#include <cstdio>
#include <limits>
#include <map>
#include <string>

// The per-user preferences folder followed directly by `name`.
std::string pref_path(const char* name);

// Replaces the file at `path` with `data` through a temporary file in the
// same folder renamed over it, so a crash or a full disk never leaves the
// old file truncated. False (and the old file untouched) when writing fails.
// The temporary is "<path>.tmp<pid>.<random hex>", created exclusively and
// never through a symlink; the new file keeps the old one's permission bits.
bool write_file_atomic(const std::string& path, const std::string& data);

// Removes the temporaries that write_file_atomic left in `folder` (ending in
// a separator, or empty for the working directory) when their writer was
// killed: those whose process no longer runs. Call at start-up, before this
// process writes anything, so a temporary bearing our own pid is a leftover
// of an earlier process. Returns how many were removed.
int remove_stale_temporaries(const std::string& folder);

// Makes writes past a file-size limit (ulimit -f) fail with EFBIG instead of
// killing the process, so a save that does not fit is reported like a full
// disk and the old file stays.
void ignore_file_size_signal();

// Opens `path` for reading only when it is a regular file or a symlink to
// one: a FIFO would block the game for good, and a device or a folder is no
// data of ours. Such a file counts as missing and a line naming it goes to
// standard error; a missing file prints nothing. -1 / null when not opened.
int open_regular_fd(const std::string& path);
std::FILE* open_regular_file(const std::string& path);
// The whole of a regular file; false when it is missing, not regular or
// cannot be read.
bool read_regular_file(const std::string& path, std::string& out);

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
