// The computer driver: controls for one car decided afresh at every 10 ms
// physics tick (run_race_tick asks for them) from the two players and the
// track. Deciding once per displayed frame and holding the controls for
// the frame's ticks made its pace depend on the frame rate. No state of its
// own and no allocation.
#pragma once

#include "physics.h"

struct Track;
struct Player;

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

// "easy", "medium" or "hard".
const char* ai_level_name(AiLevel level);
// The level a name gives ("easy", "medium", "hard", exactly); false and out
// unchanged for anything else.
bool ai_level_from_name(const char* name, AiLevel* out);

// The controls for `me` this tick: steer toward the most open road that
// leads forward along the lap, chase `other` when it is close ahead and in
// sight, and brake with the handbrake before sharp turns and walls.
Input ai_drive(const Player& me, const Player& other, const Track& track,
               AiLevel level = AiLevel::hard);

// The controls for a car the computer drives, at every tick: ai_drive's,
// except when the car has not got a cell further for AI_STILL_TICKS ticks.
// Then it drives out of the spot for AI_ESCAPE_TICKS ticks, forward toward
// open road (the stuck recovery helps, as accelerate is held) or backing
// off when the open road lies behind, the other way at the next attempt.
Input computer_drive(Player& me, const Player& other, const Track& track, AiLevel level);
constexpr int AI_STILL_TICKS = 100;  // 1 s of simulated time
constexpr int AI_ESCAPE_TICKS = 80;

// The free run from (x, y) along `angle`, sampled every 3 cells up to `max`:
// the first sample off the grid or on a non-drivable cell, else `max`.
// Walls thinner than the 3-cell step may be stepped over.
double clear_distance(const Track& track, double x, double y, double angle, double max);
// The same along the unit direction (dx, dy).
double clear_distance_along(const Track& track, double x, double y, double dx, double dy,
                            double max);
