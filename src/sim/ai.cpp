#include "ai.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "player_view.h"
#include "open_ground.h"
#include "simulation.h"
#include "track.h"

namespace {

// The levels' pace as a share of the hard driver's target speed, both on
// open road and per cell of free road ahead (so a slower driver also brakes
// earlier): a car alone laps every shipped track about 6 % (medium) and
// 12 % (easy) slower than hard (tools/race_stats pace).
constexpr double MEDIUM_PACE = 0.932;
constexpr double EASY_PACE = 0.87;

// Cell of a point by floor; negative coordinates, NaN and anything past the
// far edges are outside (false).
bool cell_of(const Track& track, double x, double y, int& cx, int& cy) {
    if (!(x >= 0 && y >= 0 && x < track.width && y < track.height)) return false;
    cx = static_cast<int>(x);
    cy = static_cast<int>(y);
    return true;
}

// Start distance under a point: -1 off the grid, on an unreached cell, or
// when the track has no start-distance field.
int start_distance_at(const Track& track, double x, double y) {
    int cx = 0, cy = 0;
    if (!cell_of(track, x, y, cx, cy)) return -1;
    const size_t i = static_cast<size_t>(cy) * track.width + cx;
    if (i >= track.start_distance.size()) return -1;
    return track.start_distance[i];
}

// Progress difference wrapped to the short way round the lap, so a car just
// past the goal line counts as ahead of one just before it.
double wrap_progress(double delta, double lap) {
    if (lap > 1) {
        while (delta > lap / 2) delta -= lap;
        while (delta < -lap / 2) delta += lap;
    }
    return delta;
}

double pace_of(AiLevel level) {
    switch (level) {
        case AiLevel::easy: return EASY_PACE;
        case AiLevel::medium: return MEDIUM_PACE;
        case AiLevel::hard: break;
    }
    return 1.0;
}

// Free road beside a car: how far from its centre, up to `most`, the
// points along (dx, dy) stay on drivable cells, sampled every half_wid.
double room_beside(const Track& track, const CarState& car, double dx, double dy,
                   double half_wid, double most) {
    double d = 0;
    while (d + half_wid <= most) {
        const double px = car.x + (d + half_wid) * dx, py = car.y + (d + half_wid) * dy;
        int cx = 0, cy = 0;
        if (!cell_of(track, px, py, cx, cy) || !track.drivable(cx, cy)) break;
        d += half_wid;
    }
    return d;
}

// The bearing from (x, y) to the place where a car would pass the car
// ahead: a car width and a half out from its centre, on its side with more
// free road (the chaser's own side when both have the same).
double passing_bearing(const Track& track, double x, double y, const CarState& ahead,
                       double half_wid) {
    const double sx = -std::sin(ahead.heading), sy = std::cos(ahead.heading);  // its right
    const double offset = 3 * half_wid;
    const double most = offset + 2 * half_wid;
    const double right = room_beside(track, ahead, sx, sy, half_wid, most);
    const double left = room_beside(track, ahead, -sx, -sy, half_wid, most);
    const bool on_right = (x - ahead.x) * sx + (y - ahead.y) * sy >= 0;
    const double side = right > left ? 1 : left > right ? -1 : (on_right ? 1 : -1);
    return std::atan2(ahead.y + side * offset * sy - y, ahead.x + side * offset * sx - x);
}

}  // namespace

const char* ai_level_name(AiLevel level) {
    switch (level) {
        case AiLevel::easy: return "easy";
        case AiLevel::medium: return "medium";
        case AiLevel::hard: break;
    }
    return "hard";
}

bool ai_level_from_name(const char* name, AiLevel* out) {
    if (!name) return false;
    for (AiLevel level : {AiLevel::easy, AiLevel::medium, AiLevel::hard}) {
        if (std::strcmp(name, ai_level_name(level)) == 0) {
            if (out) *out = level;
            return true;
        }
    }
    return false;
}

