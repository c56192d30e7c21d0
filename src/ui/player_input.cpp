/*
 * Turns the key states and the player's own settings into one Input, which replaces p.input as a
 * whole.
 */
#include "player_input.h"

void update_input(Player& p, const Uint8* keys, const bool* seen, SDL_Scancode accelerate,
                  SDL_Scancode handbrake, SDL_Scancode left, SDL_Scancode right,
                  SDL_Scancode accelerate_alt, SDL_Scancode handbrake_alt, SDL_Scancode left_alt,
                  SDL_Scancode right_alt, SDL_Scancode accelerate_alt2,
                  SDL_Scancode handbrake_alt2) {
    // Scancode 0 stands for "not bound" and is never down.
    auto down = [keys, seen](SDL_Scancode sc) {
        // The range check comes before either array is indexed; a null array counts as no keys.
        if (sc <= 0 || sc >= SDL_NUM_SCANCODES) return false;
        return (keys && keys[sc] != 0) || (seen && seen[sc]);
    };
    Input in;
    // With invert_accel set, no key down means accelerating.
    in.accelerate =
        (down(accelerate) || down(accelerate_alt) || down(accelerate_alt2)) != p.invert_accel;
    in.handbrake = down(handbrake) || down(handbrake_alt) || down(handbrake_alt2);
    in.left = down(left) || down(left_alt);
    in.right = down(right) || down(right_alt);
    in.swap_reversing = p.reverse_swap;
    p.input = in;
}
