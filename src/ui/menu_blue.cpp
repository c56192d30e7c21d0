// Who drives the blue car: the menu's choice between a player at the
// keyboard and the computer at one of its levels, and the file beside the
// names file that remembers it.
#include <cstdio>
#include <string>

#include "menu.h"
#include "util.h"

namespace {

// A file of its own, so the names file keeps its two lines.
const char* const BLUE_DRIVER_FILE = "blue_driver.txt";

}  // namespace

BlueDriver next_blue_driver(BlueDriver d) {
    if (!d.computer) return BlueDriver{true, AiLevel::easy};
    switch (d.level) {
        case AiLevel::easy: return BlueDriver{true, AiLevel::medium};
        case AiLevel::medium: return BlueDriver{true, AiLevel::hard};
        case AiLevel::hard: break;
    }
    return BlueDriver{};
}

std::string blue_driver_text(BlueDriver d) {
    if (!d.computer) return "human";
    return std::string("computer ") + ai_level_name(d.level);
}

bool blue_driver_from_text(const std::string& text, BlueDriver* out) {
    BlueDriver d;
    for (int k = 0; k < 4; ++k, d = next_blue_driver(d)) {
        if (text == blue_driver_text(d)) {
            if (out) *out = d;
            return true;
        }
    }
    return false;
}

BlueDriver read_blue_driver() {
    BlueDriver d;
    std::FILE* f = open_regular_file(pref_path(BLUE_DRIVER_FILE));
    if (!f) return d;
    char line[64] = {};
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (got) blue_driver_from_text(trim_name(line), &d);
    return d;
}

bool write_blue_driver(BlueDriver d) {
    return write_file_atomic(pref_path(BLUE_DRIVER_FILE), blue_driver_text(d) + "\n");
}
