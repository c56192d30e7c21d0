#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cmdline.h"

namespace {

struct Parsed {
    CmdlineOptions opts;
    std::string err;
};

CmdlineOptions run(std::vector<std::string> args) {
    args.insert(args.begin(), "brumbel");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    return parse_cmdline(static_cast<int>(argv.size()), argv.data());
}

Parsed parse(std::vector<std::string> args) {
    testing::internal::CaptureStderr();
    Parsed p{run(std::move(args)), ""};
    p.err = testing::internal::GetCapturedStderr();
    return p;
}

}  // namespace

TEST(Cmdline, FlagsAreExactAndCaseSensitive) {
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

TEST(Cmdline, TrackDigitsAndLapCounts) {
    EXPECT_EQ(parse({"7"}).opts.track, 7);
    EXPECT_EQ(parse({"0"}).err, "ignoring unrecognised argument: 0\n");
    EXPECT_EQ(parse({"10"}).err, "ignoring unrecognised argument: 10\n");
    EXPECT_EQ(parse({"-race=99"}).opts.race_laps, 99);
    for (const char* bad : {"-race=0", "-race=100", "-race=", "-race=3x", "-race=-2"}) {
        Parsed p = parse({"-race=5", bad});
        EXPECT_EQ(p.opts.race_laps, 5) << bad;
        EXPECT_EQ(p.err, std::string("ignoring -race= (need 1..99 laps): ") + bad + "\n");
    }
}

TEST(Cmdline, HighscoresAndOutputPath) {
    Parsed p = parse({"-highscores=Ann", "-o", "a.pdf", "-o", "b.pdf", "-highscores=Bo"});
    EXPECT_EQ(p.opts.highscores_name, "Bo");
    EXPECT_EQ(p.opts.output_path, "b.pdf");
    EXPECT_EQ(parse({"-highscores="}).opts.highscores_name, "");
    Parsed last = parse({"-o"});
    EXPECT_EQ(last.opts.output_path, "");
    EXPECT_EQ(last.err, "ignoring unrecognised argument: -o\n");
}

TEST(Cmdline, HelpAndKeysPrintAndExitZero) {
    EXPECT_EXIT(run({"-bogus", "-help", "-fast"}), testing::ExitedWithCode(0),
                "ignoring unrecognised argument: -bogus");
    EXPECT_EXIT(run({"-h"}), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(run({"--help"}), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(run({"-keys"}), testing::ExitedWithCode(0), "");
}

TEST(Cmdline, ListingsNameTheProgram) {
    testing::internal::CaptureStdout();
    print_usage("./brumbel");
    const std::string usage = testing::internal::GetCapturedStdout();
    EXPECT_EQ(usage.rfind("Brumbel - two-player split-screen rally racer\n\nUsage: ./brumbel "
                          "[options] [track-number]\n",
                          0),
              0u);
    EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 21);
    testing::internal::CaptureStdout();
    print_all_keybindings("bb");
    const std::string keys = testing::internal::GetCapturedStdout();
    EXPECT_NE(keys.find("Brumbel \xE2\x80\x94 all key bindings\n"), std::string::npos);
    EXPECT_NE(keys.find("       bb -keys   (this listing)\n"), std::string::npos);
    EXPECT_NE(keys.find("  L          toggle \"launch\" (flying-start) mode\n"), std::string::npos);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), '\n'), 70);
}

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
    for (const Case& c : cases)
        EXPECT_EQ(resolve_output_path(c.path, c.start), c.want) << c.path << " in " << (c.start ? c.start : "(none)");
}
