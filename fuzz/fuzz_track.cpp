// Track files: the text format with its header, rows, markers and goal line.
#include <cstdint>
#include <cstdio>
#include <string>

#include "track.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // A grid of more than a million cells (up to the parser's limit) is
    // valid but takes seconds to fill and measure under the sanitizers, so
    // the fuzzer would call it a hang; smaller grids and refused larger
    // ones still reach every path.
    int w = 0, h = 0;
    if (std::sscanf(text.c_str(), "%d %d", &w, &h) == 2) {
        const int64_t cells = static_cast<int64_t>(w) * h;
        if (cells > (1 << 20) && cells <= MAX_TRACK_CELLS) return 0;
    }
    Track t;
    parse_track(text, "fuzz.trk", t);
    return 0;
}
