// input.conf: sections, keys and the index rule.
#include "fuzz_common.h"
#include "gamepad.h"

// Writes each input to a scratch file and loads it into two fresh GamepadConfigs, so no settings
// carry over between inputs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_scratch_folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz_scratch_folder() + "input.conf";
    fuzz_write_file(path, data, size);
    GamepadConfig red, blue;
    load_input_conf(path, red, blue);
    return 0;
}
