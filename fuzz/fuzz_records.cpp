// The best-lap records file: reading, the per-track summary, the trace
// look-up and a record that rewrites the file.
#include <map>

#include "fuzz_common.h"
#include "util.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_scratch_folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_write_file(pref_path("best_lap_times.txt"), data, size);
    BestLapTable table;
    load_best_lap_table(table);
    std::map<int, BestLap> laps;
    load_best_laps(laps);
    if (!table.empty()) {
        const std::string& player = table.begin()->first;
        best_lap_trace(player, 1);
        record_best_lap(player, 1, 12.5, "fuzz.trace");
    }
    return 0;
}
