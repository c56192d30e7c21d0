// What the harnesses share: one scratch folder per fuzzing process, used as
// the preferences folder and the working directory, and whole-file writes.
// The parsers read files, so each input is written to a file first.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// Makes the scratch folder and points the preferences folder into it; call
// from LLVMFuzzerInitialize, before anything asks SDL for the preferences
// folder. Returns the folder, ending in '/'. It is removed when the fuzzer
// exits normally.
inline std::string fuzz_scratch_folder() {
    static std::string folder = [] {
        char tmpl[] = "/tmp/brumbel-fuzz-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        static std::string dir = tmpl;
        setenv("XDG_DATA_HOME", tmpl, 1);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
        return dir + "/";
    }();
    return folder;
}

inline void fuzz_write_file(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}
