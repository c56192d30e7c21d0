// Per-user files: the preferences folder, the best-lap records and safe writes.
#pragma once

#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <string>

// The per-user preferences folder followed directly by `name`.
std::string pref_path(const char* name);

// Replaces the file at `path` with `data` through a temporary file in the
// same folder renamed over it, so a crash or a full disk never leaves the
// old file truncated. False (and the old file untouched) when writing fails,
// with errno saying why. The temporary is "<path>.tmp<pid>.<random hex>",
// created exclusively and never through a symlink; the new file keeps the
// old one's permission bits. The first write of this process into a folder
// first removes that folder's stale temporaries (remove_stale_temporaries),
// so every folder the game writes is cleaned, wherever it lies.
bool write_file_atomic(const std::string& path, const std::string& data);

// Removes the temporaries that write_file_atomic left in `folder` (ending in
// a separator, or empty for the working directory) when their writer was
// killed: those whose process no longer runs. Call before this process
// writes anything there, so a temporary bearing our own pid is a leftover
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

// The records file is shared by every copy of the game on one preferences
// folder: each rewrite reads, changes and replaces it while holding an
// exclusive advisory lock (flock) on "best_lap_times.txt.lock" beside it,
// and readers take that lock shared. A record that cannot get the lock
// within RECORDS_LOCK_WAIT_MS stays in memory (readers of this process see
// it) and is written with the next record, or by flush_pending_records.
constexpr int RECORDS_LOCK_WAIT_MS = 3000;

bool load_best_lap_table(BestLapTable& table);
// Replaces the whole file with `table`, at once, under the lock.
bool save_best_lap_table(const BestLapTable& table);
// 0 no record, 1 personal best, 2 best of all players on that slot. On a
// record the file is rewritten (off the frame when background writes are
// on), merged under the lock with what other copies of the game wrote.
// write_trace, when given, saves the lap's ghost first, in the same queue:
// the record is written only after it, and without a trace name when it
// returns false, so the record never names a ghost of another lap.
int record_best_lap(const std::string& player, int slot, double seconds,
                    const std::string& trace_file,
                    std::function<bool()> write_trace = {});
std::string best_lap_trace(const std::string& player, int slot);
bool load_best_laps(std::map<int, BestLap>& out);
// Writes the records kept in memory because the file was locked. True when
// none is left unwritten.
bool flush_pending_records();

// Records are kept by slot, yet a slot's track can change between versions
// of the game. "best_lap_tracks.txt" beside the records file remembers the
// track each slot's records were set on. For every slot in `track_names`
// (slot -> track name, as track_name_from_path gives it) whose remembered
// track differs, that slot's records are moved into
// "best_lap_times.<old track>.txt" (kept, never deleted; same format) with
// a line on standard output. A slot seen for the first time adopts its
// track. Returns how many slots had their records set aside.
int settle_record_tracks(const std::map<int, std::string>& track_names);
