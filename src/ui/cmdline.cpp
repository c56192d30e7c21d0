/*
 * Turns the argument vector into a CmdlineOptions and prints the two help listings. The parser
 * walks the arguments once, left to right: plain flags are looked up in a table first, then come
 * the options that print and exit, then those carrying a value. What no branch accepts is named on
 * stderr and skipped, and parsing goes on. Values are stored as they come, without checks between
 * options, so a later one replaces an earlier one. Both listings are tables of lines sent through
 * the same printer, which fills in the program name.
 */
#include "cmdline.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Only text: the parser never reads it, so a new option needs its line here and a branch or FLAGS
// entry in parse_cmdline. Any "%s" in a line, wherever it stands, is replaced by the program name.
static const char* const USAGE_LINES[] = {
    "Brumbel - two-player split-screen rally racer",
    "",
    "Usage: %s [options] [track-number]",
    "",
    "  1-9            start on that track (default: first available)",
    "  -menu          go straight to the menu screen",
    "  -fast          skip the intro/menu into a quick practice run",
    "  -arcade        skip the intro/menu into arcade mode (cars can bump;",
    "                 no lap records, ghosts, or saved data)",
    "  -ai            like -arcade, but the red car is AI-driven (placeholder);",
    "                 you drive blue. No records/ghosts saved.",
    "  -ai2           like -ai, but BOTH cars are AI-driven (just watch)",
    "  -ai=LEVEL      like -ai, the computer at LEVEL: easy, medium or hard",
    "  -ai2=LEVEL     like -ai2, both cars at LEVEL (plain -ai and -ai2: hard)",
    "  -race=N        with -fast: race N laps (1-99) instead of practice",
    "  -win           start windowed instead of fullscreen",
    "  -gamepad-test  print live joystick axis/button numbers, then exit",
    "  -highscores=NAME   write NAME's best-lap times to a PDF, then exit",
    "  -o FILE        output path for -highscores (default <NAME>_highscores.pdf)",
    "  -keys          print ALL keybindings with documentation and exit",
    "  -h, -help, --help   show this help and exit",
    "",
    "In the menu, press '?' (or click the ? button) for the key bindings.",
};
// Printed as it stands; changing a line here does not change what a key does.
static const char* const KEYS_LINES[] = {
    "Brumbel — all key bindings",
    "",
    "Usage: %s [options] [track-number]",
    "       %s -keys   (this listing)",
    "",
    "Red player:",
    "  Z          turn left",
    "  X          turn right",
    "  F          accelerate (release to brake)",
    "  C          handbrake / brake",
    "",
    "Blue player:",
    "  KP1 / 1    turn left (numpad or alt cluster)",
    "  KP2 / 2    turn right (numpad or alt cluster)",
    "  KP-Enter / Enter / '     accelerate (also brake on release; alts: main Enter or ')",
    "  KP. / . / /     handbrake (numpad . ; alt . or / ; also right SHIFT)",
    "  ,          turn left (alt positional cluster)",
    "  .          turn right (alt)",
    "  /          handbrake (alt main-block) [or SHIFT]",
    "  '          accelerate/brake (alt) [or ENTER]",
    "  (also RSHIFT for brake in alt cluster)",
    "",
    "Major keys:",
    "  1 .. 9     load track slot (re-press current = restart keeping ghosts;",
    "             different slot = wipe ghosts + restart)",
    "  Backspace  restart current race (keeps ghosts/best laps)",
    "  L          toggle \"launch\" (flying-start) mode",
    "  PgUp / PgDn  zoom in / out",
    "  Esc        quit program / return to menu / skip to game-over from finish seq",
    "  SPACE      start (intro/menu) / start race from menu, or return from game-over",
    "  G          toggle ghost-car playback (recording always on)",
    "             (SHIFT+G = load best-ever ghost from disk for this track+name)",
    "  F1 / F2    solo full-screen view for P1 / P2 (toggle; cancels split)",
    "  T          toggle rasterised .trk view vs sibling .png (if present)",
    "  P          toggle smooth panning camera vs instant snap",
    "  F11        toggle fullscreen (also affects volume in race — see minor)",
    "",
    "Minor keys:",
    "  F3 / F4    toggle \"swap left/right while reversing\" for P1 / P2",
    "  F5 / F6    toggle invert accelerate/brake for P1 / P2",
    "  F7         toggle alternative ghost-car sprite (fancy outline)",
    "  M          toggle race music on/off (persists across tracks)",
    "  N          skip to next race music track (cancels any pending GO play)",
    "  K          toggle engine/skid/rumble sound effects",
    "  F10        reset music volume to default",
    "  F11 / F12  lower / raise music volume (in-race)",
    "",
    "Menu keys:",
    "  1 .. 9     select track slot (or accept by number if no thumbnail)",
    "  P          choose practice mode",
    "  R          choose race mode (while selected, press again to cycle laps 3/5/10)",
    "  F1 / F2    focus name entry for red / blue player",
    "  SPACE / Return / KP-Enter   start the race (requires a track selected)",
    "  F11        toggle fullscreen",
    "  / or ?     open the key-bindings help screen",
    "  ESC        quit the program from the menu",
    "",
    "Internal keys (mostly debug / special contexts):",
    "  F8         toggle on-screen FPS counter",
    "  F9         toggle VSYNC (with note)",
    "  (in -test-ghost)  A, UP/DOWN, LEFT/RIGHT  (alpha / outline tuning)",
    "  (menu/intro)  ? or / or ?  = open key help screen",
    "  (name entry etc.)  letters, backspace, TAB, alts, RETURN etc. for UI",
    "  (during game-over) only SPACE and ESC have effect (to menu)",
    "",
    "Notes:",
    "  - Many keys are disabled during countdown, game-over sequence, etc.",
    "  - Gamepad (if input.conf present) mirrors many of the above.",
    "  - See also command-line options via -help (includes -fast, -race=N, -menu etc).",
    "  - The big key list comment was removed from main after adding this.",
};

