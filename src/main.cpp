// Program entry. The race screens are not connected yet: this parses the
// command line (usage and key listing work) and says so.
#include <SDL.h>

#include <cstdio>

#include "cmdline.h"

int main(int argc, char** argv) {
    CmdlineOptions opts = parse_cmdline(argc, argv);
    (void)opts;
    std::fprintf(stderr, "brumbel: the race screens are not built yet\n");
    print_usage(argc > 0 ? argv[0] : "brumbel");
    return 0;
}