double clear_distance(const Track& track, double x, double y, double angle, double max) {
    return clear_distance_along(track, x, y, std::cos(angle), std::sin(angle), max);
}

double clear_distance_along(const Track& track, double x, double y, double dx, double dy,
                            double max) {
    if (max < 3) return max;
    const double w = track.width, h = track.height;
    for (int k = 1;; ++k) {
        const double d = 3.0 * k;
        if (d > max) break;
        const double px = x + d * dx, py = y + d * dy;
        // Inside the grid by floor; NaN fails every comparison and is outside.
        if (!(px >= 0 && py >= 0 && px < w && py < h)) return d;
        // Road is always drivable: only other cells need the full rule.
        const int cx = static_cast<int>(px), cy = static_cast<int>(py);
        if (!is_road_cell(track.cell(cx, cy)) && !track.drivable(cx, cy)) return d;
    }
    return max;
}

Input ai_drive(const Player& me, const Player& other, const Track& track, AiLevel level) {
    const CarState& car = me.car;
    const double x = car.x, y = car.y, v = car.speed, h = car.heading;

    // 1. Faster cars look further ahead.
    const double look = std::clamp(600 * v + 150, 150.0, 450.0);

    // 2. Where I am on the lap.
    const int pd = start_distance_at(track, x, y);
    const double lap = track.max_start_distance + 2.0;

    // 3. A fan of 15 rays over +-1 rad. Each pulls the steering toward its
    // direction by the square of its free run, less for rays far off the
    // nose, and much less for rays that lead backward along the lap.
    double sum_x = 0, sum_y = 0;
    double front = look;
    // The rays' fixed offsets from the nose, with what only they decide.
    struct Ray {
        double o, cos_half, cos_o, sin_o;
    };
    static const auto RAYS = [] {
        std::array<Ray, 15> rays{};
        for (int k = -7; k <= 7; ++k) {
            const double o = k / 7.0;
            rays[k + 7] = Ray{o, std::cos(o / 2), std::cos(o), std::sin(o)};
        }
        return rays;
    }();
    for (int k = -7; k <= 7; ++k) {
        const Ray& ray = RAYS[k + 7];
        const double o = ray.o;
        const double angle = h + o;
        const double ca = std::cos(angle), sa = std::sin(angle);
        const double dist = clear_distance_along(track, x, y, ca, sa, look);
        if (k >= -2 && k <= 2) front = std::min(front, dist);
        double weight = 1;
        if (pd >= 0) {
            const double probe = std::min(dist, 40.0);
            const int q = start_distance_at(track, x + probe * ca, y + probe * sa);
            if (q >= 0) {
                const double delta = wrap_progress(q - pd, lap);
                weight = 0.05 + 0.95 / (1 + std::exp(-(delta + 8) / 3));
            }
        }
        const double pull = dist * dist * ray.cos_half * weight;
        sum_x += pull * ray.cos_o;
        sum_y += pull * ray.sin_o;
    }

    // 4. Steering angle relative to the heading; positive is to the right.
    double s = std::atan2(sum_y, sum_x);

    // 5. The other car.
    const double ox = other.car.x - x, oy = other.car.y - y;
    const double other_dist = std::sqrt(ox * ox + oy * oy);
    const double bearing = std::atan2(oy, ox);
    const double rel_bearing = wrap_angle(bearing - h);

    // 6. Chase the other car when it is close, in sight and ahead of the
    // nose, unless it is well behind on the lap (a lapped car in front of the
    // bumper is not worth following). The chase drives harder (the turn
    // and brake factors) and steers for the side of the car ahead with more
    // room, where there is a way past. Alongside it, or less than a car
    // length behind its tail, it does not steer at it: that only rubbed it
    // and kept the car behind there for good.
    bool chase = true;
    const int qo = start_distance_at(track, other.car.x, other.car.y);
    if (pd >= 0 && qo >= 0 && wrap_progress(qo - pd, lap) <= -10) chase = false;
    if (chase) {
        chase = other_dist < 80 &&
                clear_distance(track, x, y, bearing, other_dist + 4) >= other_dist - 4 &&
                std::fabs(rel_bearing) < 1.2;
    }
    double turn_factor = 0.85, brake_factor = 1.05;
    if (chase) {
        const double car_len = 2 * 11.0 * CAR_SPRITE_SCALE / PIXELS_PER_CELL;
        const double half_wid = 5.5 * CAR_SPRITE_SCALE / PIXELS_PER_CELL;
        // Centre to centre along my heading: under two car lengths the gap
        // between the cars is under one.
        const double ahead = ox * std::cos(h) + oy * std::sin(h);
        if (std::fabs(ahead) >= 2 * car_len) {
            const double aim = passing_bearing(track, x, y, other.car, half_wid);
            s = wrap_angle(0.6 * s + 0.4 * wrap_angle(aim - h));
        }
        turn_factor = 0.55;
        brake_factor = 1.2;
    }

    // 7. Steering with a small dead band so a straight road does not weave.
    Input in;
    if (s > 0.03)
        in.right = true;
    else if (s < -0.03)
        in.left = true;

    // 8. Target speed from the sharpness of the turn and the room ahead;
    // between the target and target x factor the car coasts.
    // A lower level aims lower, turning and ahead of walls alike; hard's
    // pace is 1 exactly, which leaves its arithmetic as it was.
    const double pace = pace_of(level);
    const double target =
        std::max(0.07, std::min(0.0022 * pace * front,
                                0.34 * pace * (1 - std::min(std::fabs(s), 1.0) * turn_factor)));
    if (target > v) {
        in.accelerate = true;
    } else {
        in.handbrake = v > target * brake_factor;
    }
    return in;
}

