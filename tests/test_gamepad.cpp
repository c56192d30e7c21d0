/*
 * Tests the gamepad code from mapping file to driving input, and its console mode for finding
 * control numbers. Parser cases write a small file, load it into two marked records and compare
 * them as text. The fixture tests attach an SDL virtual joystick, open it with a mapping, set
 * axes, buttons or the hat, then poll and merge the result into an Input. The console mode does
 * not return while a joystick is attached, so its last test runs it in a forked child. One pipe
 * brings the child's output back and another releases its next batch of changes.
 */
#include <gtest/gtest.h>

#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "gamepad.h"
#include "test_support.h"

namespace {

// A record written so that every field shows whether the reader touched it.
GamepadConfig untouched() {
    GamepadConfig c;
    c.device = "untouched";
    // No expected result below holds -7: a control that is off reads -1 and a mapped one is zero
    // or more. An untouched field therefore can't be mistaken for a reset one.
    c.turn_axis = c.turn_hat = c.accelerate_button = c.brake_button = -7;
    return c;
}

// Flattens a record into one line, so a single comparison covers the six fields and a failure
// prints both records whole. A field added to GamepadConfig goes unchecked until it is added here
// too. Example: on device="js0" axis=0 hat=-1 accel=1 brake=2.
std::string describe(const GamepadConfig& c) {
    return std::string(c.enabled ? "on" : "off") + " device=\"" + c.device +
           "\" axis=" + std::to_string(c.turn_axis) + " hat=" + std::to_string(c.turn_hat) +
           " accel=" + std::to_string(c.accelerate_button) +
           " brake=" + std::to_string(c.brake_button);
}

// Expected text for a player whose section header was read, hence enabled is set. Pass -1 for a
// control the file leaves unmapped.
std::string record(const char* device, int axis, int hat, int accel, int brake) {
    GamepadConfig c;
    c.enabled = true;
    c.device = device;
    c.turn_axis = axis;
    c.turn_hat = hat;
    c.accelerate_button = accel;
    c.brake_button = brake;
    return describe(c);
}

// Expected text for a player whose section never appears. It keeps the default of enabled, which
// untouched() does not set.
const std::string KEEP = describe(untouched());

}  // namespace

