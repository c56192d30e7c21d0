// Known game controllers without input.conf, and pads plugged in and out
// while the game runs. SDL's virtual joysticks stand in for real pads: each
// has its own name and USB ids, so its GUID is its own, and a controller
// database line for that GUID makes it a known controller exactly as the
// community database does for a real pad.
#include <gtest/gtest.h>

#include <SDL.h>

#include <fstream>
#include <string>
#include <vector>

#include "audio.h"
#include "game_loop.h"
#include "gamepad.h"
#include "menu.h"
#include "render.h"
#include "test_support.h"
#include "track.h"

namespace {

// The layout of the test pads: 6 axes, 8 buttons, 1 hat.
enum { AXIS_LEFTX = 0, AXIS_LT = 2, AXIS_RT = 5 };
enum { BTN_A = 0, BTN_B = 1, BTN_X = 2, BTN_START = 7 };

std::string guid_of(int index) {
    char guid[64];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof guid);
    return guid;
}

// A controller database line for the device at this index, in the form
// gamecontrollerdb.txt uses (SDL skips file lines for other platforms and
// lines without one).
std::string mapping_line(int index, const std::string& name) {
    return guid_of(index) + "," + name +
           ",a:b0,b:b1,x:b2,start:b7,leftx:a0,lefttrigger:a2,righttrigger:a5,dpleft:h0.8,"
           "dpright:h0.2,platform:Linux,";
}

// A trigger's raw axis runs from -32768 at rest to 32767 fully pulled; SDL
// hands it to the game as 0 to 32767.
constexpr Sint16 TRIGGER_REST = -32768;
constexpr Sint16 TRIGGER_FULL = 32767;

// Attaches a virtual pad; `known` adds its database line first, so SDL
// already knows it when the added events go out.
int attach(const char* name, Uint16 product, bool known) {
    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_UNKNOWN;
    d.naxes = 6;
    d.nbuttons = 8;
    d.nhats = 1;
    d.vendor_id = 0x1209;
    d.product_id = product;
    d.name = name;
    if (known) {
        // The GUID does not depend on the index, so it can be read from a
        // first attachment that is then taken away again unseen.
        const int probe = SDL_JoystickAttachVirtualEx(&d);
        if (probe < 0) return -1;
        const std::string line = mapping_line(probe, name);
        SDL_JoystickDetachVirtual(probe);
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_JOYDEVICEADDED, SDL_CONTROLLERDEVICEREMAPPED);
        if (SDL_GameControllerAddMapping(line.c_str()) < 0) return -1;
    }
    return SDL_JoystickAttachVirtualEx(&d);
}

int index_named(const char* name) {
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        const char* n = SDL_JoystickNameForIndex(i);
        if (n && std::string(n) == name) return i;
    }
    return -1;
}

void detach(const char* name) {
    const int index = index_named(name);
    ASSERT_GE(index, 0) << name;
    ASSERT_EQ(SDL_JoystickDetachVirtual(index), 0) << SDL_GetError();
}

struct GamepadHotPlug : testing::Test {
    void SetUp() override {
        SDL_setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
        if (SDL_NumJoysticks() != 0) GTEST_SKIP() << "real joysticks attached";
        // Mappings must exist before the attach; the game-controller layer
        // is started by Gamepads::start, so start it here for them already.
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    }
    void TearDown() override {
        for (Gamepad& p : pads.pads) p.close();
        for (int i = SDL_NumJoysticks() - 1; i >= 0; --i)
            if (SDL_JoystickIsVirtual(i)) SDL_JoystickDetachVirtual(i);
        SDL_Quit();
    }

    void start(const GamepadConfig& red = {}, const GamepadConfig& blue = {}) {
        testing::internal::CaptureStdout();
        pads.start(red, blue, {});
        started_out = testing::internal::GetCapturedStdout();
    }

