// The high-score PDF from a fuzzed records file and a fuzzed ghost trace,
// over one track with a picture. The input is the records text, a NUL byte
// and the bytes of the trace file "F.trace", which the records may name.
#include <SDL.h>
#include <SDL_image.h>

#include <sys/stat.h>

#include <algorithm>

#include "fuzz_common.h"
#include "highscore_pdf.h"
#include "util.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string dir = fuzz_scratch_folder();
    // The PDF finds its tracks in the working directory: a small grid and
    // its picture there. (Corpus folders must then be given as absolute
    // paths, as scripts/fuzz.sh does.)
    if (chdir(dir.c_str()) != 0) std::abort();
    if (mkdir((dir + "tracks").c_str(), 0700) != 0) std::abort();
    const char trk[] = "8 4\nbbbbbbbb\nb..!..*b\nb......b\nbbbbbbbb\n";
    fuzz_write_file(dir + "tracks/1_Fuzz_Ring.trk", reinterpret_cast<const uint8_t*>(trk),
                    sizeof trk - 1);
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 64, 32, 32, SDL_PIXELFORMAT_RGBA32);
    if (!s) std::abort();
    SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, 90, 160, 90, 200));
    if (IMG_SavePNG(s, (dir + "tracks/1_Fuzz_Ring.png").c_str()) != 0) std::abort();
    SDL_FreeSurface(s);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* split = std::find(data, data + size, uint8_t(0));
    fuzz_write_file(pref_path("best_lap_times.txt"), data, split - data);
    const uint8_t* trace = split == data + size ? split : split + 1;
    fuzz_write_file(pref_path("F.trace"), trace, data + size - trace);
    BestLapTable table;
    if (!load_best_lap_table(table) || table.empty()) return 0;
    write_highscore_pdf(table.begin()->first, "fuzz.pdf");
    return 0;
}
