// Who leads a race: each car's progress round the track from the lap count
// and the driving distance of the cell under it, and the places it gives.
#pragma once

struct Player;
struct Track;

// How far a player has come in the race, in start-distance units (cells
// driven, Track::start_distance): the laps counted times the lap length plus
// the distance into the current lap. A car waiting for its flying start, or
// back on the wrong side of the goal line after crossing it backwards, is
// still on the lap before. False where the cell under the car has no
// distance (off the track, beyond the kerbs), and *out is left alone.
bool race_progress(const Player& p, const Track& track, double* out);

// The running order of the two cars, kept from frame to frame.
struct RacePositions {
    double progress[2] = {0, 0};  // last known progress of red and blue
    int leader = 0;               // 0 red, 1 blue
};

// A new race: both at the start, red listed first until someone leads.
void reset_race_positions(RacePositions& rp);
// Updates the order from the cars' places on the track. A player who has
// finished keeps the finishing place; otherwise the one further round the
// track leads, and a lead changes hands only once it is more than a cell
// or two, so cars side by side do not flicker between "1st" and "2nd".
void update_race_positions(RacePositions& rp, const Player& red, const Player& blue,
                           const Track& track);
// 1 or 2 for red (index 0) or blue (index 1).
inline int race_place(const RacePositions& rp, int index) { return rp.leader == index ? 1 : 2; }
