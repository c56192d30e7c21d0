// The menu's names file, read back as the menu reads it.
#include <string>

#include "fuzz_common.h"
#include "menu.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_scratch_folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_write_file(pref_path("last_player_names.txt"), data, size);
    std::string red, blue;
    read_player_names(red, blue);
    return 0;
}
