#include "gamepad.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>
#include <vector>

#include "util.h"

namespace {

// A stick has to travel this far from centre before it steers, so a worn
// pad resting slightly off centre does not pull the car.
constexpr int AXIS_DEAD_ZONE = 8000;
// The test mode reports an axis only after it moved this much, so a noisy
// stick does not flood the terminal.
constexpr int AXIS_REPORT_STEP = 6000;

std::string trim(const std::string& s) {
    const char* space = " \t\r\n";
    const size_t begin = s.find_first_not_of(space);
    if (begin == std::string::npos) return std::string();
    const size_t end = s.find_last_not_of(space);
    return s.substr(begin, end - begin + 1);
}

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The first run of decimal digits in the text: js0 -> 0, axis3 -> 3,
// button12 -> 12. -1 when there is no digit or the run does not fit an int.
int parse_indexed(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && !(s[i] >= '0' && s[i] <= '9')) ++i;
    if (i == s.size()) return -1;
    int64_t value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        value = value * 10 + (s[i] - '0');
        if (value > INT32_MAX) return -1;
    }
    return static_cast<int>(value);
}

void reset_section(GamepadConfig& c) {
    c = GamepadConfig{};
    c.enabled = true;
}

void apply_key(GamepadConfig& c, const std::string& key, const std::string& value) {
    if (key == "device") {
        c.device = value;
    } else if (key == "turn") {
        if (lower_ascii(value).compare(0, 3, "hat") == 0) {
            c.turn_hat = parse_indexed(value);
            c.turn_axis = -1;
        } else {
            c.turn_axis = parse_indexed(value);
            c.turn_hat = -1;
        }
    } else if (key == "accelerate") {
        c.accelerate_button = parse_indexed(value);
    } else if (key == "brake") {
        c.brake_button = parse_indexed(value);
    }
}

const char* hat_name(Uint8 h) {
    switch (h) {
        case SDL_HAT_CENTERED: return "centered";
        case SDL_HAT_UP: return "UP";
        case SDL_HAT_RIGHT: return "RIGHT";
        case SDL_HAT_DOWN: return "DOWN";
        case SDL_HAT_LEFT: return "LEFT";
        default: return "diagonal";
    }
}

const char* joystick_name(SDL_Joystick* js) {
    const char* name = SDL_JoystickName(js);
    return name ? name : "unknown";
}

}  // namespace

Gamepad::Gamepad(Gamepad&& other) noexcept
    : config(other.config), joystick(other.joystick), controller(other.controller) {
    other.joystick = nullptr;
    other.controller = nullptr;
}

Gamepad& Gamepad::operator=(Gamepad&& other) noexcept {
    if (this != &other) {
        close();
        config = other.config;
        joystick = other.joystick;
        controller = other.controller;
        other.joystick = nullptr;
        other.controller = nullptr;
    }
    return *this;
}

void Gamepad::poll() {
    if (joystick) SDL_JoystickUpdate();
}

void Gamepad::close() {
    // A controller owns its joystick: closing it closes both.
    if (controller)
        SDL_GameControllerClose(controller);
    else if (joystick)
        SDL_JoystickClose(joystick);
    controller = nullptr;
    joystick = nullptr;
}

bool load_input_conf(const std::string& path, GamepadConfig& red, GamepadConfig& blue) {
    std::string text;
    if (!read_regular_file(path, text)) return false;
    std::istringstream in(text);
    GamepadConfig* selected = nullptr;  // none before the first header
    std::string raw;
    while (std::getline(in, raw)) {
        const size_t comment = raw.find_first_of(";#");
        const std::string line = trim(comment == std::string::npos ? raw : raw.substr(0, comment));
        if (line.empty()) continue;
        if (line.front() == '[' && line.back() == ']') {
            const std::string name = lower_ascii(trim(line.substr(1, line.size() - 2)));
            selected = name == "red" ? &red : name == "blue" ? &blue : nullptr;
            if (selected) reset_section(*selected);
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos || !selected) continue;
        apply_key(*selected, lower_ascii(trim(line.substr(0, eq))), trim(line.substr(eq + 1)));
    }
    return true;
}

