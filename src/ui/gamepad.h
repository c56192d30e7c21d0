// Joysticks and gamepads: the input.conf mapping, opening the configured
// pads, known game controllers that need no configuration, pads plugged in
// and out while the game runs, merging their state into a player's controls,
// and the test mode that shows the raw numbers to put into the file. A pad
// only ever adds to the keyboard; every failure leaves the keyboard working.
#pragma once

#include <SDL.h>

#include <string>
#include <vector>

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

// One player's pad: either a joystick read through its input.conf mapping,
// or a game controller that SDL's database knows, read through the standard
// bindings (then `config` stays at its defaults). Owns its handle; there is
// no destructor on purpose: open pads stay open until SDL shuts down at the
// end of the program, or until the pad is unplugged.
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
    // Set when the pad was opened as a known game controller; `joystick` is
    // then the controller's own joystick and is closed with it.
    SDL_GameController* controller = nullptr;
};

// Reads input.conf into the red and blue records. False, with the records
// untouched and no message, when the file cannot be opened; true otherwise,
// whatever it holds.
bool load_input_conf(const std::string& path, GamepadConfig& red, GamepadConfig& blue);

// Takes a copy of the mapping and opens its joystick when it names one.
// Failures are reported on standard error and leave the pad without a handle.
void open_gamepad(Gamepad& pad, const GamepadConfig& config);

// Sets (never clears) the fields of `in` from the pad's buttons and its hat
// or axis, or, for a game controller, from the standard bindings: right
// trigger or A accelerates unless left trigger or B brakes, X is the
// handbrake, the left stick and the d-pad steer. Steering is not swapped
// here: the tick swaps it while reversing, as for the keyboard.
void apply_gamepad(const Gamepad& pad, Input& in);

// Adds the controller mappings of every gamecontrollerdb.txt found in
// `paths` (missing files are skipped) to the ones SDL has built in. The
// game-controller subsystem must be up. Returns how many mappings were added.
int load_controller_database(const std::vector<std::string>& paths);
// Where the game looks for gamecontrollerdb.txt: the usual system folders,
// then the working directory, so a copy beside input.conf wins.
std::vector<std::string> controller_database_paths();

// Both players' pads and the rules that give pads to players while the game
// runs. A player whose input.conf section has a device line keeps exactly
// that joystick and mapping; the others get the known game controllers,
// red first. A pad unplugged and plugged in again goes back to its player.
class Gamepads {
public:
    Gamepads() = default;
    Gamepads(const Gamepads&) = delete;
    Gamepads& operator=(const Gamepads&) = delete;

    // Set-up: starts SDL's game-controller layer and loads the controller
    // database, opens the joysticks input.conf names (as open_gamepad does)
    // and gives the known controllers attached now to the players still
    // without a pad. Records that are not enabled configure nothing.
    void start(const GamepadConfig& red, const GamepadConfig& blue,
               const std::vector<std::string>& database = controller_database_paths());

    // A joystick or controller added or removed: frees the pad of a player
    // whose device went away, and gives devices no player holds to the
    // players they belong to. Returns the text to show the players ("red
    // gamepad disconnected", "gamepad connected: NAME (red)"), empty when no
    // player's pad changed. Other events are ignored.
    std::string handle_event(const SDL_Event& e);

    // The same without an event: for the moments after screens that do not
    // pass device events on (the intro), so no pad plugged in meanwhile is
    // missed. Returns the text to show, as handle_event does.
    std::string refresh();

    // The player (0 red, 1 blue) whose game controller's Start button this
    // event pressed, or -1.
    int start_pressed(const SDL_Event& e) const;

    Gamepad pads[2];  // red, blue

private:
    std::string release_detached(SDL_JoystickID which);
    std::string assign_free_devices(bool reopen_configured);
    int claim(int device_index, bool reopen_configured) const;
    bool open_for(int player, int device_index);

    GamepadConfig configs_[2];
    bool configured_[2] = {false, false};  // input.conf names a device for the player
    std::string identity_[2];              // GUID and name of the player's last pad
};

// The -gamepad-test mode: lists the joysticks and prints every change of
// their controls. Returns 1 when the joystick subsystem fails and 0 when no
// joystick is attached; otherwise it watches until the process is ended.
int run_gamepad_test();
