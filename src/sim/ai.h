// The computer driver: controls for one car decided afresh at every 10 ms
// physics tick (run_race_tick asks for them) from the two players and the
// track. Deciding once per displayed frame and holding the controls for
// the frame's ticks made its pace depend on the frame rate. No state of its
// own and no allocation.
#pragma once

#include "ai_types.h"
#include "physics.h"

struct Track;
struct Player;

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
