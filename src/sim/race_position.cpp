#include "race_position.h"

#include <cmath>

#include "simulation.h"
#include "track.h"

namespace {

// A lead must be this many cells of driving distance before it changes
// hands: side by side the cells under two cars differ by one or two.
constexpr double LEAD_CHANGE = 2.0;

}  // namespace

bool race_progress(const Player& p, const Track& track, double* out) {
    if (!std::isfinite(p.car.x) || !std::isfinite(p.car.y)) return false;
    const double fx = std::floor(p.car.x), fy = std::floor(p.car.y);
    if (fx < 0 || fy < 0 || fx >= track.width || fy >= track.height) return false;
    const size_t i = static_cast<size_t>(fy) * track.width + static_cast<size_t>(fx);
    if (i >= track.start_distance.size() || track.start_distance[i] < 0) return false;
    // The goal-line cells hold max + 1, so a lap is max + 2 units long.
    const double lap = track.max_start_distance + 2.0;
    int laps = p.view.laps_done;
    if (p.flying_wait || p.crossed_backwards) laps -= 1;
    *out = laps * lap + track.start_distance[i];
    return true;
}

void reset_race_positions(RacePositions& rp) { rp = RacePositions{}; }

void update_race_positions(RacePositions& rp, const Player& red, const Player& blue,
                           const Track& track) {
    const Player* players[2] = {&red, &blue};
    for (int k = 0; k < 2; ++k) race_progress(*players[k], track, &rp.progress[k]);
    // The first to finish has won, wherever the other car is.
    for (int k = 0; k < 2; ++k) {
        if (players[k]->place == 1) {
            rp.leader = k;
            return;
        }
    }
    const int other = 1 - rp.leader;
    if (rp.progress[other] > rp.progress[rp.leader] + LEAD_CHANGE) rp.leader = other;
}