namespace {

// Steps of opening a configured joystick once its device index is known;
// also used when a pad named in input.conf comes back under another index.
void open_configured(Gamepad& pad, const GamepadConfig& config, int index) {
    const int count = SDL_NumJoysticks();
    if (index >= count) {
        std::fprintf(stderr,
                     "gamepad: joystick %d not connected (%d attached) — keyboard still works\n",
                     index, count);
        return;
    }
    SDL_Joystick* js = SDL_JoystickOpen(index);
    if (!js) {
        std::fprintf(stderr, "gamepad: cannot open joystick %d: %s — keyboard still works\n",
                     index, SDL_GetError());
        return;
    }
    pad.joystick = js;
    char turn[32];
    if (config.turn_hat >= 0)
        std::snprintf(turn, sizeof turn, "hat%d", config.turn_hat);
    else if (config.turn_axis >= 0)
        std::snprintf(turn, sizeof turn, "axis%d", config.turn_axis);
    else
        std::snprintf(turn, sizeof turn, "none");
    std::printf("gamepad: joystick %d = \"%s\" (turn %s, accel button%d, brake button%d)\n", index,
                joystick_name(js), turn, config.accelerate_button, config.brake_button);
    std::fflush(stdout);
}

}  // namespace

void open_gamepad(Gamepad& pad, const GamepadConfig& config) {
    // A pad opened before gives its handle back first, so opening again
    // does not leave a joystick reference behind.
    pad.close();
    pad.config = config;
    if (!config.enabled || config.device.empty()) return;
    const int index = parse_indexed(config.device);
    if (index < 0) {
        std::fprintf(stderr,
                     "gamepad: bad device \"%s\" (want e.g. js0) — keyboard still works\n",
                     config.device.c_str());
        return;
    }
    open_configured(pad, config, index);
}

namespace {

void steer(Input& in, bool push_left, bool push_right) {
    if (push_left) in.left = true;
    if (push_right) in.right = true;
}

// The standard bindings of a known controller. Braking is what releasing
// the keyboard's accelerate key does, so B or the left trigger simply
// cancels the pad's own accelerate; it never clears the keyboard's.
void apply_controller(SDL_GameController* gc, Input& in) {
    const auto down = [gc](SDL_GameControllerButton b) {
        return SDL_GameControllerGetButton(gc, b) != 0;
    };
    // Triggers rest at 0 and give 32767 fully pulled; they count as pulled
    // past the same dead zone as the sticks, so a trigger resting a little
    // off zero does not drive the car.
    const auto pulled = [gc](SDL_GameControllerAxis a) {
        return SDL_GameControllerGetAxis(gc, a) > AXIS_DEAD_ZONE;
    };
    const bool go = pulled(SDL_CONTROLLER_AXIS_TRIGGERRIGHT) || down(SDL_CONTROLLER_BUTTON_A);
    const bool brake = pulled(SDL_CONTROLLER_AXIS_TRIGGERLEFT) || down(SDL_CONTROLLER_BUTTON_B);
    if (go && !brake) in.accelerate = true;
    if (down(SDL_CONTROLLER_BUTTON_X)) in.handbrake = true;
    const int x = SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_LEFTX);
    steer(in, x < -AXIS_DEAD_ZONE || down(SDL_CONTROLLER_BUTTON_DPAD_LEFT),
          x > AXIS_DEAD_ZONE || down(SDL_CONTROLLER_BUTTON_DPAD_RIGHT));
}

}  // namespace

