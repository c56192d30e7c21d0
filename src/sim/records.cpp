// The best-lap records file: reading and writing it, the rule that makes a
// lap a record, the lock that several copies of the game share it under,
// and the records of a slot whose track changed.
#include "util.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "file_writer.h"

namespace {

const char* const BEST_LAP_FILE = "best_lap_times.txt";
const char* const LOCK_FILE = "best_lap_times.txt.lock";
const char* const TRACKS_FILE = "best_lap_tracks.txt";

// What the reader can hold: the header scan stops at ']' and at 127 bytes,
// and a line break would end the header line early.
constexpr size_t MAX_PLAYER_NAME = 127;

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

// Reads a file in the records format; false when it cannot be opened.
bool read_table_file(const std::string& path, BestLapTable& table) {
    table.clear();
    std::FILE* f = open_regular_file(path);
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

// Sets the entry unless the table already holds one at least as fast: what
// another copy of the game stored meanwhile may be the better lap.
void merge_entry(BestLapTable& table, const std::string& player, int slot, const BestEntry& e) {
    auto& slots = table[player];
    auto it = slots.find(slot);
    if (it == slots.end() || e.seconds < it->second.seconds) slots[slot] = e;
}

// The advisory lock on the lock file beside the records file, held for the
// life of the object. flock locks belong to the open file, so two copies of
// the game (or two opens in one process) exclude each other; the kernel
// drops the lock of a killed process.
class RecordsLock {
public:
    RecordsLock(int operation, int wait_ms) {
        fd_ = ::open(pref_path(LOCK_FILE).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            // A folder we cannot create files in: there is nothing to
            // protect, the rewrite will fail and say why.
            unavailable_ = true;
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        for (;;) {
            if (::flock(fd_, operation | LOCK_NB) == 0) {
                held_ = true;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) {
                unavailable_ = true;  // a filesystem without locks
                return;
            }
            if (std::chrono::steady_clock::now() >= deadline) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~RecordsLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    RecordsLock(const RecordsLock&) = delete;
    RecordsLock& operator=(const RecordsLock&) = delete;

    // False only when another process holds the lock past the wait.
    bool ok() const { return held_ || unavailable_; }

private:
    int fd_ = -1;
    bool held_ = false;
    bool unavailable_ = false;
};

// How long a reader waits for a rewrite by another copy of the game (which
// holds the lock for a few milliseconds). The file is always whole (rewrites
// rename a new file over it), so a reader that waited this long reads it
// without the lock rather than stall the race at the end of a lap.
constexpr int READ_LOCK_WAIT_MS = 100;

// Records decided but not yet in the file: queued for the writer, waiting
// for their ghost, or kept because the file stayed locked. Readers of this
// process see them, so the game never forgets a record it announced.
struct PendingRecord {
    unsigned long id = 0;
    std::string player;
    int slot = 0;
    BestEntry entry;
    bool ready = false;  // its ghost (if any) is written: the record may follow
};

std::mutex pending_m;
std::vector<PendingRecord> pending;
unsigned long next_pending_id = 1;

std::vector<PendingRecord> pending_records() {
    std::lock_guard<std::mutex> lock(pending_m);
    return pending;
}

void print_write_error(int err) {
    std::fprintf(stderr, "could not write best_lap_times.txt: %s\n", std::strerror(err));
}

}  // namespace

bool load_best_lap_table(BestLapTable& table) {
    // Records not yet written count as read: the file is only behind. They
    // are taken before the file is read: the writer takes a record out of
    // the queue only once it is in the file, so each one is seen either
    // here or in the file, never in neither.
    const std::vector<PendingRecord> queued = pending_records();
    bool ok;
    {
        RecordsLock lock(LOCK_SH, READ_LOCK_WAIT_MS);
        ok = read_table_file(pref_path(BEST_LAP_FILE), table);
    }
    for (const PendingRecord& r : queued) merge_entry(table, r.player, r.slot, r.entry);
    return !queued.empty() || ok;
}

bool save_best_lap_table(const BestLapTable& table) {
    RecordsLock lock(LOCK_EX, RECORDS_LOCK_WAIT_MS);
    if (!lock.ok()) {
        std::fprintf(stderr, "could not write best_lap_times.txt: another copy of the game "
                             "kept it locked\n");
        return false;
    }
    if (write_file_atomic(pref_path(BEST_LAP_FILE), format_best_lap_table(table))) return true;
    print_write_error(errno);
    return false;
}

bool flush_pending_records() {
    std::vector<PendingRecord> batch;
    {
        std::lock_guard<std::mutex> guard(pending_m);
        for (const PendingRecord& r : pending)
            if (r.ready) batch.push_back(r);
    }
    if (batch.empty()) {
        std::lock_guard<std::mutex> guard(pending_m);
        return pending.empty();
    }
    bool written = false;
    {
        RecordsLock lock(LOCK_EX, RECORDS_LOCK_WAIT_MS);
        if (!lock.ok()) {
            std::fprintf(stderr, "best_lap_times.txt is locked by another copy of the game: "
                                 "the record is kept and written with the next one\n");
            post_player_notice("Record kept: records file busy");
            return false;
        }
        // Read afresh under the lock: what another copy wrote since this
        // game decided its record is kept.
        BestLapTable table;
        read_table_file(pref_path(BEST_LAP_FILE), table);
        for (const PendingRecord& r : batch) merge_entry(table, r.player, r.slot, r.entry);
        written = write_file_atomic(pref_path(BEST_LAP_FILE), format_best_lap_table(table));
        if (!written) print_write_error(errno);
    }
    // Written or failed for good (a full disk, a read-only folder), the
    // batch is settled; only a lock that could not be had keeps it.
    std::lock_guard<std::mutex> guard(pending_m);
    for (const PendingRecord& r : batch) {
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (it->id == r.id) {
                pending.erase(it);
                break;
            }
        }
    }
    return written && pending.empty();
}

int record_best_lap(const std::string& player, int slot, double seconds,
                    const std::string& trace_file, std::function<bool()> write_trace) {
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
    PendingRecord r;
    r.player = player;
    r.slot = slot;
    r.entry.seconds = seconds;
    r.entry.trace_file = is_safe_trace_name(trace_file) ? trace_file : "";
    r.ready = !write_trace;
    {
        std::lock_guard<std::mutex> guard(pending_m);
        r.id = next_pending_id++;
        pending.push_back(r);
    }
    if (write_trace) {
        const unsigned long id = r.id;
        run_file_job({pref_path(trace_file.c_str())}, [id, write_trace = std::move(write_trace)] {
            bool saved = false;
            try {
                saved = write_trace();
            } catch (const std::bad_alloc&) {
            }
            std::lock_guard<std::mutex> guard(pending_m);
            for (PendingRecord& p : pending) {
                if (p.id != id) continue;
                // The trace file still holds the earlier lap, or nothing:
                // the record must not point at it.
                if (!saved) p.entry.trace_file.clear();
                p.ready = true;
            }
        });
    }
    run_file_job({pref_path(BEST_LAP_FILE)}, [] { flush_pending_records(); });
    return kind;
}

std::string best_lap_trace(const std::string& player, int slot) {
    BestLapTable table;
    load_best_lap_table(table);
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

// ---------------------------------------------------------------------------
// Records of a slot whose track changed

namespace {

// slot -> track name, one "slot name" line each.
std::map<int, std::string> read_slot_tracks() {
    std::map<int, std::string> out;
    std::string text;
    if (!read_regular_file(pref_path(TRACKS_FILE), text)) return out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t space = line.find(' ');
        if (space != 1 || line[0] < '1' || line[0] > '9' || space + 1 >= line.size()) continue;
        out[line[0] - '0'] = line.substr(space + 1);
    }
    return out;
}

std::string format_slot_tracks(const std::map<int, std::string>& tracks) {
    std::string out;
    for (const auto& [slot, name] : tracks) out += std::to_string(slot) + " " + name + LINE_END;
    return out;
}

// A track name as a part of a file name: letters, digits and '-' stay.
std::string file_name_part(const std::string& name) {
    std::string r = name.empty() ? "_" : name;
    for (char& ch : r) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-'))
            ch = '_';
    }
    return r;
}

bool track_name_storable(const std::string& name) {
    if (name.empty() || name.size() > 200) return false;
    for (char c : name)
        if (c == '\n' || c == '\r') return false;
    return true;
}

}  // namespace

int settle_record_tracks(const std::map<int, std::string>& track_names) {
    RecordsLock lock(LOCK_EX, RECORDS_LOCK_WAIT_MS);
    if (!lock.ok()) {
        std::fprintf(stderr, "best_lap_times.txt is locked by another copy of the game: the "
                             "tracks of its records are checked at the next start\n");
        return 0;
    }
    std::map<int, std::string> known = read_slot_tracks();
    const std::map<int, std::string> known_before = known;
    BestLapTable table;
    read_table_file(pref_path(BEST_LAP_FILE), table);

    // old track name -> the records set aside for it
    std::map<std::string, BestLapTable> aside;
    std::map<std::string, std::vector<int>> aside_slots;
    for (const auto& [slot, name] : track_names) {
        if (slot < 1 || slot > 9 || !track_name_storable(name)) continue;
        auto k = known.find(slot);
        if (k == known.end()) {
            known[slot] = name;  // first seen: its records are taken as this track's
            continue;
        }
        if (k->second == name) continue;
        bool any = false;
        for (auto& [player, slots] : table) {
            auto it = slots.find(slot);
            if (it == slots.end()) continue;
            aside[k->second][player][slot] = it->second;
            slots.erase(it);
            any = true;
        }
        if (any) aside_slots[k->second].push_back(slot);
        k->second = name;
    }

    int moved = 0;
    bool table_changed = false;
    for (const auto& [old_name, records] : aside) {
        const std::string file = std::string("best_lap_times.") + file_name_part(old_name) + ".txt";
        // An earlier move into the same file is kept; the faster lap wins.
        BestLapTable kept;
        read_table_file(pref_path(file.c_str()), kept);
        for (const auto& [player, slots] : records)
            for (const auto& [slot, e] : slots) merge_entry(kept, player, slot, e);
        if (!write_file_atomic(pref_path(file.c_str()), format_best_lap_table(kept))) {
            std::fprintf(stderr, "could not write %s: %s\n", file.c_str(), std::strerror(errno));
            // The records stay where they are, and the move is tried again.
            for (int slot : aside_slots[old_name]) {
                for (const auto& [player, slots] : records) {
                    auto it = slots.find(slot);
                    if (it != slots.end()) table[player][slot] = it->second;
                }
                known[slot] = known_before.at(slot);
            }
            continue;
        }
        for (int slot : aside_slots[old_name]) {
            std::printf("records of slot %d were set on track %s: moved to %s\n", slot,
                        old_name.c_str(), file.c_str());
            ++moved;
        }
        table_changed = true;
    }
    std::fflush(stdout);
    if (table_changed &&
        !write_file_atomic(pref_path(BEST_LAP_FILE), format_best_lap_table(table))) {
        // The old records are in their own file as well; the move is
        // finished at a later start.
        print_write_error(errno);
        return moved;
    }
    if (known != known_before && !write_file_atomic(pref_path(TRACKS_FILE), format_slot_tracks(known)))
        std::fprintf(stderr, "could not write %s: %s\n", TRACKS_FILE, std::strerror(errno));
    return moved;
}
