// Replay files: the reader, the track lookup by name, and a short stretch
// of play of whatever it accepts (events and controls from the file).
#include "fuzz_common.h"
#include "replay.h"
#include "track.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_scratch_folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Track track = make_default_track();
    const std::string path = fuzz_scratch_folder() + "fuzz.replay";
    fuzz_write_file(path, data, size);
    Replay r;
    std::string error;
    if (!load_replay_file(path, r, error)) return 0;
    Track found;
    std::string track_path;
    find_replay_track(r.header, {}, found, track_path, error);
    // Played on the built-in track whatever it names; a few ticks are
    // enough to run every event kind the file holds near its start, and
    // the physics steps per tick come from the file.
    r.header.substeps = r.header.substeps > 20 ? 20 : r.header.substeps;
    HeadlessReplay h;
    headless_start(h, r, track);
    headless_seek(h, r.ticks < 300 ? r.ticks : 300);
    headless_seek(h, 10);
    return 0;
}