void apply_gamepad(const Gamepad& pad, Input& in) {
    if (pad.controller) {
        apply_controller(pad.controller, in);
        return;
    }
    SDL_Joystick* js = pad.joystick;
    if (!js) return;
    const GamepadConfig& c = pad.config;
    // Indices are checked against the live counts every call: a control
    // beyond what this joystick has is simply off.
    const int buttons = SDL_JoystickNumButtons(js);
    if (c.accelerate_button >= 0 && c.accelerate_button < buttons &&
        SDL_JoystickGetButton(js, c.accelerate_button))
        in.accelerate = true;
    if (c.brake_button >= 0 && c.brake_button < buttons &&
        SDL_JoystickGetButton(js, c.brake_button))
        in.handbrake = true;

    if (c.turn_hat >= 0 && c.turn_hat < SDL_JoystickNumHats(js)) {
        const Uint8 hat = SDL_JoystickGetHat(js, c.turn_hat);
        steer(in, (hat & SDL_HAT_LEFT) != 0, (hat & SDL_HAT_RIGHT) != 0);
    } else if (c.turn_axis >= 0 && c.turn_axis < SDL_JoystickNumAxes(js)) {
        const int value = SDL_JoystickGetAxis(js, c.turn_axis);
        steer(in, value < -AXIS_DEAD_ZONE, value > AXIS_DEAD_ZONE);
    }
}

// ---- Known controllers and hot-plugging ----

std::vector<std::string> controller_database_paths() {
    // No Debian package ships the community database, so these are the
    // places an administrator or a packager would put it; the copy in the
    // working directory (beside input.conf) comes last so that its mappings
    // replace the system ones. SDL itself also reads the file named by
    // SDL_GAMECONTROLLERCONFIG_FILE.
    return {"/usr/share/sdl2/gamecontrollerdb.txt", "/usr/local/share/sdl2/gamecontrollerdb.txt",
            "gamecontrollerdb.txt"};
}

int load_controller_database(const std::vector<std::string>& paths) {
    int total = 0;
    for (const std::string& path : paths) {
        std::string text;
        if (!read_regular_file(path, text)) continue;
        const int added = SDL_GameControllerAddMappingsFromRW(
            SDL_RWFromConstMem(text.data(), static_cast<int>(text.size())), 1);
        if (added < 0) {
            std::fprintf(stderr, "gamepad: %s: %s\n", path.c_str(), SDL_GetError());
            continue;
        }
        std::printf("gamepad: %d controller mappings from %s\n", added, path.c_str());
        std::fflush(stdout);
        total += added;
    }
    return total;
}

namespace {

const char* const PLAYER_COLOURS[2] = {"red", "blue"};

// What recognises a pad when it comes back: its GUID and its name. Two pads
// of the same model look alike, and either may then take the free place.
std::string device_identity(int index) {
    char guid[64];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof guid);
    const char* name = SDL_JoystickNameForIndex(index);
    return std::string(guid) + " " + (name ? name : "");
}

bool holds(const Gamepad& pad, SDL_JoystickID id) {
    return pad.joystick && SDL_JoystickInstanceID(pad.joystick) == id;
}

const char* pad_name(const Gamepad& pad) {
    const char* name = pad.controller ? SDL_GameControllerName(pad.controller) : nullptr;
    return name ? name : joystick_name(pad.joystick);
}

}  // namespace

void Gamepads::start(const GamepadConfig& red, const GamepadConfig& blue,
                     const std::vector<std::string>& database) {
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0)
        load_controller_database(database);
    else
        std::fprintf(stderr, "gamepad: no game controller support: %s\n", SDL_GetError());
    const GamepadConfig* records[2] = {&red, &blue};
    for (int k = 0; k < 2; ++k) {
        configs_[k] = *records[k];
        configured_[k] = configs_[k].enabled && !configs_[k].device.empty();
        open_gamepad(pads[k], configs_[k]);
        if (pads[k].joystick)
            identity_[k] = device_identity(parse_indexed(configs_[k].device));
    }
    assign_free_devices(false);
}

std::string Gamepads::handle_event(const SDL_Event& e) {
    switch (e.type) {
    case SDL_JOYDEVICEREMOVED:
        return release_detached(e.jdevice.which);
    case SDL_CONTROLLERDEVICEREMOVED:
        return release_detached(e.cdevice.which);
    case SDL_JOYDEVICEADDED:
    case SDL_CONTROLLERDEVICEADDED:
        // Every attached device is looked at, not only this event's: device
        // indices shift when another pad goes, and the screens that do not
        // forward device events (the intro) may have swallowed some.
        return refresh();
    default:
        return std::string();
    }
}

