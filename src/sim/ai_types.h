// The computer driver's plain data, which the race rules keep per player:
// its skill level and what it remembers of a car from tick to tick. Apart
// from ai.h so that the race rules' header does not include the driver,
// which itself reads the players.
#pragma once

// How well the computer drives. Hard is the full-pace driver; medium and
// easy drive the same line at a lower speed and brake earlier.
enum class AiLevel { easy, medium, hard };

// What the computer remembers of a car from tick to tick, only to get it
// out of a spot where its own rule would keep it for ever: a kerb pocket
// beside a barrier where every step ends in the wall and the driver keeps
// braking, which with the handbrake means reversing into the wall behind.
struct AiEscape {
    double anchor_x = 0, anchor_y = 0;  // where the car stood when it last got on, cells
    int still_ticks = 0;   // ticks since the car was last a cell away from the anchor
    int escape_ticks = 0;  // ticks left of a way out; 0 = driving as usual
    bool reverse = false;  // the way out backs off rather than drives on
    int attempts = 0;      // ways out tried since the car last got on
};
