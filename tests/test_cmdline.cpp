/*
 * Exercises the command-line parser and its helper functions from outside: option parsing, the
 * usage and key listings, and the resolving of an output path. Most parser tests go through
 * parse(), which wraps run() in a stderr capture, so both the resulting options and the exact
 * warning text can be compared. Options that end the process go to run() directly inside a gtest
 * exit test. The listing tests rebuild the expected text from line tables and compare it with
 * captured stdout, so a change to either printed text has to be made in its table as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cmdline.h"

namespace {

// One parser call's result: the options it returned and what it wrote to stderr meanwhile. An
// empty err means that no argument was complained about.
struct Parsed {
    CmdlineOptions opts;
    std::string err;
};

// Builds a main-style argument vector. The strings are taken by value because argv needs writable
// char pointers, and those point into args.
CmdlineOptions run(std::vector<std::string> args) {
    // The program name has to go in before the pointers are collected: inserting later could move
    // the strings and leave argv dangling.
    args.insert(args.begin(), "brumbel");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    return parse_cmdline(static_cast<int>(argv.size()), argv.data());
}

// gtest allows one stderr capture at a time, so calls to parse() can follow one another but must
// not be nested in another capture. The parser has to return for the capture to be read, which
// rules out options that exit.
Parsed parse(std::vector<std::string> args) {
    testing::internal::CaptureStderr();
    Parsed p{run(std::move(args)), ""};
    p.err = testing::internal::GetCapturedStderr();
    return p;
}

}  // namespace

TEST(Cmdline, FlagsAreExactAndCaseSensitive) {
    // Several flags are beginnings of others, such as -win and -winner or -ai and -ai2. A parser
    // that took -winner for -win would leave winner unset and fail below. The second -fast shows
    // that repeating a flag draws no warning.
    Parsed p = parse({"-fast", "-arcade", "-ai", "-ai2", "-menu", "-finish", "-winner",
                      "-gamepad-test", "-help-screen", "-test-ghost", "-win", "-fast"});
    EXPECT_TRUE(p.opts.fast && p.opts.arcade && p.opts.ai && p.opts.ai2 && p.opts.menu);
    EXPECT_TRUE(p.opts.finish && p.opts.winner && p.opts.gamepad_test && p.opts.help_screen);
    EXPECT_TRUE(p.opts.test_ghost && p.opts.win);
    EXPECT_EQ(p.err, "");
    Parsed caps = parse({"-FAST"});
    EXPECT_FALSE(caps.opts.fast);
    EXPECT_EQ(caps.err, "ignoring unrecognised argument: -FAST\n");
}

// A track is a single digit from 1 to 9, so 0 and 10 are reported as unrecognised instead of being
// clamped or cut to their first digit.
TEST(Cmdline, TrackDigitsAndLapCounts) {
    EXPECT_EQ(parse({"7"}).opts.track, 7);
    EXPECT_EQ(parse({"0"}).err, "ignoring unrecognised argument: 0\n");
    EXPECT_EQ(parse({"10"}).err, "ignoring unrecognised argument: 10\n");
    EXPECT_EQ(parse({"-race=99"}).opts.race_laps, 99);
    for (const char* bad : {"-race=0", "-race=100", "-race=", "-race=3x", "-race=-2"}) {
        // The valid -race=5 comes first so that a refused value can be told from one that was
        // applied: -race=3x must leave 5 laps, not 3, and -race=100 must not become 99.
        Parsed p = parse({"-race=5", bad});
        EXPECT_EQ(p.opts.race_laps, 5) << bad;
        EXPECT_EQ(p.err, std::string("ignoring -race= (need 1..99 laps): ") + bad + "\n");
    }
}

TEST(Cmdline, ComputerSkillLevels) {
    // Failure messages show only args[0], so the two rows that begin with -ai=easy carry the same
    // label.
    struct Case {
        std::vector<std::string> args;
        bool ai, ai2;
        AiLevel level;
    };
    // The plain forms expect hard, and -ai2 is expected to set ai2 while leaving ai false.
    const Case cases[] = {
        {{"-ai"}, true, false, AiLevel::hard},
        {{"-ai2"}, false, true, AiLevel::hard},
        {{"-ai=easy"}, true, false, AiLevel::easy},
        {{"-ai2=medium"}, false, true, AiLevel::medium},
        {{"-ai=easy", "-ai=hard"}, true, false, AiLevel::hard},  // the later one wins
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.args);
        EXPECT_EQ(p.opts.ai, c.ai) << c.args[0];
        EXPECT_EQ(p.opts.ai2, c.ai2) << c.args[0];
        EXPECT_EQ(p.opts.ai_level, c.level) << c.args[0];
        EXPECT_EQ(p.err, "") << c.args[0];
    }
    for (const char* bad : {"-ai=", "-ai=Easy", "-ai2=expert", "-ai=hard "}) {
        // Starting from medium shows that a bad level changes nothing: falling back to hard, the
        // level of a plain -ai, would be noticed. For -ai2=expert the refusal must also keep ai2
        // off.
        Parsed p = parse({"-ai=medium", bad});
        EXPECT_EQ(p.opts.ai_level, AiLevel::medium) << bad;
        EXPECT_FALSE(p.opts.ai2) << bad;
        // The warning names the option up to and including its equals sign. For -ai2=expert the
        // sign is at index 4, so the first 5 characters give "-ai2=".
        const std::string opt = std::string(bad).substr(0, std::string(bad).find('=') + 1);
        EXPECT_EQ(p.err, "ignoring " + opt + " (need easy, medium or hard): " + bad + "\n");
    }
}

TEST(Cmdline, HighscoresAndOutputPath) {
    // For both options the later value replaces the earlier one, and -o takes the argument after
    // it as its value.
    Parsed p = parse({"-highscores=Ann", "-o", "a.pdf", "-o", "b.pdf", "-highscores=Bo"});
    EXPECT_EQ(p.opts.highscores_name, "Bo");
    EXPECT_EQ(p.opts.output_path, "b.pdf");
    EXPECT_EQ(parse({"-highscores="}).opts.highscores_name, "");
    // With nothing after it, -o has no value to take and is reported like an unknown argument.
    Parsed last = parse({"-o"});
    EXPECT_EQ(last.opts.output_path, "");
    EXPECT_EQ(last.err, "ignoring unrecognised argument: -o\n");
}

// EXPECT_EXIT runs the call in a child process and matches the pattern against the child's stderr.
// That is why run() is used here: parse() would divert the stderr that the pattern needs. The
// pattern "^$" demands that nothing was written there.
TEST(Cmdline, HelpAndKeysPrintAndExitZero) {
    // The warning about -bogus can appear only if that argument is handled before -help ends the
    // process.
    EXPECT_EXIT(run({"-bogus", "-help", "-fast"}), testing::ExitedWithCode(0),
                "ignoring unrecognised argument: -bogus");
    EXPECT_EXIT(run({"-h"}), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(run({"--help"}), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(run({"-keys"}), testing::ExitedWithCode(0), "");
    // --version is an option of its own, not an unrecognised one that
    // would start the game.
    EXPECT_EXIT(run({"--version", "-fast"}), testing::ExitedWithCode(0), "^$");
}

namespace {

// The two listings as the players read them, line by line; "%s" stands for
// the program name.
const char* const USAGE_LINES[] = {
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
// Compared byte for byte, so spacing and the wording of the notes count too. The escapes are the
// UTF-8 bytes of an em dash; they sit in literals of their own because a hex escape takes in every
// hex digit that follows it.
const char* const KEY_LINES[] = {
    "Brumbel " "\xE2\x80\x94" " all key bindings",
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
    "  F11        toggle fullscreen (also affects volume in race " "\xE2\x80\x94" " see minor)",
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

// The whole text of a listing with `program` for every "%s".
template <size_t N>
std::string listing(const char* const (&lines)[N], const std::string& program) {
    // N is deduced from the array, so lines can be added to a table without keeping a count.
    std::string text;
    for (const char* line : lines) {
        std::string l = line;
        size_t at = 0;
        while ((at = l.find("%s", at)) != std::string::npos) {
            l.replace(at, 2, program);
            // Continues behind the inserted name, so a "%s" within the name itself would not be
            // replaced again. With "bb", the usage line's placeholder at index 7 is replaced and
            // the search resumes at 9.
            at += program.size();
        }
        // The last line gets its line feed too, and an empty entry becomes a blank line.
        text += l + "\n";
    }
    return text;
}

}  // namespace

TEST(Cmdline, ListingsAreTheWholeTextsWithTheProgramName) {
    // The first name contains a folder, which shows that the name is printed as given and not
    // shortened to its last part.
    for (const char* program : {"./brumbel", "bb"}) {
        testing::internal::CaptureStdout();
        print_usage(program);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), listing(USAGE_LINES, program));
        testing::internal::CaptureStdout();
        print_all_keybindings(program);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), listing(KEY_LINES, program));
    }
}

// A relative path is joined to the start folder with exactly one slash, whether or not the folder
// ends in one. An absolute path stays as it is, and so does a relative one when the start folder
// is null or empty. A path that looks like an option, such as -fast, is treated as an ordinary
// file name.
TEST(Cmdline, OutputPathIsTakenFromTheStartFolder) {
    struct Case {
        const char* path;
        const char* start;
        const char* want;
    } cases[] = {
        {"Ann_highscores.pdf", "/home/ann", "/home/ann/Ann_highscores.pdf"},
        {"out/card.pdf", "/home/ann/", "/home/ann/out/card.pdf"},
        {"/tmp/card.pdf", "/home/ann", "/tmp/card.pdf"},
        {"card.pdf", nullptr, "card.pdf"},
        {"card.pdf", "", "card.pdf"},
        {"-fast", "/w", "/w/-fast"},
    };
    // A null start folder is labelled "(none)" in a failure message, which keeps it apart from the
    // row with an empty one.
    for (const Case& c : cases)
        EXPECT_EQ(resolve_output_path(c.path, c.start), c.want) << c.path << " in " << (c.start ? c.start : "(none)");
}
