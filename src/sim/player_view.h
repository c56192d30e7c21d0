// One player's display state, the part of a Player that the drawing reads:
// camera, skid trail and the lap display fields the race rules set. The skid
// trail is laid by the simulation. Colours, sprites and the viewport are the
// screen's own (PlayerLook, beside it in the race loop).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "physics.h"

// Raster cell side in pixels, at least 1 (main thread only). The car
// sprite has a fixed size in pixels, so the car's size in cells (for lanes
// and car-to-car bumping) follows this too.
extern int PIXELS_PER_CELL;

// About a car's top speed on road, cells per physics step: the full scale
// of the HUD's speed bar and of the chase camera's look-ahead.
constexpr double CAR_TOP_SPEED = 0.31;

// The car sprite is drawn at this multiple of its 11 x 22 pixel design size
// at zoom 1; the car's collision box is that sprite.
constexpr double CAR_SPRITE_SCALE = 1.2;

struct SkidPoint {
    double x = 0, y = 0;  // car centre, cells
    double angle = 0;     // car heading, radians
    uint32_t t_ms = 0;    // tick time the point was laid
    // From the car centre towards its right wheel, (-sin, cos) of angle:
    // worked out once when the point is laid instead of for every point in
    // every viewport and frame.
    float wheel_x = 0, wheel_y = 1;

    SkidPoint() = default;
    SkidPoint(double x_, double y_, double angle_, uint32_t t)
        : x(x_), y(y_), angle(angle_), t_ms(t),
          wheel_x(-std::sin(static_cast<float>(angle_))),
          wheel_y(std::cos(static_cast<float>(angle_))) {}
};

constexpr size_t SKID_MAX_POINTS = 4096;
constexpr uint32_t SKID_LIFE_MS = 4000;

struct PlayerView {
    std::deque<SkidPoint> skids;  // oldest first
    double skid_last_x = 0, skid_last_y = 0;  // where the trail was last sampled, cells
    double skid_dist = 0;                     // distance since the last mark, cells
    uint32_t skid_last_ms = 0;
    bool skidding = false;
    double cam_x = 0, cam_y = 0;    // camera centre, cells
    double cam_vx = 0, cam_vy = 0;  // camera velocity, cells per second
    bool cam_valid = false;
    // The chase camera's look-ahead: its aim point off the car as a share of
    // the largest look-ahead per axis, and how fast that share changes (1/s).
    double lead_x = 0, lead_y = 0;
    double lead_vx = 0, lead_vy = 0;
    // The chase camera's speed zoom: how much of its zoom-out is applied (0
    // close, 1 wide), how fast that changes (1/s), and where it is going
    // (0 or 1, chosen by the car's speed with some hysteresis); and how many
    // zoom levels wide the whole zoom-out is on this track.
    double zoom_out = 0, zoom_out_v = 0, zoom_out_goal = 0;
    int zoom_out_levels = 0;
    int laps_done = 0;
    uint8_t car_alpha = 255;
    uint32_t finish_ms = 0;         // tick time of the finish; 0 while racing
    int best_lap_ms = 0;            // 0 = none
    uint32_t last_lap_flash_ms = 0; // start of the last lap; 0 = none
    uint32_t overlay_until_ms = 0;
    uint32_t overlay_lap_ms = 0;
    bool overlay_is_best = false;
    int overlay_record = 0;         // 0 nothing, 1 personal best, 2 lap record
};

// Lays skid-trail points while the car drifts; drops points older than 4 s.
void update_skid_trail(PlayerView& view, const CarState& car, uint32_t now_ms);
