/*
 * Turns each player's text mapping into an open SDL joystick, and that joystick's live state into
 * driving controls. Records are filled by load_input_conf, and open_gamepad copies one into a
 * Gamepad and opens the device it names. After that, SDL's joystick state has to be refreshed,
 * which poll does, before apply_gamepad reads it and sets flags in the player's Input. A Gamepad
 * holds its handle alone: a move empties the source, and close clears the pointer. The test mode
 * stands apart, opening the attached joysticks itself and printing changes against the values it
 * last reported.
 */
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

// The carriage return is in the set because getline leaves it on lines that end in CR LF. Text of
// nothing but blanks comes back empty.
std::string trim(const std::string& s) {
    const char* space = " \t\r\n";
    const size_t begin = s.find_first_not_of(space);
    if (begin == std::string::npos) return std::string();
    const size_t end = s.find_last_not_of(space);
    return s.substr(begin, end - begin + 1);
}

// Changes only the bytes A to Z, whatever the locale, so the bytes of UTF-8 text pass through
// unharmed.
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
    // A value without digits, such as "none", ends here, and its -1 switches the control off.
    if (i == s.size()) return -1;
    int64_t value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        value = value * 10 + (s[i] - '0');
        // Tested after each digit, so the 64-bit value cannot overflow however long the run is:
        // 2147483647 passes, 2147483648 gives -1.
        if (value > INT32_MAX) return -1;
    }
    return static_cast<int>(value);
}

// Called at each known section header. A second [red] section therefore replaces the first
// completely instead of mixing with it, and a section without keys still counts as enabled.
void reset_section(GamepadConfig& c) {
    c = GamepadConfig{};
    c.enabled = true;
}

// Expects the key in lower case and both strings trimmed, as load_input_conf passes them. Unknown
// keys are ignored.
void apply_key(GamepadConfig& c, const std::string& key, const std::string& value) {
    if (key == "device") {
        c.device = value;
    } else if (key == "turn") {
        // "hat0" sets the hat to 0, while "axis2" or a bare "2" sets the axis to 2. Each branch
        // clears the other control, so the last turn line in a section wins.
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
        // A hat value is a set of direction bits, so up and right together match none of the
        // single cases.
        default: return "diagonal";
    }
}

const char* joystick_name(SDL_Joystick* js) {
    const char* name = SDL_JoystickName(js);
    // SDL may have no name for a joystick, and a null pointer must not reach printf's %s.
    return name ? name : "unknown";
}

}  // namespace

// The handle changes owner: clearing the source keeps a later close() on it from closing the
// joystick that now belongs here.
Gamepad::Gamepad(Gamepad&& other) noexcept : config(other.config), joystick(other.joystick) {
    other.joystick = nullptr;
}

Gamepad& Gamepad::operator=(Gamepad&& other) noexcept {
    // Without this test a self-move would close the very handle it is meant to keep.
    if (this != &other) {
        close();
        config = other.config;
        joystick = other.joystick;
        other.joystick = nullptr;
    }
    return *this;
}

void Gamepad::poll() {
    if (joystick) SDL_JoystickUpdate();
}

void Gamepad::close() {
    if (joystick) SDL_JoystickClose(joystick);
    joystick = nullptr;
}

