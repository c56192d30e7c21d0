// The command line: options, the usage text and the key-binding listing.
#pragma once

#include <string>

#include "ai.h"

struct CmdlineOptions {
    bool fast = false;          // -fast: skip intro and menu
    bool arcade = false;        // -arcade: cars bump, no records
    bool ai = false;            // -ai: red car driven by the computer
    bool ai2 = false;           // -ai2: both cars driven by the computer
    AiLevel ai_level = AiLevel::hard;  // -ai=LEVEL, -ai2=LEVEL: how well it drives
    bool menu = false;          // -menu: start in the menu
    bool finish = false;        // -finish: finish celebration preview
    bool winner = false;        // -winner: winner overlay preview
    bool gamepad_test = false;  // -gamepad-test
    bool help_screen = false;   // -help-screen: menu with the key help shown
    bool test_ghost = false;    // -test-ghost: ghost sprite tuning screen
    bool win = false;           // -win: windowed
    int track = 0;              // slot 1..9 to start on; 0 = none
    int race_laps = 0;          // -race=N; 0 = practice
    std::string highscores_name;  // -highscores=NAME; empty = no PDF
    std::string output_path;      // -o FILE
    std::string replay_file;      // -replay=FILE: play a saved replay, then the menu
    std::string ghost_file;       // -ghost=FILE: a trace raced as a ghost
};

// Parses argv. Prints the usage text (-h, -help, --help), the key listing
// (-keys) or "brumbel VERSION" (--version) and ends the process with status
// 0 when asked for them.
CmdlineOptions parse_cmdline(int argc, char** argv);

// The PDF file of -highscores: `path` taken relative to `start_dir` (the
// folder the player started the game from, when a launcher runs it
// elsewhere). An absolute path, or no start folder, leaves it unchanged.
std::string resolve_output_path(const std::string& path, const char* start_dir);

void print_usage(const char* program);
void print_all_keybindings(const char* program);