// Both records start out marked, so KEEP shows that no header chose the player, while -1 shows
// that a header reset the record first. In the repeated-header case the second [red] drops js0 and
// button 4, leaving just accelerate 2. axis-1 gives 1 because the minus sign is not part of the
// digit run. 4294967297 is 2^32 + 1, which would come out as hat 1 if it were cut to 32 bits
// instead of refused.
TEST(InputConf, FilesAndTheRecordsTheyGive) {
    struct Case {
        const char* name;
        std::string text;
        std::string red, blue;
    } cases[] = {
        {"both players",
         "[red]\ndevice = js0\nturn = axis0\naccelerate = button1\nbrake = button2\n"
         "[blue]\ndevice=js1\nturn=hat0\naccelerate=3\nbrake=button12\n",
         record("js0", 0, -1, 1, 2), record("js1", -1, 0, 3, 12)},
        {"empty file", "", KEEP, KEEP},
        {"a header alone enables and resets", "[blue]\n", KEEP, record("", -1, -1, -1, -1)},
        {"header spellings", "[Red]\naccelerate=1\n[ BLUE ]\nbrake=2\n", record("", -1, -1, 1, -1),
         record("", -1, -1, -1, 2)},
        {"keys before any header", "device=js3\naccelerate=button1\n[red]\nbrake=button2\n",
         record("", -1, -1, -1, 2), KEEP},
        {"unknown and empty sections select nothing",
         "[red]\ndevice=js0\n[green]\ndevice=js5\nbrake=button9\n[]\naccelerate=4\n",
         record("js0", -1, -1, -1, -1), KEEP},
        {"a second header for a player starts over",
         "[red]\ndevice=js0\nbrake=button4\n[blue]\naccelerate=1\n[red]\naccelerate=button2\n",
         record("", -1, -1, 2, -1), record("", -1, -1, 1, -1)},
        {"the later key wins", "[red]\nbrake=button1\nbrake=button5\ndevice=js0\ndevice=js2\n",
         record("js2", -1, -1, -1, 5), KEEP},
        {"comments", "; all about pads\n# more\n[red] ; player one\naccelerate = button3 ; A\n"
                     "brake = button4 # B\ndevice = js0 # first pad\n  ;indented\n"
                     "[blue]# two\ndevice=js1;x#y\n",
         record("js0", -1, -1, 3, 4), record("js1", -1, -1, -1, -1)},
        {"CR-LF line ends", "[red]\r\ndevice = js0\r\nturn = axis1\r\n\r\n[blue]\r\nbrake=2\r\n",
         record("js0", 1, -1, -1, -1), record("", -1, -1, -1, 2)},
        {"tabs and a last line without a line end", "[red]\n\tdevice\t=\tjs0\t\n\tbrake=7",
         record("js0", -1, -1, -1, 7), KEEP},
        {"keys ignore case, values keep it", "[RED]\nDEVICE = JS0\nTurn = HAT1\nAccelerate=Button2\n",
         record("JS0", -1, 1, 2, -1), KEEP},
        {"lines the reader does not know", "[red]\nnonsense\ndevice js0\n[red\nred]\nhorn=button1\n"
                                           "=button3\naccelerate=1\n",
         record("", -1, -1, 1, -1), KEEP},
        {"the value is everything after the first =", "[red]\ndevice = js=1\n",
         record("js=1", -1, -1, -1, -1), KEEP},
        // turn: hatN clears the axis, anything else sets the axis and clears
        // the hat; without a number both end up off.
        {"turn = HAT0", "[red]\nturn=axis4\nturn = HAT0\n", record("", -1, 0, -1, -1), KEEP},
        {"turn = 0", "[red]\nturn=hat2\nturn = 0\n", record("", 0, -1, -1, -1), KEEP},
        {"turn = dpad", "[red]\nturn=hat2\nturn = dpad\n", record("", -1, -1, -1, -1), KEEP},
        {"turn = hat", "[red]\nturn=axis2\nturn = hat\n", record("", -1, -1, -1, -1), KEEP},
        {"turn = axis-1", "[red]\nturn = axis-1\n", record("", 1, -1, -1, -1), KEEP},
        // Numbers: the first run of digits, -1 when there is none or it does
        // not fit a 32-bit int.
        {"largest index", "[red]\naccelerate=button2147483647\n",
         record("", -1, -1, 2147483647, -1), KEEP},
        {"numbers that do not fit",
         "[red]\naccelerate=button2147483648\nbrake=99999999999999999999999\nturn=hat4294967297\n",
         record("", -1, -1, -1, -1), KEEP},
        {"first run only, leading zeros", "[red]\naccelerate=2x5\nbrake=button007\n",
         record("", -1, -1, 2, 7), KEEP},
        {"no digits", "[red]\naccelerate=button3\naccelerate=pad\nbrake=\n", record("", -1, -1, -1, -1),
         KEEP},
    };
    const TempDir dir("brumbel_gamepad");
    int n = 0;
    for (const Case& c : cases) {
        const fs::path p = dir.path / ("case" + std::to_string(n++) + ".conf");
        // Binary mode keeps the CR-LF case byte for byte. The temporary stream is destroyed at the
        // end of this statement, which flushes and closes the file before the loader opens it.
        std::ofstream(p, std::ios::binary) << c.text;
        GamepadConfig red = untouched(), blue = untouched();
        // True means that the file could be read, not that it mapped anything: the empty file and
        // the one with nonsense lines must return it as well.
        EXPECT_TRUE(load_input_conf(p.string(), red, blue)) << c.name;
        EXPECT_EQ(describe(red), c.red) << c.name;
        EXPECT_EQ(describe(blue), c.blue) << c.name;
    }
}

TEST(InputConf, MissingFileLeavesTheRecordsAlone) {
    GamepadConfig red = untouched(), blue = untouched();
    // The false return is the sole sign of a missing file. Both streams are captured to prove that
    // the loader prints nothing.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(load_input_conf("no-such-dir/input.conf", red, blue));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(describe(red), KEEP);
    EXPECT_EQ(describe(blue), KEEP);
}