// Prints one line with every "%s" replaced by the program name. The lines
// are data, not format strings.
void print_line(const char* line, const char* program) {
    // Bytes are copied one at a time, so a lone '%' or a multi-byte character such as the dash in
    // the key listing's title comes out unchanged. An empty line gives just the newline.
    for (const char* p = line; *p; ++p) {
        // When '%' is the last character, p[1] is the terminating zero, so the test fails without
        // reading past the line.
        if (p[0] == '%' && p[1] == 's') {
            std::fputs(program, stdout);
            // Steps over the 's'; the loop's own increment then passes on to what follows it.
            ++p;
        } else {
            std::fputc(*p, stdout);
        }
    }
    std::fputc('\n', stdout);
}

// N is deduced from the table's size, so lines can be added or removed without keeping a count.
template <size_t N>
void print_lines(const char* const (&lines)[N], const char* program) {
    for (const char* line : lines) print_line(line, program);
    std::fflush(stdout);
}

}  // namespace

void print_usage(const char* program) { print_lines(USAGE_LINES, program); }

void print_all_keybindings(const char* program) { print_lines(KEYS_LINES, program); }

CmdlineOptions parse_cmdline(int argc, char** argv) {
    CmdlineOptions o;
    // A process may be started with no arguments at all, and argv[0] is then null; the help texts
    // still need a name to print.
    const char* program = argc > 0 && argv[0] ? argv[0] : "brumbel";
    struct Flag {
        const char* name;
        bool CmdlineOptions::*field;
    };
    // Names are compared whole, so "-ai" does not catch "-ai2" or "-ai=easy", nor "-win" catch
    // "-winner". An entry can only switch its field on; repeating a flag changes nothing.
    static const Flag FLAGS[] = {
        {"-fast", &CmdlineOptions::fast},
        {"-menu", &CmdlineOptions::menu},
        {"-arcade", &CmdlineOptions::arcade},
        {"-ai", &CmdlineOptions::ai},
        {"-ai2", &CmdlineOptions::ai2},
        {"-win", &CmdlineOptions::win},
        {"-finish", &CmdlineOptions::finish},
        {"-winner", &CmdlineOptions::winner},
        {"-gamepad-test", &CmdlineOptions::gamepad_test},
        {"-test-ghost", &CmdlineOptions::test_ghost},
        {"-help-screen", &CmdlineOptions::help_screen},
    };
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Needed because a continue inside the inner loop would move to the next flag, not to the
        // next argument.
        bool matched = false;
        for (const Flag& f : FLAGS) {
            if (std::strcmp(arg, f.name) == 0) {
                o.*(f.field) = true;
                matched = true;
                break;
            }
        }
        if (matched) continue;
        // Acts as soon as it is reached: with "-keys -h" only the key listing appears, and
        // arguments after it are never looked at.
        if (!std::strcmp(arg, "-h") || !std::strcmp(arg, "-help") || !std::strcmp(arg, "--help")) {
            print_usage(program);
            std::exit(0);
        }
        if (!std::strcmp(arg, "--version")) {
            std::printf("brumbel %s\n", BRUMBEL_VERSION);
            std::exit(0);
        }
        if (!std::strcmp(arg, "-keys")) {
            print_all_keybindings(program);
            std::exit(0);
        }
        if (!std::strncmp(arg, "-highscores=", 12)) {
            // An empty name leaves the field empty, which means no PDF.
            o.highscores_name = arg + 12;
            continue;
        }
        // A file each; a later one replaces an earlier one.
        if (!std::strncmp(arg, "-replay=", 8) || !std::strncmp(arg, "-ghost=", 7)) {
            const bool replay = arg[1] == 'r';
            // The prefix just matched contains '=', so strchr cannot return null. It finds the
            // first one, so a file name may hold others: "-ghost=a=b" gives "a=b".
            const char* file = std::strchr(arg, '=') + 1;
            if (*file == '\0')
                std::fprintf(stderr, "ignoring %s (need a file name)\n", arg);
            else
                (replay ? o.replay_file : o.ghost_file) = file;
            continue;
        }
        // Takes the next argument whatever it looks like and steps over it, so in "-o -h" the path
        // is "-h" and no help is shown. As the last argument, "-o" has no value and ends up
        // reported as unrecognised.
        if (!std::strcmp(arg, "-o") && i + 1 < argc) {
            o.output_path = argv[++i];
            continue;
        }
        if (!std::strncmp(arg, "-race=", 6)) {
            const char* rest = arg + 6;
            char* end = nullptr;
            // strtol sets errno on overflow but never clears it, so an old error would otherwise
            // reject a good number.
            errno = 0;
            const long v = std::strtol(rest, &end, 10);
            // The whole value must be a number in range: "5" passes, while "" and "5x" fail on the
            // text, "0" and "100" on the range. A refused value leaves race_laps as it was, so
            // "-race=5 -race=100" still races 5 laps.
            if (*rest != '\0' && *end == '\0' && errno == 0 && v >= 1 && v <= 99)
                o.race_laps = static_cast<int>(v);
            else
                std::fprintf(stderr, "ignoring -race= (need 1..99 laps): %s\n", arg);
            continue;
        }
        if (!std::strncmp(arg, "-ai=", 4) || !std::strncmp(arg, "-ai2=", 5)) {
            // Index 3 tells the two forms apart: it is '2' in "-ai2=" and '=' in "-ai=".
            const bool both = arg[3] == '2';
            AiLevel level;
            // level starts uninitialised and is read only after the name was recognised; an
            // unknown name leaves both the AI flags and the level untouched. The level is shared,
            // so in "-ai=easy -ai2" the plain flag keeps easy.
            if (ai_level_from_name(std::strchr(arg, '=') + 1, &level)) {
                (both ? o.ai2 : o.ai) = true;
                o.ai_level = level;
            } else {
                std::fprintf(stderr, "ignoring %s (need easy, medium or hard): %s\n",
                             both ? "-ai2=" : "-ai=", arg);
            }
            continue;
        }
        // Exactly one digit: "7" gives track 7, while "0" and "12" fall through to the message
        // below. An empty argument fails the first comparison, so arg[1] is not read.
        if (arg[0] >= '1' && arg[0] <= '9' && arg[1] == '\0') {
            o.track = arg[0] - '0';
            continue;
        }
        std::fprintf(stderr, "ignoring unrecognised argument: %s\n", arg);
    }
    return o;
}

std::string resolve_output_path(const std::string& path, const char* start_dir) {
    // An empty path stays empty instead of turning into the folder's own name. The check for an
    // empty start_dir also matters below, where back() needs at least one character.
    if (!start_dir || !*start_dir || path.empty() || path[0] == '/') return path;
    std::string out = start_dir;
    // Both "/tmp" and "/tmp/" with "a.pdf" give "/tmp/a.pdf". The parts are only joined, so
    // "../a.pdf" becomes "/tmp/../a.pdf".
    if (out.back() != '/') out += '/';
    return out + path;
}
