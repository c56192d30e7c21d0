// Joysticks and gamepads: the input.conf mapping, opening the configured
// pads, merging their state into a player's controls, and the test mode
// that shows the raw numbers to put into the file. A pad only ever adds to
// the keyboard; every failure leaves the keyboard working.
#pragma once

#include <SDL.h>

#include <string>

#include "physics.h"

// One player's mapping as read from input.conf. Indices are raw SDL
// joystick indices; -1 switches a control off.
struct GamepadConfig {
    bool enabled = false;       // a section for this player was read
    std::string device;         // as written, e.g. js0; its first number is the device index
    int turn_axis = -1;         // axis that steers
    int turn_hat = -1;          // hat that steers; a valid hat wins over the axis
    int accelerate_button = -1;
    int brake_button = -1;      // works the handbrake
};

// One player's pad. Owns its joystick handle; there is no destructor on
// purpose: open pads stay open until SDL shuts down at the end of the program.
class Gamepad {
public:
    Gamepad() = default;
    Gamepad(const Gamepad&) = delete;
    Gamepad& operator=(const Gamepad&) = delete;
    Gamepad(Gamepad&& other) noexcept;
    Gamepad& operator=(Gamepad&& other) noexcept;

    // Refreshes the state of all open joysticks; nothing without a handle.
    void poll();
    // Closes the handle if there is one.
    void close();

    GamepadConfig config;
    SDL_Joystick* joystick = nullptr;  // null when no joystick is open
};

// Reads input.conf into the red and blue records. False, with the records
// untouched and no message, when the file cannot be opened; true otherwise,
// whatever it holds.
bool load_input_conf(const std::string& path, GamepadConfig& red, GamepadConfig& blue);

// Takes a copy of the mapping and opens its joystick when it names one.
// Failures are reported on standard error and leave the pad without a handle.
void open_gamepad(Gamepad& pad, const GamepadConfig& config);

// Sets (never clears) the fields of `in` from the pad's buttons and its hat
// or axis. Steering is swapped while reversing when reverse_swap is on.
void apply_gamepad(const Gamepad& pad, Input& in, bool reverse_swap, bool reversing);

// The -gamepad-test mode: lists the joysticks and prints every change of
// their controls. Returns 1 when the joystick subsystem fails and 0 when no
// joystick is attached; otherwise it watches until the process is ended.
int run_gamepad_test();