namespace {

// SDL's joystick subsystem with software-only virtual joysticks, so the
// tests run the same on machines with and without real pads.
class Pads : public testing::Test {
protected:
    void SetUp() override {
        // Must come before SDL_Init to have an effect there. The last argument makes it replace a
        // driver already chosen in the environment.
        SDL_setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    }
    void TearDown() override {
        // The handle is closed while its device and SDL still exist. This also runs after a failed
        // SetUp, when the pad has no joystick to close.
        pad.close();
        // Counts down because a detach moves later devices to lower indexes. Going up with two
        // pads, removing 0 would turn pad 1 into 0 and the loop would miss it. Real joysticks are
        // left alone.
        for (int i = SDL_NumJoysticks() - 1; i >= 0; --i)
            if (SDL_JoystickIsVirtual(i)) SDL_JoystickDetachVirtual(i);
        SDL_Quit();
    }
    // Attaches a pad with 2 axes, 4 buttons and 1 hat and opens it through
    // open_gamepad with this mapping.
    void open_virtual(GamepadConfig c) {
        const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 2, 4, 1);
        ASSERT_GE(index, 0) << SDL_GetError();
        c.enabled = true;
        // The device name comes from the index SDL returned, since real joysticks may already hold
        // js0 and up.
        c.device = "js" + std::to_string(index);
        testing::internal::CaptureStdout();
        open_gamepad(pad, c);
        // Capturing keeps the line printed on opening out of the test log and lets a test compare
        // it afterwards.
        opened_line = testing::internal::GetCapturedStdout();
        ASSERT_NE(pad.joystick, nullptr);
    }
    // SDL hands virtual values over at the next joystick update, so set, press and hat show no
    // effect until apply() polls. A value then stays until it is changed, also from one case of a
    // loop to the next.
    void set(int axis, int value) { SDL_JoystickSetVirtualAxis(pad.joystick, axis, value); }
    void press(int button, bool down) {
        SDL_JoystickSetVirtualButton(pad.joystick, button, down ? 1 : 0);
    }
    void hat(Uint8 value) { SDL_JoystickSetVirtualHat(pad.joystick, 0, value); }
    // Takes the keyboard's flags by value and returns them with the pad's merged in. Without an
    // argument the result shows the pad alone.
    Input apply(Input in = {}) {
        pad.poll();
        apply_gamepad(pad, in);
        return in;
    }

    Gamepad pad;
    std::string opened_line;
};

// Shows the two flags separately, so that "LR", with both set, can be told from "--".
std::string steering(const Input& in) {
    return std::string(in.left ? "L" : "-") + (in.right ? "R" : "-");
}

}  // namespace

TEST_F(Pads, AxisSteersOutsideTheDeadZone) {
    GamepadConfig c;
    c.turn_axis = 1;
    open_virtual(c);
    // The edge belongs to the dead zone: 8000 is still idle and 8001 steers. -32768 is included
    // because its positive counterpart does not fit in 16 bits, which would break a test that
    // negates the value in that width.
    struct Case {
        int value;
        const char* want;
    } cases[] = {{-32768, "L-"}, {-8001, "L-"}, {-8000, "--"}, {0, "--"},
                 {8000, "--"},   {8001, "-R"},  {32767, "-R"}};
    for (const Case& k : cases) {
        set(1, k.value);
        set(0, -32768);  // the other axis is not the steering one
        EXPECT_EQ(steering(apply()), k.want) << k.value;
    }
}

TEST_F(Pads, HatSteersWithItsLeftAndRightBits) {
    GamepadConfig c;
    c.turn_hat = 0;
    c.turn_axis = 0;  // a valid hat wins over the axis
    open_virtual(c);
    set(0, 32767);
    // Diagonals combine two bits, for example LEFTUP is LEFT | UP, so comparing with SDL_HAT_LEFT
    // alone would miss them. Axis 0 is held fully right meanwhile: if it leaked through, the
    // centred hat would read "-R" and the left one "LR".
    struct Case {
        Uint8 value;
        const char* want;
    } cases[] = {{SDL_HAT_CENTERED, "--"}, {SDL_HAT_UP, "--"},       {SDL_HAT_DOWN, "--"},
                 {SDL_HAT_LEFT, "L-"},     {SDL_HAT_RIGHT, "-R"},    {SDL_HAT_LEFTUP, "L-"},
                 {SDL_HAT_LEFTDOWN, "L-"}, {SDL_HAT_RIGHTUP, "-R"}, {SDL_HAT_RIGHTDOWN, "-R"}};
    for (const Case& k : cases) {
        hat(k.value);
        EXPECT_EQ(steering(apply()), k.want) << int(k.value);
    }
}

