// The controls read from the keyboard: bindings, taps within a frame, the
// accelerate inversion and the reverse swap riding along.
#include <gtest/gtest.h>

#include "player_input.h"

namespace {

TEST(Controls, KeysSeenTapsInvertAndReverseSwap) {
    Uint8 keys[SDL_NUM_SCANCODES] = {};
    bool seen[SDL_NUM_SCANCODES] = {};
    auto read = [&](Player& p) {
        update_input(p, keys, seen, SDL_SCANCODE_F, SDL_SCANCODE_C, SDL_SCANCODE_Z, SDL_SCANCODE_X,
                     SDL_SCANCODE_APOSTROPHE, SDL_SCANCODE_SLASH, SDL_SCANCODE_COMMA,
                     SDL_SCANCODE_PERIOD, SDL_SCANCODE_RETURN, SDL_SCANCODE_UNKNOWN);
        return p.input;
    };
    Player p;
    keys[SDL_SCANCODE_UNKNOWN] = 1;  // an unbound alternative is never down
    EXPECT_FALSE(read(p).handbrake);
    keys[SDL_SCANCODE_UNKNOWN] = 0;

    seen[SDL_SCANCODE_RETURN] = true;  // tapped and released within the frame
    keys[SDL_SCANCODE_SLASH] = 1;
    keys[SDL_SCANCODE_Z] = 1;
    Input in = read(p);
    EXPECT_TRUE(in.accelerate);
    EXPECT_TRUE(in.handbrake);
    EXPECT_TRUE(in.left);
    EXPECT_FALSE(in.right);

    p.invert_accel = true;  // inverted: releasing accelerate accelerates
    EXPECT_FALSE(read(p).accelerate);
    seen[SDL_SCANCODE_RETURN] = false;
    EXPECT_TRUE(read(p).accelerate);
    p.invert_accel = false;

    // The keys are read as they are; the option rides along for the tick,
    // which swaps the steering at each step that reverses.
    p.car.power = -0.05;
    in = read(p);
    EXPECT_TRUE(in.left);
    EXPECT_FALSE(in.right);
    EXPECT_TRUE(in.swap_reversing);
    p.reverse_swap = false;
    EXPECT_FALSE(read(p).swap_reversing);
}

}  // namespace
