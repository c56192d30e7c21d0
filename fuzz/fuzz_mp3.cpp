// MP3 decoding into mono samples at a forced rate.
#include "audio.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_scratch_folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz_scratch_folder() + "fuzz.mp3";
    fuzz_write_file(path, data, size);
    Audio::decode_mp3_mono(path, 22050);
    return 0;
}