    // Hands every pending event to the pads, as the race loop and the menu
    // do; returns the texts the players were shown, in order.
    std::vector<std::string> deliver() {
        std::vector<std::string> notes;
        SDL_PumpEvents();
        SDL_Event e;
        testing::internal::CaptureStdout();
        while (SDL_PollEvent(&e)) {
            const std::string note = pads.handle_event(e);
            if (!note.empty()) notes.push_back(note);
        }
        events_out = testing::internal::GetCapturedStdout();
        return notes;
    }

    // Lets go of both triggers of a player's controller.
    void rest_triggers(SDL_Joystick* js) {
        SDL_JoystickSetVirtualAxis(js, AXIS_LT, TRIGGER_REST);
        SDL_JoystickSetVirtualAxis(js, AXIS_RT, TRIGGER_REST);
    }

    Input read(int player, Input in = {}) {
        pads.pads[player].poll();
        apply_gamepad(pads.pads[player], in);
        return in;
    }

    Gamepads pads;
    std::string started_out, events_out;
};

std::string controls(const Input& in) {
    return std::string(in.accelerate ? "A" : "-") + (in.handbrake ? "H" : "-") +
           (in.left ? "L" : "-") + (in.right ? "R" : "-");
}

using Notes = std::vector<std::string>;

}  // namespace

TEST_F(GamepadHotPlug, KnownControllerDrivesRedWithoutInputConf) {
    ASSERT_GE(attach("Plain Stick", 1, false), 0);  // unknown: needs input.conf
    ASSERT_EQ(attach("Rally Pad", 2, true), 1);
    start();
    ASSERT_NE(pads.pads[0].controller, nullptr);
    EXPECT_EQ(pads.pads[1].joystick, nullptr);  // the plain stick is left alone
    EXPECT_EQ(started_out, "gamepad: joystick 1 = \"Rally Pad\" (game controller) for red\n");
    EXPECT_TRUE(deliver().empty());  // the start-up added events change nothing

    SDL_Joystick* js = pads.pads[0].joystick;
    const Sint16 REST = TRIGGER_REST, FULL = TRIGGER_FULL;
    const Sint16 SLIGHT = -20000;  // about 6400 of 32767: inside the dead zone
    struct Case {
        const char* name;
        Sint16 rt, lt, leftx;
        bool a, b, x;
        Uint8 hat;
        const char* want;
    } cases[] = {
        {"idle", REST, REST, 0, false, false, false, SDL_HAT_CENTERED, "----"},
        {"right trigger", FULL, REST, 0, false, false, false, SDL_HAT_CENTERED, "A---"},
        {"A", REST, REST, 0, true, false, false, SDL_HAT_CENTERED, "A---"},
        {"right trigger barely pulled", SLIGHT, REST, 0, false, false, false, 0, "----"},
        {"B brakes over A", REST, REST, 0, true, true, false, SDL_HAT_CENTERED, "----"},
        {"left trigger brakes over the right", FULL, FULL, 0, false, false, false, 0, "----"},
        {"left trigger barely pulled", FULL, SLIGHT, 0, false, false, false, 0, "A---"},
        {"X handbrake", REST, REST, 0, false, false, true, SDL_HAT_CENTERED, "-H--"},
        {"stick at the dead zone", REST, REST, -8000, false, false, false, 0, "----"},
        {"stick left", REST, REST, -8001, false, false, false, SDL_HAT_CENTERED, "--L-"},
        {"stick right", REST, REST, 8001, false, false, false, SDL_HAT_CENTERED, "---R"},
        {"d-pad left", REST, REST, 0, false, false, false, SDL_HAT_LEFT, "--L-"},
        {"d-pad right while accelerating", FULL, REST, 0, false, false, false, SDL_HAT_RIGHT,
         "A--R"},
        {"d-pad up does not steer", REST, REST, 0, false, false, false, SDL_HAT_UP, "----"},
    };
    for (const Case& c : cases) {
        SDL_JoystickSetVirtualAxis(js, AXIS_RT, c.rt);
        SDL_JoystickSetVirtualAxis(js, AXIS_LT, c.lt);
        SDL_JoystickSetVirtualAxis(js, AXIS_LEFTX, c.leftx);
        SDL_JoystickSetVirtualButton(js, BTN_A, c.a);
        SDL_JoystickSetVirtualButton(js, BTN_B, c.b);
        SDL_JoystickSetVirtualButton(js, BTN_X, c.x);
        SDL_JoystickSetVirtualHat(js, 0, c.hat);
        EXPECT_EQ(controls(read(0)), c.want) << c.name;
    }

    // B never clears what the keyboard set.
    SDL_JoystickSetVirtualHat(js, 0, SDL_HAT_CENTERED);
    SDL_JoystickSetVirtualAxis(js, AXIS_LEFTX, 30000);
    SDL_JoystickSetVirtualButton(js, BTN_B, 1);
    Input keyboard;
    keyboard.accelerate = true;
    EXPECT_EQ(controls(read(0, keyboard)), "A--R");
}

