/*
 * Lays skid marks into a capped queue. Each update drops expired marks, then either ends the trail
 * or walks from the last sampled position to the car, carrying leftover distance into the next
 * call.
 */
#include "player_view.h"

#include <cmath>

int PIXELS_PER_CELL = 18;

namespace {

void push_skid(PlayerView& v, double x, double y, double angle, uint32_t t) {
    if (v.skids.size() >= SKID_MAX_POINTS) v.skids.pop_front();
    v.skids.push_back(SkidPoint{x, y, angle, t});
}

}  // namespace

void update_skid_trail(PlayerView& v, const CarState& car, uint32_t now_ms) {
    while (!v.skids.empty() && now_ms - v.skids.front().t_ms > SKID_LIFE_MS) v.skids.pop_front();
    if (!car.drifting || car.in_wall) {
        v.skidding = false;
        return;
    }
    // A new trail gets its first mark at the car itself; d below is then 0 and the 30 ms wait
    // returns.
    if (!v.skidding) {
        v.skidding = true;
        v.skid_last_ms = now_ms;
        v.skid_last_x = car.x;
        v.skid_last_y = car.y;
        v.skid_dist = 0;
        push_skid(v, car.x, car.y, car.heading, now_ms);
    }
    const double dx = car.x - v.skid_last_x, dy = car.y - v.skid_last_y;
    const double d = std::sqrt(dx * dx + dy * dy);
    if (d <= 1e-9) {
        // Spinning on the spot: one mark every 30 ms.
        if (now_ms - v.skid_last_ms < 30) return;
        push_skid(v, car.x, car.y, car.heading, now_ms);
        v.skid_last_ms = now_ms;
        return;
    }
    // Distance still to go before the next mark. With 0.10 carried, s is 0.05, so a move of 0.25
    // lays marks at 0.05 and 0.20 and carries 0.05 on.
    double s = 0.15 - v.skid_dist;
    if (d < s) {
        v.skid_dist += d;
        v.skid_last_x = car.x;
        v.skid_last_y = car.y;
        return;
    }
    // Marks lie 0.15 cells apart along the path.
    for (;;) {
        const double f = s / d;
        push_skid(v, v.skid_last_x + dx * f, v.skid_last_y + dy * f, car.heading, now_ms);
        v.skid_last_ms = now_ms;
        if (d < s + 0.15) break;
        s += 0.15;
    }
    v.skid_last_x = car.x;
    v.skid_last_y = car.y;
    v.skid_dist = d - s;
}
