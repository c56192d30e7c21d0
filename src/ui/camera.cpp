#include "camera.h"

#include <algorithm>
#include <cmath>

#include "render.h"
#include "track.h"

CameraKind camera_kind = CameraKind::Chase;
int zoom_offset = 0;

namespace {

// The car's centre stays this far (logical pixels) inside the viewport's
// edges: its whole sprite and a little road behind it stay in view, and the
// top band's figures never sit on it.
constexpr double LEAD_MARGIN_PX = 56;
// At rest the camera looks this share of the way ahead along the heading, so
// the start shows the road in front of the car.
constexpr double REST_LEAD = 0.35;
// The look-ahead is complete from this share of the top speed on.
constexpr double FULL_LEAD_SPEED = 0.85;
// The aim point follows its goal as a critically damped spring: it starts
// and stops smoothly and settles in about a second, never overshooting.
constexpr double LEAD_OMEGA = 4.5;  // rad/s

}  // namespace

int camera_zoom_level(CameraKind kind) { return kind == CameraKind::Chase ? CHASE_ZOOM_LEVEL : 0; }

int chosen_zoom_level(int min_level) {
    return std::clamp(camera_zoom_level(camera_kind) + zoom_offset, min_level, ZOOM_MAX_LEVEL);
}

const char* camera_log_name(CameraKind kind) {
    return kind == CameraKind::Chase ? "chase" : "classic";
}

const char* camera_toast(CameraKind kind) {
    return kind == CameraKind::Chase ? "Chase Camera" : "Classic Camera";
}

void look_ahead_goal(const CarState& car, double* gx, double* gy) {
    const double f = std::clamp(car.speed / (FULL_LEAD_SPEED * CAR_TOP_SPEED), 0.0, 1.0);
    // Reversing turns the travel direction round only while the speed, and
    // with it the weight of that direction, passes through zero.
    *gx = REST_LEAD * (1 - f) * std::cos(car.heading) + f * std::cos(car.vel_dir);
    *gy = REST_LEAD * (1 - f) * std::sin(car.heading) + f * std::sin(car.vel_dir);
    if (!std::isfinite(*gx) || !std::isfinite(*gy)) *gx = *gy = 0;
}

void update_view_camera(PlayerView& view, const CarState& car, const Track& track, double dt,
                        double view_w, double view_h) {
    if (camera_kind == CameraKind::Classic) {
        update_camera(view, car, track, dt, view_w, view_h);
        return;
    }
    double gx = 0, gy = 0;
    look_ahead_goal(car, &gx, &gy);
    if (!view.cam_valid) {
        // A new race or a reset car: start at the goal, at rest.
        view.lead_x = gx;
        view.lead_y = gy;
        view.lead_vx = view.lead_vy = 0;
    } else if (dt > 0) {
        const double h = std::min(dt, 1.0 / 30.0);
        const double k = LEAD_OMEGA * LEAD_OMEGA, c = 2 * LEAD_OMEGA;
        view.lead_vx += h * (k * (gx - view.lead_x) - c * view.lead_vx);
        view.lead_vy += h * (k * (gy - view.lead_y) - c * view.lead_vy);
        view.lead_x += h * view.lead_vx;
        view.lead_y += h * view.lead_vy;
    }
    // The largest look-ahead on each axis keeps the car LEAD_MARGIN_PX inside
    // the viewport: half the view less the margin, in cells.
    const double s = PIXELS_PER_CELL * zoom_factor();
    const double margin = s > 0 ? LEAD_MARGIN_PX / s : 0;
    const double reach_x = std::max(0.0, view_w * 0.5 - margin);
    const double reach_y = std::max(0.0, view_h * 0.5 - margin);
    CarState aim = car;
    aim.x = car.x + view.lead_x * reach_x;
    aim.y = car.y + view.lead_y * reach_y;
    update_camera(view, aim, track, dt, view_w, view_h);
}