bool load_input_conf(const std::string& path, GamepadConfig& red, GamepadConfig& blue) {
    std::string text;
    if (!read_regular_file(path, text)) return false;
    std::istringstream in(text);
    GamepadConfig* selected = nullptr;  // none before the first header
    std::string raw;
    while (std::getline(in, raw)) {
        // A comment starts at the first ; or # anywhere in the line, so no value can contain
        // either: "turn = axis0 ; stick" leaves "turn = axis0".
        const size_t comment = raw.find_first_of(";#");
        const std::string line = trim(comment == std::string::npos ? raw : raw.substr(0, comment));
        if (line.empty()) continue;
        // Both brackets must be present, so the line has at least two characters and size() - 2
        // cannot wrap. "[ Red ]" becomes "red".
        if (line.front() == '[' && line.back() == ']') {
            const std::string name = lower_ascii(trim(line.substr(1, line.size() - 2)));
            // An unknown section selects nothing, and its keys are dropped until the next known
            // header.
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

void open_gamepad(Gamepad& pad, const GamepadConfig& config) {
    // A pad opened before gives its handle back first, so opening again
    // does not leave a joystick reference behind.
    pad.close();
    // Stored before the checks, so the pad carries its mapping even when no joystick gets opened.
    pad.config = config;
    // Having no section or no device is a normal setup, so this return prints nothing.
    if (!config.enabled || config.device.empty()) return;
    const int index = parse_indexed(config.device);
    if (index < 0) {
        std::fprintf(stderr,
                     "gamepad: bad device \"%s\" (want e.g. js0) — keyboard still works\n",
                     config.device.c_str());
        return;
    }
    const int count = SDL_NumJoysticks();
    // SDL reports an error as a negative count. As index is at least 0 here, that case also ends
    // in this branch.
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
    // Hat before axis, the same precedence that apply_gamepad uses.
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

void apply_gamepad(const Gamepad& pad, Input& in, bool reverse_swap, bool reversing) {
    SDL_Joystick* js = pad.joystick;
    if (!js) return;
    const GamepadConfig& c = pad.config;
    // Indices are checked against the live counts every call: a control
    // beyond what this joystick has is simply off.
    const int buttons = SDL_JoystickNumButtons(js);
    // An error from SDL gives a negative button count, which fails the range test too.
    if (c.accelerate_button >= 0 && c.accelerate_button < buttons &&
        SDL_JoystickGetButton(js, c.accelerate_button))
        in.accelerate = true;
    if (c.brake_button >= 0 && c.brake_button < buttons &&
        SDL_JoystickGetButton(js, c.brake_button))
        in.handbrake = true;

    bool push_left = false, push_right = false;
    if (c.turn_hat >= 0 && c.turn_hat < SDL_JoystickNumHats(js)) {
        const Uint8 hat = SDL_JoystickGetHat(js, c.turn_hat);
        // The left and right bits are tested singly, so a diagonal such as up-left still steers
        // left.
        push_left = (hat & SDL_HAT_LEFT) != 0;
        push_right = (hat & SDL_HAT_RIGHT) != 0;
    } else if (c.turn_axis >= 0 && c.turn_axis < SDL_JoystickNumAxes(js)) {
        const int value = SDL_JoystickGetAxis(js, c.turn_axis);
        // Readings from -8000 to 8000 count as centred; 8001 already steers right.
        push_left = value < -AXIS_DEAD_ZONE;
        push_right = value > AXIS_DEAD_ZONE;
    } else {
        // Nothing steers, but the buttons above have already been applied.
        return;
    }
    // Same rule as the keyboard: steering while reversing feels like
    // steering the rear of the car.
    if (reverse_swap && reversing) std::swap(push_left, push_right);
    if (push_left) in.left = true;
    if (push_right) in.right = true;
}

namespace {

// Last values reported for one joystick in the test mode.
struct WatchedJoystick {
    // One entry per control in each list below, holding the value last printed, not the value last
    // read.
    SDL_Joystick* js = nullptr;  // null where the open failed
    std::vector<int> axes, buttons, hats;
};

void report_changes(size_t j, WatchedJoystick& w) {
    for (size_t k = 0; k < w.axes.size(); ++k) {
        const int v = SDL_JoystickGetAxis(w.js, static_cast<int>(k));
        // From a printed 0, a reading of 6000 stays silent and 6001 is printed. The stored value
        // moves only on printing, so a slow drift adds up until it is reported.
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

}  // namespace

int run_gamepad_test() {
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
        std::fprintf(stderr, "gamepad-test: SDL joystick init failed: %s\n", SDL_GetError());
        return 1;
    }
    const int n = SDL_NumJoysticks();
    std::printf("gamepad-test: %d joystick(s) attached\n", n);
    if (n == 0) {
        std::printf("  (plug one in and rerun)\n");
        std::fflush(stdout);
        // Balances the successful init above; SDL counts these calls per subsystem.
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
            // The entry keeps its null handle and empty lists, and the watch loop passes over it.
            continue;
        }
        const int axes = SDL_JoystickNumAxes(w.js);
        const int buttons = SDL_JoystickNumButtons(w.js);
        const int hats = SDL_JoystickNumHats(w.js);
        std::printf("  joystick %d: \"%s\" — %d axes, %d buttons, %d hats\n", i,
                    joystick_name(w.js), axes, buttons, hats);
        // Starting from 0 means that a control already away from zero, such as a trigger resting
        // at -32768, shows up in the first pass.
        w.axes.assign(axes > 0 ? static_cast<size_t>(axes) : 0, 0);
        w.buttons.assign(buttons > 0 ? static_cast<size_t>(buttons) : 0, 0);
        w.hats.assign(hats > 0 ? static_cast<size_t>(hats) : 0, 0);
    }
    std::printf(
        "\nMove a stick or press a button to see its number.\n"
        "Put these into input.conf as turn=axisN / accelerate=buttonN / brake=buttonN.\n"
        "Press Ctrl-C to quit.\n\n");
    std::fflush(stdout);

    // No event loop runs in this mode, so the state has to be refreshed by hand before each pass.
    SDL_JoystickUpdate();
    for (;;) {
        for (size_t j = 0; j < watched.size(); ++j)
            if (watched[j].js) report_changes(j, watched[j]);
        SDL_Delay(16);
        SDL_JoystickUpdate();
    }
}
