/*
 * Maps the leading digit of each .trk file in the working directory's "tracks" folder to a slot,
 * and turns a path into a bare track name.
 */
#include "simulation.h"

#include <sys/stat.h>

#include <cctype>
#include <filesystem>

#include "track.h"

namespace fs = std::filesystem;

std::array<std::string, 10> discover_tracks() {
    std::array<std::string, 10> slots;
    std::error_code ec;
    fs::directory_iterator it("tracks", ec);
    if (ec) return slots;
    for (const fs::directory_entry& entry : it) {
        std::error_code e2;
        if (!entry.is_regular_file(e2)) continue;  // follows symbolic links
        const std::string name = entry.path().filename().string();
        // Slot 0 stays empty, since only '1' to '9' pass.
        if (name.size() < 3 || name[0] < '1' || name[0] > '9' || name[1] != '_') continue;
        if (entry.path().extension().string() != ".trk") continue;
        const int k = name[0] - '0';
        // Directory order is unspecified, so of two files sharing a digit, whichever is listed
        // first wins.
        if (slots[k].empty()) slots[k] = entry.path().string();
    }
    return slots;
}

std::string track_name_from_path(const std::string& path) {
    const std::string stem = fs::path(path).stem().string();
    size_t i = 0;
    while (i < stem.size() && std::isdigit(static_cast<unsigned char>(stem[i]))) ++i;
    // "tracks/3_oval.trk" gives "oval"; "3.trk" has no underscore and stays "3".
    if (i > 0 && i < stem.size() && stem[i] == '_') return stem.substr(i + 1);
    return stem;
}