std::string Gamepads::refresh() {
    const std::string gone = release_detached(-1);
    const std::string added = assign_free_devices(true);
    return added.empty() ? gone : added;
}

int Gamepads::start_pressed(const SDL_Event& e) const {
    if (e.type != SDL_CONTROLLERBUTTONDOWN || e.cbutton.button != SDL_CONTROLLER_BUTTON_START)
        return -1;
    for (int k = 0; k < 2; ++k)
        if (pads[k].controller && holds(pads[k], e.cbutton.which)) return k;
    return -1;
}

// Frees the pad of every player whose joystick is `which` or is no longer
// attached. The player's controls fall back to the keyboard alone at the
// next read, exactly as if every pad input had been let go.
std::string Gamepads::release_detached(SDL_JoystickID which) {
    std::string note;
    for (int k = 0; k < 2; ++k) {
        Gamepad& pad = pads[k];
        if (!pad.joystick || (!holds(pad, which) && SDL_JoystickGetAttached(pad.joystick)))
            continue;
        pad.close();
        note = std::string(PLAYER_COLOURS[k]) + " gamepad disconnected";
        std::printf("gamepad: %s\n", note.c_str());
        std::fflush(stdout);
    }
    return note;
}

std::string Gamepads::assign_free_devices(bool reopen_configured) {
    std::string note;
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i) {
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
        if (holds(pads[0], id) || holds(pads[1], id)) continue;
        const int k = claim(i, reopen_configured);
        if (k < 0 || !open_for(k, i)) continue;
        note = "gamepad connected: " + std::string(pad_name(pads[k])) + " (" + PLAYER_COLOURS[k] +
               ")";
    }
    return note;
}

// The player a free device at this index belongs to, or -1. A device
// input.conf names by index goes to its player; then a pad a player had
// before goes back to that player; then a known controller goes to the
// first player that input.conf leaves without a device and who has no pad.
int Gamepads::claim(int device_index, bool reopen_configured) const {
    if (reopen_configured)
        for (int k = 0; k < 2; ++k)
            if (configured_[k] && !pads[k].joystick &&
                parse_indexed(configs_[k].device) == device_index)
                return k;
    const bool known = SDL_IsGameController(device_index) == SDL_TRUE;
    const std::string identity = device_identity(device_index);
    for (int k = 0; k < 2; ++k)
        if (!pads[k].joystick && identity_[k] == identity && (configured_[k] || known)) return k;
    if (!known) return -1;
    for (int k = 0; k < 2; ++k)
        if (!configured_[k] && !pads[k].joystick) return k;
    return -1;
}

bool Gamepads::open_for(int player, int device_index) {
    Gamepad& pad = pads[player];
    pad.close();
    if (configured_[player]) {
        // input.conf's mapping, whatever index the pad came back under.
        pad.config = configs_[player];
        open_configured(pad, configs_[player], device_index);
    } else {
        pad.config = GamepadConfig{};
        pad.controller = SDL_GameControllerOpen(device_index);
        if (pad.controller) {
            pad.joystick = SDL_GameControllerGetJoystick(pad.controller);
            std::printf("gamepad: joystick %d = \"%s\" (game controller) for %s\n", device_index,
                        pad_name(pad), PLAYER_COLOURS[player]);
            std::fflush(stdout);
        } else {
            std::fprintf(stderr,
                         "gamepad: cannot open controller %d: %s — keyboard still works\n",
                         device_index, SDL_GetError());
        }
    }
    if (!pad.joystick) return false;
    identity_[player] = device_identity(device_index);
    return true;
}