TEST_F(Pads, ControlsBeyondTheJoystickAreOff) {
    GamepadConfig c;
    c.turn_hat = 1;            // only hat 0 exists: the axis steers instead
    c.turn_axis = 0;
    c.accelerate_button = 4;   // buttons 0..3
    c.brake_button = -1;
    open_virtual(c);
    // The four existing buttons are held and hat 0 points left, against the axis. A mapping that
    // wrapped or fell back to an existing control would show up as a set flag or a left turn.
    for (int b = 0; b < 4; ++b) press(b, true);
    hat(SDL_HAT_LEFT);
    set(0, 20000);
    Input in = apply();
    EXPECT_FALSE(in.accelerate);
    EXPECT_FALSE(in.handbrake);
    EXPECT_EQ(steering(in), "-R");

    // No steering control at all: buttons still work.
    pad.config.turn_hat = -1;
    // The pad has axes 0 and 1, so 2 is just out of range. These edits reach the open pad because
    // the mapping is looked up on each apply, not fixed at opening. The buttons are still down
    // from above, and 3 is the highest valid one.
    pad.config.turn_axis = 2;
    pad.config.accelerate_button = 3;
    pad.config.brake_button = 0;
    in = apply();
    EXPECT_TRUE(in.accelerate);
    EXPECT_TRUE(in.handbrake);
    EXPECT_EQ(steering(in), "--");
}

TEST_F(Pads, ButtonsAccelerateAndBrake) {
    GamepadConfig c;
    c.accelerate_button = 1;
    c.brake_button = 2;
    open_virtual(c);
    struct Case {
        bool b1, b2;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const Case& k : cases) {
        // Buttons 0 and 3 are held but not mapped, so a lookup that is off by one would set a flag
        // in the case where both mapped buttons are up.
        press(0, true);
        press(3, true);
        press(1, k.b1);
        press(2, k.b2);
        const Input in = apply();
        EXPECT_EQ(in.accelerate, k.b1);
        EXPECT_EQ(in.handbrake, k.b2);
    }
}

// The swap while reversing belongs to the tick: the pad gives the stick as
// it is and leaves the keyboard's swap option as it found it.
TEST_F(Pads, SteeringArrivesUnswapped) {
    GamepadConfig c;
    c.turn_axis = 0;
    open_virtual(c);
    set(0, 30000);  // pushed right
    // Both settings are tried, as code that forced the flag to one value would still pass with the
    // other.
    for (bool swap : {true, false}) {
        Input in;
        in.swap_reversing = swap;
        const Input out = apply(in);
        EXPECT_EQ(steering(out), "-R") << swap;
        EXPECT_EQ(out.swap_reversing, swap);
    }
}

TEST_F(Pads, KeyboardAndPadActTogether) {
    GamepadConfig c;
    c.turn_axis = 0;
    c.accelerate_button = 0;
    c.brake_button = 1;
    open_virtual(c);
    // The keyboard steers left, the pad pushes right: both are set.
    set(0, 30000);
    Input keys;
    keys.left = true;
    EXPECT_EQ(steering(apply(keys)), "LR");
    // An idle pad never clears what the keyboard set.
    set(0, 0);
    // Filled by position: the first four members of Input have to be the four flags checked below.
    // With the pad idle, a merge that assigned instead of only setting flags would clear them.
    const Input all{true, true, true, true};
    const Input out = apply(all);
    EXPECT_TRUE(out.accelerate && out.handbrake && out.left && out.right);
}

TEST_F(Pads, PadWithoutAJoystickDoesNothing) {
    // A Gamepad without a handle is also what a failed open leaves behind, so poll, apply and
    // close must each accept it and leave the keyboard's flags as they are.
    Gamepad none;
    Input in;
    in.right = true;
    none.poll();
    apply_gamepad(none, in);
    EXPECT_FALSE(in.accelerate || in.handbrake || in.left);
    EXPECT_TRUE(in.right);
    none.close();
    EXPECT_EQ(none.joystick, nullptr);
}