TEST_F(GamepadHotPlug, TwoPadsGoToRedThenBlue) {
    start();
    EXPECT_EQ(started_out, "");
    ASSERT_GE(attach("Pad One", 11, true), 0);
    EXPECT_EQ(deliver(), Notes{"gamepad connected: Pad One (red)"});
    EXPECT_EQ(events_out, "gamepad: joystick 0 = \"Pad One\" (game controller) for red\n");
    ASSERT_GE(attach("Plain Stick", 12, false), 0);
    EXPECT_TRUE(deliver().empty());  // not known, not in input.conf
    ASSERT_GE(attach("Pad Two", 13, true), 0);
    EXPECT_EQ(deliver(), Notes{"gamepad connected: Pad Two (blue)"});
    ASSERT_GE(attach("Pad Three", 14, true), 0);
    EXPECT_TRUE(deliver().empty());  // both players have one
    EXPECT_STREQ(SDL_GameControllerName(pads.pads[0].controller), "Pad One");
    EXPECT_STREQ(SDL_GameControllerName(pads.pads[1].controller), "Pad Two");
}

TEST_F(GamepadHotPlug, RemovalReleasesAndReplugReclaimsThePlayer) {
    ASSERT_GE(attach("Pad One", 21, true), 0);
    ASSERT_GE(attach("Pad Two", 22, true), 0);
    start();
    ASSERT_NE(pads.pads[0].controller, nullptr);
    ASSERT_NE(pads.pads[1].controller, nullptr);
    rest_triggers(pads.pads[0].joystick);
    SDL_JoystickSetVirtualButton(pads.pads[0].joystick, BTN_A, 1);
    SDL_JoystickSetVirtualButton(pads.pads[0].joystick, BTN_X, 1);
    EXPECT_EQ(controls(read(0)), "AH--");

    detach("Pad One");
    EXPECT_EQ(deliver(), Notes{"red gamepad disconnected"});
    EXPECT_EQ(events_out, "gamepad: red gamepad disconnected\n");
    EXPECT_EQ(pads.pads[0].joystick, nullptr);
    EXPECT_EQ(controls(read(0)), "----");  // as if everything were let go
    Input keyboard;
    keyboard.left = true;
    EXPECT_EQ(controls(read(0, keyboard)), "--L-");  // the keyboard still drives
    EXPECT_NE(pads.pads[1].controller, nullptr);

    detach("Pad Two");
    EXPECT_EQ(deliver(), Notes{"blue gamepad disconnected"});
    // Plugged back in the other order, each pad finds its own player.
    ASSERT_GE(attach("Pad Two", 22, true), 0);
    EXPECT_EQ(deliver(), Notes{"gamepad connected: Pad Two (blue)"});
    EXPECT_EQ(pads.pads[0].joystick, nullptr);
    ASSERT_GE(attach("Pad One", 21, true), 0);
    EXPECT_EQ(deliver(), Notes{"gamepad connected: Pad One (red)"});
    EXPECT_STREQ(SDL_GameControllerName(pads.pads[0].controller), "Pad One");
    rest_triggers(pads.pads[0].joystick);
    SDL_JoystickSetVirtualButton(pads.pads[0].joystick, BTN_A, 1);
    EXPECT_EQ(controls(read(0)), "A---");

    // A new pad takes the first free place even if another pad had it.
    detach("Pad One");
    EXPECT_EQ(deliver(), Notes{"red gamepad disconnected"});
    ASSERT_GE(attach("Pad Three", 23, true), 0);
    EXPECT_EQ(deliver(), Notes{"gamepad connected: Pad Three (red)"});
}