namespace {

// Last values reported for one joystick in the test mode.
struct WatchedJoystick {
    SDL_Joystick* js = nullptr;  // null where the open failed
    std::vector<int> axes, buttons, hats;
};

void report_changes(size_t j, WatchedJoystick& w) {
    for (size_t k = 0; k < w.axes.size(); ++k) {
        const int v = SDL_JoystickGetAxis(w.js, static_cast<int>(k));
        if (std::abs(v - w.axes[k]) <= AXIS_REPORT_STEP) continue;
        w.axes[k] = v;
        const char* tag =
            v < -AXIS_DEAD_ZONE ? " (left/up)" : v > AXIS_DEAD_ZONE ? " (right/down)" : "";
        std::printf("joystick %zu  axis%d = %6d%s\n", j, static_cast<int>(k), v, tag);
        std::fflush(stdout);
    }
    for (size_t k = 0; k < w.buttons.size(); ++k) {
        const int b = SDL_JoystickGetButton(w.js, static_cast<int>(k)) ? 1 : 0;
        if (b == w.buttons[k]) continue;
        w.buttons[k] = b;
        std::printf("joystick %zu  button%d %s\n", j, static_cast<int>(k),
                    b ? "PRESSED" : "released");
        std::fflush(stdout);
    }
    for (size_t k = 0; k < w.hats.size(); ++k) {
        const Uint8 h = SDL_JoystickGetHat(w.js, static_cast<int>(k));
        if (h == w.hats[k]) continue;
        w.hats[k] = h;
        std::printf("joystick %zu  hat%d %s  (D-pad; use turn=hat%d)\n", j, static_cast<int>(k),
                    hat_name(h), static_cast<int>(k));
        std::fflush(stdout);
    }
}

// Whether the game drives this device without input.conf.
void print_controller_line(int index) {
    if (SDL_IsGameController(index)) {
        const char* mapping = SDL_GameControllerNameForIndex(index);
        std::printf("    game controller: yes, mapping \"%s\" (no input.conf needed)\n",
                    mapping ? mapping : "unknown");
    } else {
        std::printf("    game controller: no (map it in input.conf)\n");
    }
}

}  // namespace

int run_gamepad_test() {
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
        std::fprintf(stderr, "gamepad-test: SDL joystick init failed: %s\n", SDL_GetError());
        return 1;
    }
    // The game-controller layer only answers which devices it knows; without
    // it every device is listed as unknown.
    const bool controllers = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    if (controllers) load_controller_database(controller_database_paths());
    const int n = SDL_NumJoysticks();
    std::printf("gamepad-test: %d joystick(s) attached\n", n);
    if (n == 0) {
        std::printf("  (plug one in and rerun)\n");
        std::fflush(stdout);
        if (controllers) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
        return 0;
    }

    // Positions stay equal to device indices, failed opens included. A
    // negative count (an SDL error) lists nothing and watches nothing.
    std::vector<WatchedJoystick> watched(n > 0 ? static_cast<size_t>(n) : 0);
    for (int i = 0; i < n; ++i) {
        WatchedJoystick& w = watched[static_cast<size_t>(i)];
        w.js = SDL_JoystickOpen(i);
        if (!w.js) {
            std::printf("  joystick %d: cannot open (%s)\n", i, SDL_GetError());
            print_controller_line(i);
            continue;
        }
        const int axes = SDL_JoystickNumAxes(w.js);
        const int buttons = SDL_JoystickNumButtons(w.js);
        const int hats = SDL_JoystickNumHats(w.js);
        std::printf("  joystick %d: \"%s\" — %d axes, %d buttons, %d hats\n", i,
                    joystick_name(w.js), axes, buttons, hats);
        print_controller_line(i);
        w.axes.assign(axes > 0 ? static_cast<size_t>(axes) : 0, 0);
        w.buttons.assign(buttons > 0 ? static_cast<size_t>(buttons) : 0, 0);
        w.hats.assign(hats > 0 ? static_cast<size_t>(hats) : 0, 0);
    }
    std::printf(
        "\nMove a stick or press a button to see its number.\n"
        "Put these into input.conf as turn=axisN / accelerate=buttonN / brake=buttonN.\n"
        "Press Ctrl-C to quit.\n\n");
    std::fflush(stdout);

    SDL_JoystickUpdate();
    for (;;) {
        for (size_t j = 0; j < watched.size(); ++j)
            if (watched[j].js) report_changes(j, watched[j]);
        SDL_Delay(16);
        SDL_JoystickUpdate();
    }
}