namespace {

// The way out: toward the direction of the longest free run from the car
// (the stuck recovery's choice), driving on or backing off. Backing off is
// the handbrake without accelerate, which reverses once the power is gone;
// steering works mirrored in reverse, so the turn is the other way round.
Input escape_controls(const Player& me, const Track& track, bool reverse) {
    const double h = me.car.heading;
    double open = reverse ? h + M_PI : h;
    find_open_dir(me.car, track, &open);
    const double turn = wrap_angle(open - (reverse ? h + M_PI : h));
    Input in;
    in.accelerate = !reverse;
    in.handbrake = reverse;
    const bool toward_right = turn > 0.05, toward_left = turn < -0.05;
    in.right = reverse ? toward_left : toward_right;
    in.left = reverse ? toward_right : toward_left;
    return in;
}

}  // namespace

Input computer_drive(Player& me, const Player& other, const Track& track, AiLevel level) {
    AiEscape& e = me.ai_escape;
    const double dx = me.car.x - e.anchor_x, dy = me.car.y - e.anchor_y;
    if (dx * dx + dy * dy > 1.0) {
        e.anchor_x = me.car.x;
        e.anchor_y = me.car.y;
        e.still_ticks = 0;
        if (e.escape_ticks == 0) e.attempts = 0;
    } else {
        ++e.still_ticks;
    }
    if (e.escape_ticks == 0 && e.still_ticks >= AI_STILL_TICKS) {
        // Drive on when the open road lies ahead, back off when it lies
        // behind; a way out that did not help is followed by the other.
        double open = me.car.heading;
        find_open_dir(me.car, track, &open);
        const bool behind = std::fabs(wrap_angle(open - me.car.heading)) > M_PI / 2;
        e.reverse = behind != (e.attempts % 2 == 1);
        e.escape_ticks = AI_ESCAPE_TICKS;
        e.still_ticks = 0;
        ++e.attempts;
    }
    if (e.escape_ticks > 0) {
        --e.escape_ticks;
        return escape_controls(me, track, e.reverse);
    }
    return ai_drive(me, other, track, level);
}