TEST_F(Pads, OpeningReportsTheMappingOrWhyNot) {
    // Success: one line on standard output naming the joystick and mapping.
    struct Mapping {
        // A hat of 0 or more is named before the axis, and "none" appears when both are -1. The
        // numbers are printed as configured even if the pad lacks them: axis2, hat3 and button5
        // don't exist on this one.
        int axis, hat, accel, brake;
        const char* text;
    } mappings[] = {{2, -1, 1, -1, "(turn axis2, accel button1, brake button-1)"},
                    {0, 3, -1, 5, "(turn hat3, accel button-1, brake button5)"},
                    {-1, -1, -1, -1, "(turn none, accel button-1, brake button-1)"}};
    for (const Mapping& m : mappings) {
        GamepadConfig c;
        c.turn_axis = m.axis;
        c.turn_hat = m.hat;
        c.accelerate_button = m.accel;
        c.brake_button = m.brake;
        open_virtual(c);
        // Each round attaches one more pad, and pad.close() does not detach the earlier ones. The
        // newest is taken to be the last index.
        const int index = SDL_NumJoysticks() - 1;
        const char* name = SDL_JoystickNameForIndex(index);
        EXPECT_EQ(opened_line, "gamepad: joystick " + std::to_string(index) + " = \"" +
                                   (name ? name : "unknown") + "\" " + m.text + "\n");
        EXPECT_EQ(pad.config.accelerate_button, m.accel);
        // Opening again gives the previous handle back first.
        pad.close();
    }

    // Failures: a message on standard error, no handle, keyboard only.
    const int count = SDL_NumJoysticks();
    // Valid indexes run from 0 to count - 1, so js<count> is the first one not connected. With
    // three pads that is js3, reported with "3 attached". js99999999999 does not fit a 32-bit int
    // and is refused as a bad name, not as a missing joystick.
    ASSERT_GE(count, 1);
    struct Failure {
        bool enabled;
        std::string device;
        std::string message;
    } failures[] = {
        {true, "pad", "gamepad: bad device \"pad\" (want e.g. js0) \xE2\x80\x94 keyboard still works\n"},
        {true, "js" + std::to_string(count),
         "gamepad: joystick " + std::to_string(count) + " not connected (" +
             std::to_string(count) + " attached) \xE2\x80\x94 keyboard still works\n"},
        {true, "js99999999999", "gamepad: bad device \"js99999999999\" (want e.g. js0) "
                                "\xE2\x80\x94 keyboard still works\n"},
        {true, "", ""},      // a section without a device: keyboard, silently
        {false, "js0", ""},  // no section for this player
    };
    for (const Failure& f : failures) {
        GamepadConfig c;
        c.enabled = f.enabled;
        c.device = f.device;
        c.brake_button = 3;
        Gamepad p;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        open_gamepad(p, c);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), f.message) << f.device;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << f.device;
        EXPECT_EQ(p.joystick, nullptr) << f.device;
        EXPECT_EQ(p.config.brake_button, 3);  // the mapping is kept all the same
        EXPECT_EQ(p.config.device, f.device);
    }
}

TEST_F(Pads, ExampleFileOpensBothPads) {
    // The shipped example maps js0 and js1; with two pads attached both open.
    for (int i = 0; i < 2; ++i)
        ASSERT_GE(SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 2, 4, 1), 0);
    // The example refers to js0 and js1 by index, so a real joystick could take one of these
    // places and be opened instead.
    if (SDL_NumJoysticks() != 2) GTEST_SKIP() << "real joysticks attached";
    GamepadConfig red, blue;
    ASSERT_TRUE(load_input_conf(BRUMBEL_SOURCE_DIR "/input.conf.example", red, blue));
    Gamepad p1, p2;
    testing::internal::CaptureStdout();
    open_gamepad(p1, red);
    open_gamepad(p2, blue);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(p1.joystick, nullptr);
    EXPECT_NE(p2.joystick, nullptr);
    // Only the start of each line is checked, which leaves the example free to change its axis and
    // button numbers.
    EXPECT_NE(out.find("gamepad: joystick 0 = "), std::string::npos) << out;
    EXPECT_NE(out.find("gamepad: joystick 1 = "), std::string::npos) << out;
    // These pads are locals that TearDown does not know, so they are closed here, before it
    // detaches the devices and quits SDL.
    p1.close();
    p2.close();
}

