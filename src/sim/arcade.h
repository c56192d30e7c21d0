// Arcade rules: the two cars collide with each other as rectangles the size
// of their sprites. Pure simulation over plain data; the only outside effect
// is the thump on the cars' sound channels.
#pragma once

#include "physics.h"

struct Track;
struct RaceSound;

// Tunables of a car-to-car contact. Plain globals; the program never changes them.
extern double arcade_spin;         // gain from a hit's angular impulse to a heading change
extern double arcade_friction;     // tangential impulse cap, times the normal impulse
extern double arcade_restitution;  // bounciness of the normal impulse

// Resolves one contact between the two cars: separates them without pushing
// either into a wall, exchanges momentum, spins them from an off-centre hit
// and thumps channels index_a and index_b (only 0 and 1 sound). True when
// the rectangles overlapped; false leaves both cars untouched.
bool arcade_car_bump(CarState& a, CarState& b, int index_a, int index_b, const Track& track,
                     const RaceSound& sound);