TEST_F(GamepadHotPlug, InputConfDeviceKeepsItsMapping) {
    // Red names js0 with its own mapping; js0 is a known controller, yet it
    // is read through input.conf. Blue has no device line and takes the
    // next known controller, never red's.
    ASSERT_EQ(attach("Pad One", 31, true), 0);
    ASSERT_EQ(attach("Pad Two", 32, true), 1);
    GamepadConfig red, blue;
    red.enabled = true;
    red.device = "js0";
    red.turn_axis = 1;
    red.accelerate_button = 3;
    blue.enabled = true;
    start(red, blue);
    EXPECT_EQ(started_out,
              "gamepad: joystick 0 = \"Pad One\" (turn axis1, accel button3, brake button-1)\n"
              "gamepad: joystick 1 = \"Pad Two\" (game controller) for blue\n");
    ASSERT_NE(pads.pads[0].joystick, nullptr);
    EXPECT_EQ(pads.pads[0].controller, nullptr);
    SDL_Joystick* js = pads.pads[0].joystick;
    SDL_JoystickSetVirtualButton(js, BTN_A, 1);  // not red's accelerate
    SDL_JoystickSetVirtualAxis(js, AXIS_LEFTX, -30000);
    SDL_JoystickSetVirtualAxis(js, 1, 30000);
    EXPECT_EQ(controls(read(0)), "---R");
    SDL_JoystickSetVirtualButton(js, 3, 1);
    EXPECT_EQ(controls(read(0)), "A--R");

    // Its Start button is no Escape: only controllers have the standard
    // bindings.
    SDL_JoystickSetVirtualButton(js, BTN_START, 1);
    SDL_PumpEvents();
    SDL_Event e;
    bool start_seen = false;
    while (SDL_PollEvent(&e)) start_seen = start_seen || pads.start_pressed(e) >= 0;
    EXPECT_FALSE(start_seen);

    // Unplugged and plugged back in, it comes back with red's mapping.
    detach("Pad One");
    EXPECT_EQ(deliver(), Notes{"red gamepad disconnected"});
    ASSERT_GE(attach("Pad One", 31, true), 0);
    EXPECT_EQ(deliver(), Notes{"gamepad connected: Pad One (red)"});
    EXPECT_EQ(pads.pads[0].controller, nullptr);
    EXPECT_EQ(pads.pads[0].config.accelerate_button, 3);
}

TEST_F(GamepadHotPlug, InputConfDeviceAppearingLaterOpensAsConfigured) {
    GamepadConfig blue;
    blue.enabled = true;
    blue.device = "js0";
    blue.turn_hat = 0;
    blue.brake_button = 2;
    testing::internal::CaptureStderr();
    start({}, blue);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "gamepad: joystick 0 not connected (0 attached) \xE2\x80\x94 keyboard still works\n");
    // An unknown stick at js0: input.conf names it for blue.
    ASSERT_EQ(attach("Plain Stick", 41, false), 0);
    EXPECT_EQ(deliver(), Notes{"gamepad connected: Plain Stick (blue)"});
    EXPECT_EQ(events_out,
              "gamepad: joystick 0 = \"Plain Stick\" (turn hat0, accel button-1, brake button2)\n");
    SDL_JoystickSetVirtualHat(pads.pads[1].joystick, 0, SDL_HAT_LEFTUP);
    SDL_JoystickSetVirtualButton(pads.pads[1].joystick, 2, 1);
    EXPECT_EQ(controls(read(1)), "-HL-");
    // Red, without input.conf, still gets the known controllers.
    ASSERT_GE(attach("Pad One", 42, true), 0);
    EXPECT_EQ(deliver(), Notes{"gamepad connected: Pad One (red)"});
}