TEST(GamepadTest, NoJoystickSaysSoAndReturnsZero) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    const int real = SDL_NumJoysticks();
    // The count is taken first and the subsystem given back, so that run_gamepad_test has to start
    // it itself. SDL counts these starts: a leftover one from here would make the SDL_WasInit
    // check below fail.
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    // With a pad attached the mode would watch it until killed.
    if (real != 0) GTEST_SKIP() << real << " joystick(s) attached to this machine";
    testing::internal::CaptureStdout();
    const int status = run_gamepad_test();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "gamepad-test: 0 joystick(s) attached\n  (plug one in and rerun)\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_JOYSTICK), 0u);  // it gave the subsystem back
    SDL_Quit();
}

namespace {

// Reads from `fd` until `until` appears in `so_far` plus what was read, or
// the deadline passes; returns what was read.
std::string read_until(int fd, const std::string& so_far, const std::string& until,
                       int timeout_ms) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // Searches old and new text together, so a marker is found when it is split between two reads
    // or came in with an earlier one.
    while ((so_far + out).find(until) == std::string::npos) {
        // The time left is worked out anew in each round, so the limit holds for the whole wait
        // and not for each chunk.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Also keeps a negative timeout away from poll, which would take it as waiting without
        // limit.
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[512];
        const ssize_t n = read(fd, buf, sizeof buf);
        // Zero means that the writing end is closed, as when the child has ended, so there is
        // nothing left to wait for.
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace

TEST(GamepadTest, WatchesAndPrintsEveryChange) {
    // The mode never returns while a joystick is attached, so it runs in a
    // child process on a virtual pad. A thread in the child moves the
    // controls one batch at a time, each when the parent has seen the
    // previous batch reported, so the output does not depend on timing.
    int out_pipe[2], step_pipe[2];
    // out_pipe carries the child's standard output to the parent, step_pipe one byte back for each
    // batch the child may play.
    ASSERT_EQ(pipe(out_pipe), 0);
    ASSERT_EQ(pipe(step_pipe), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(out_pipe[0]);
        // With its own copy of the writing end gone, the child's read can see end of file once the
        // parent closes the other copy.
        close(step_pipe[1]);
        dup2(out_pipe[1], STDOUT_FILENO);
        SDL_setenv("SDL_VIDEODRIVER", "dummy", 1);
        // The child leaves through _exit so that it does not run the parent's exit handlers or
        // flush its copied output buffers. Each failure has its own code, which the parent prints.
        // 3 also covers a joystick that is already attached, because the expected text fixes the
        // indexes 0 and 1.
        if (SDL_Init(SDL_INIT_JOYSTICK) != 0 || SDL_NumJoysticks() != 0) _exit(3);
        const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 2, 3, 1);
        SDL_Joystick* js = SDL_JoystickOpen(index);
        if (!js) _exit(4);
        // A second device that no controller mapping knows; it stays still.
        SDL_VirtualJoystickDesc plain{};
        // SDL checks the version to know the layout of the description; the members not set here
        // stay zero from the braces.
        plain.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        plain.type = SDL_JOYSTICK_TYPE_UNKNOWN;
        plain.naxes = 1;
        plain.nbuttons = 1;
        plain.name = "Plain Stick";
        if (SDL_JoystickAttachVirtualEx(&plain) != 1) _exit(6);
        const char* name = SDL_JoystickName(js);
        std::printf("%s\n", name ? name : "unknown");  // for the parent's expected text
        // Standard output is now a pipe and therefore fully buffered; without the flush the name
        // could stay in the child's buffer.
        std::fflush(stdout);
        // At start: a trigger resting at the far end, a stick off centre by
        // exactly the report step, a button held and the D-pad diagonal.
        SDL_JoystickSetVirtualAxis(js, 0, -32768);
        SDL_JoystickSetVirtualAxis(js, 1, 6000);
        SDL_JoystickSetVirtualButton(js, 1, 1);
        SDL_JoystickSetVirtualHat(js, 0, SDL_HAT_LEFTUP);
        // Applies the four values now, so that the mode finds them as the resting state when it
        // starts.
        SDL_JoystickUpdate();
        const int step_fd = step_pipe[0];
        // Detached because the main thread stays in run_gamepad_test until the parent kills the
        // process. Each read blocks until the parent sends a byte, and a closed pipe ends the
        // thread.
        std::thread([js, step_fd] {
            char c;
            if (read(step_fd, &c, 1) != 1) return;
            // -27000 is less than 6000 away from -32768 and prints nothing. 12001 is more than
            // 6000 away from both 0 and the starting 6000, so it is printed from either base.
            SDL_JoystickSetVirtualAxis(js, 0, -27000);  // moved by 5768: quiet
            SDL_JoystickSetVirtualAxis(js, 1, 12001);   // 6001 from the last report, 0
            if (read(step_fd, &c, 1) != 1) return;
            SDL_JoystickSetVirtualButton(js, 1, 0);
            SDL_JoystickSetVirtualHat(js, 0, SDL_HAT_RIGHT);
            if (read(step_fd, &c, 1) != 1) return;
            SDL_JoystickSetVirtualAxis(js, 0, 0);
            SDL_JoystickSetVirtualButton(js, 2, 1);
            SDL_JoystickSetVirtualHat(js, 0, SDL_HAT_CENTERED);
        }).detach();
        run_gamepad_test();
        _exit(5);
    }
    // If the parent kept this writing end open, a child that died early would never give end of
    // file, and each wait would run to its time limit.
    close(out_pipe[1]);
    close(step_pipe[0]);
    std::string out;
    // Each marker belongs to the last line its batch prints, so seeing it means that the lines
    // before it have arrived. The bytes sent after the first three markers release the three
    // batches; the fourth is never read.
    for (const char* seen : {"hat0 diagonal", "axis1 =", "hat0 RIGHT", "hat0 centered"}) {
        out += read_until(out_pipe[0], out, seen, 10000);
        // Leaves the loop rather than the test, so the child is still killed and collected below.
        if (out.find(seen) == std::string::npos) break;
        if (write(step_pipe[1], "x", 1) != 1) break;
    }
    // Works for a child that has already ended as well, since its process id stays reserved until
    // waitpid.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(out_pipe[0]);
    close(step_pipe[1]);
    // Death by signal proves that the mode was still running when it was killed. An exit code
    // instead names the step that failed, 5 meaning that the mode returned. The check comes after
    // the clean-up, so a failure leaves no child or pipe behind.
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended early with " << WEXITSTATUS(status);

    // The child's first line is the name SDL gave its pad. It is cut off here and put into the
    // expected text, so the test does not depend on that name.
    const size_t name_end = out.find('\n');
    ASSERT_NE(name_end, std::string::npos);
    const std::string name = out.substr(0, name_end);
    // The exact match also proves silence: a line for axis0 at -27000 or axis1 at 6000 would make
    // it fail.
    EXPECT_EQ(out.substr(name_end + 1),
              "gamepad-test: 2 joystick(s) attached\n"
              "  joystick 0: \"" + name + "\" \xE2\x80\x94 2 axes, 3 buttons, 1 hats\n"
              "    game controller: yes, mapping \"" + name + "\" (no input.conf needed)\n"
              "  joystick 1: \"Plain Stick\" \xE2\x80\x94 1 axes, 1 buttons, 0 hats\n"
              "    game controller: no (map it in input.conf)\n"
              "\nMove a stick or press a button to see its number.\n"
              "Put these into input.conf as turn=axisN / accelerate=buttonN / brake=buttonN.\n"
              "Press Ctrl-C to quit.\n\n"
              "joystick 0  axis0 = -32768 (left/up)\n"
              "joystick 0  button1 PRESSED\n"
              "joystick 0  hat0 diagonal  (D-pad; use turn=hat0)\n"
              "joystick 0  axis1 =  12001 (right/down)\n"
              "joystick 0  button1 released\n"
              "joystick 0  hat0 RIGHT  (D-pad; use turn=hat0)\n"
              "joystick 0  axis0 =      0\n"
              "joystick 0  button2 PRESSED\n"
              "joystick 0  hat0 centered  (D-pad; use turn=hat0)\n");
}
