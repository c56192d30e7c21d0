// brumbel-trackcheck: checks track files for their authors, compiler-style.
//
//   brumbel-trackcheck [-q] FILE.trk...
//
// One line per finding, "FILE:LINE:COL: error|warning|note: text", then a
// summary line per file. Exit status 0 when no file has an error, 1 when
// one has, 2 on bad arguments. -q prints the errors and nothing else.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sdl_platform.h"
#include "track_check.h"
#include "track_check_probes.h"

namespace {

const char* const USAGE =
    "usage: brumbel-trackcheck [-q] FILE.trk...\n"
    "  Checks track files: markers, goal line, ring, reach, start direction,\n"
    "  a computer-driven lap and the picture beside each track.\n"
    "  -q  print errors only\n";

}  // namespace

int main(int argc, char** argv) {
    set_platform(sdl_platform());
    bool quiet = false;
    std::vector<std::string> files;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!options_done && a[0] == '-' && a[1] != '\0') {
            if (std::strcmp(a, "-q") == 0) {
                quiet = true;
            } else if (std::strcmp(a, "--") == 0) {
                options_done = true;
            } else if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
                std::fputs(USAGE, stdout);
                return 0;
            } else {
                std::fprintf(stderr, "brumbel-trackcheck: unknown option %s\n%s", a, USAGE);
                return 2;
            }
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) {
        std::fputs(USAGE, stderr);
        return 2;
    }

    const TrackCheckOptions options = game_track_check_options();
    bool any_error = false;
    for (const std::string& file : files) {
        const TrackCheck c = check_track_file(file, options);
        for (const Finding& f : c.findings)
            if (!quiet || f.severity == Severity::Error)
                std::printf("%s\n", format_finding(file, f).c_str());
        if (!quiet) std::printf("%s\n", format_summary(file, c).c_str());
        std::fflush(stdout);
        any_error = any_error || c.count(Severity::Error) > 0;
    }
    return any_error ? 1 : 0;
}