TEST_F(GamepadHotPlug, RefreshCatchesUpWithEventsAnotherScreenSwallowed) {
    start();
    ASSERT_GE(attach("Pad One", 91, true), 0);
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);  // as the intro drops them
    testing::internal::CaptureStdout();
    EXPECT_EQ(pads.refresh(), "gamepad connected: Pad One (red)");
    EXPECT_EQ(pads.refresh(), "");
    detach("Pad One");
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    EXPECT_EQ(pads.refresh(), "red gamepad disconnected");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(pads.pads[0].joystick, nullptr);
}

TEST_F(GamepadHotPlug, StartButtonNamesItsPlayer) {
    ASSERT_GE(attach("Pad One", 51, true), 0);
    ASSERT_GE(attach("Pad Two", 52, true), 0);
    start();
    for (int player : {1, 0}) {
        SDL_JoystickSetVirtualButton(pads.pads[player].joystick, BTN_START, 1);
        SDL_JoystickUpdate();
        int pressed = -1;
        SDL_Event e;
        while (SDL_PollEvent(&e))
            if (pads.start_pressed(e) >= 0) pressed = pads.start_pressed(e);
        EXPECT_EQ(pressed, player);
        SDL_JoystickSetVirtualButton(pads.pads[player].joystick, BTN_START, 0);
        SDL_JoystickUpdate();
        while (SDL_PollEvent(&e)) EXPECT_EQ(pads.start_pressed(e), -1);
    }
}

TEST(GamepadHotPlugDatabase, MappingsFileMakesAPadKnown) {
    SDL_setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    if (SDL_NumJoysticks() != 0) GTEST_SKIP() << "real joysticks attached";
    const int index = attach("Shop Pad", 61, false);
    ASSERT_EQ(index, 0);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0);
    ASSERT_FALSE(SDL_IsGameController(index));
    const TempDir dir("brumbel_hotplug");
    const std::string db = (dir.path / "gamecontrollerdb.txt").string();
    std::ofstream(db) << "# Game Controller DB\n" << mapping_line(index, "Shop Pad (mapped)") << "\n";
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);

    Gamepads pads;
    testing::internal::CaptureStdout();
    pads.start({}, {}, {(dir.path / "missing.txt").string(), db});
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "gamepad: 1 controller mappings from " + db +
                  "\n"
                  "gamepad: joystick 0 = \"Shop Pad (mapped)\" (game controller) for red\n");
    EXPECT_NE(pads.pads[0].controller, nullptr);
    pads.pads[0].close();
    SDL_JoystickDetachVirtual(0);
    SDL_Quit();
}

namespace {

// The race loop without a window, as in the loop tests, with the pads of
// the hot-plug fixture.
struct GameLoopHotPlug : GamepadHotPlug {
    Audio audio;
    Fonts fonts;
    GameLoop loop{nullptr, nullptr, audio, fonts, true, false, false, false, false, false, 0, 0};

