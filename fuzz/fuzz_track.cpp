// Track files: the text format with its header, rows, markers and goal line.
#include <string>

#include "track.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Track t;
    parse_track(std::string(reinterpret_cast<const char*>(data), size), "fuzz.trk", t);
    return 0;
}
