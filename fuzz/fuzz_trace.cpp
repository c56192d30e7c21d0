// Ghost trace files, and the ghost pose looked up in what was read.
#include <vector>

#include "fuzz_common.h"
#include "simulation.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_scratch_folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz_scratch_folder() + "fuzz.trace";
    fuzz_write_file(path, data, size);
    Player p;
    uint32_t fpt = 1;
    if (load_ghost_trace(path, p.best_trace, &fpt)) {
        p.best_trace_fpt = static_cast<int>(fpt);
        CarState out;
        for (double ms = 0; ms < 200; ms += 7.5) pick_ghost(p, ms, 10.0, 0.5, &out);
    }
    return 0;
}
