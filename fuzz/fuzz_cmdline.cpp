// The command line: the input is the arguments, separated by NUL bytes.
// The options that print a text and end the process are left out, since
// ending the process is what they are for.
#include <cstring>
#include <string>
#include <vector>

#include "cmdline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args{"brumbel"};
    std::string arg;
    for (size_t i = 0; i <= size && args.size() < 64; ++i) {
        if (i < size && data[i] != 0) {
            arg += static_cast<char>(data[i]);
            continue;
        }
        if (arg != "-h" && arg != "-help" && arg != "--help" && arg != "-keys" && arg != "--version")
            args.push_back(arg);
        arg.clear();
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    parse_cmdline(static_cast<int>(args.size()), argv.data());
    return 0;
}