    void SetUp() override {
        GamepadHotPlug::SetUp();
        if (IsSkipped()) return;
        loop.track = make_default_track();
        PIXELS_PER_CELL = 17;
        ZOOM_LEVEL = 0;
        loop.p1.number = 1;
        loop.p2.number = 2;
        loop.apply_viewports();
        loop.set_start_mode(0, 3);
        testing::internal::CaptureStdout();
        loop.restart_race(false, true);
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override {
        for (Gamepad& p : loop.gamepads.pads) p.close();
        GamepadHotPlug::TearDown();
    }
    // The pads as the race loop's set-up starts them, without input.conf,
    // and the start-up events handed over.
    void start_pads() {
        testing::internal::CaptureStdout();
        loop.gamepads.start({}, {}, {});
        testing::internal::GetCapturedStdout();
        poll();
    }
    void poll() {
        SDL_PumpEvents();
        testing::internal::CaptureStdout();
        loop.poll_events();
        testing::internal::GetCapturedStdout();
    }
};

}  // namespace

TEST_F(GameLoopHotPlug, RemovalMidRaceReleasesTheCarAndToasts) {
    ASSERT_GE(attach("Pad One", 71, true), 0);
    start_pads();
    SDL_Joystick* js = loop.gamepad1.joystick;
    ASSERT_NE(js, nullptr);
    rest_triggers(js);
    SDL_JoystickSetVirtualAxis(js, AXIS_RT, TRIGGER_FULL);
    SDL_JoystickSetVirtualAxis(js, AXIS_LEFTX, -32768);
    loop.frame_inputs();
    EXPECT_EQ(controls(loop.p1.input), "A-L-");
    EXPECT_EQ(controls(loop.p2.input), "----");

    detach("Pad One");
    poll();
    EXPECT_EQ(loop.toast_text, "red gamepad disconnected");
    EXPECT_GT(loop.toast_until, SDL_GetTicks());
    loop.frame_inputs();
    EXPECT_EQ(controls(loop.p1.input), "----");

    ASSERT_GE(attach("Pad One", 71, true), 0);
    poll();
    EXPECT_EQ(loop.toast_text, "gamepad connected: Pad One (red)");
    SDL_JoystickSetVirtualButton(loop.gamepad1.joystick, BTN_X, 1);
    loop.frame_inputs();
    EXPECT_EQ(controls(loop.p1.input), "-H--");
}

TEST_F(GameLoopHotPlug, StartActsAsEscape) {
    ASSERT_GE(attach("Pad One", 81, true), 0);
    start_pads();
    // After the first finish Escape ends the race at once; so does Start.
    loop.set_start_mode(1, 3);
    testing::internal::CaptureStdout();
    loop.restart_race(false, true);
    testing::internal::GetCapturedStdout();
    loop.sim.first_finish_ms = 1000;
    loop.sim.winner = 1;
    loop.p1.view.finish_ms = 1000;
    SDL_JoystickSetVirtualButton(loop.gamepad1.joystick, BTN_START, 1);
    SDL_JoystickUpdate();
    poll();
    EXPECT_TRUE(loop.sim.game_over);
    EXPECT_TRUE(loop.running);
}

TEST_F(GamepadHotPlug, MenuPassesDeviceEventsToThePadsAndShowsTheNote) {
    // The menu without a window, as in the menu tests: its note has no
    // texture then, but the pads change hands and the note's time is set.
    start();
    Menu m;
    m.device_events = [this](const SDL_Event& e) { return pads.handle_event(e); };
    m.overlay = 2;  // even over the help screen
    ASSERT_GE(attach("Pad One", 101, true), 0);
    SDL_PumpEvents();
    SDL_Event e;
    const uint32_t now = 5000;
    testing::internal::CaptureStdout();
    while (SDL_PollEvent(&e)) menu_handle_event(m, e, now);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(pads.pads[0].controller, nullptr);
    EXPECT_GT(m.pad_note_until, now);
    EXPECT_EQ(m.overlay, 2);  // a pad is no key press: the help stays

    m.pad_note_until = 0;
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.scancode = SDL_SCANCODE_P;
    m.overlay = 0;
    menu_handle_event(m, key, now);
    EXPECT_EQ(m.pad_note_until, 0u);  // other events tell nothing
}
