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
// The speed zoom widens once the car passes the first share of the top speed
// and closes in again below the second: between them it stays, so driving
// round a bend does not pump the picture in and out. The change eases like
// the aim point, a little slower (most of it within 0.7 s), and once within
// a fraction of a pixel of its goal ends exactly there, so a steady view is
// drawn at one of two steady scales.
constexpr double ZOOM_OUT_ABOVE = 0.6;
constexpr double ZOOM_IN_BELOW = 0.35;
constexpr double ZOOM_OMEGA = 4.0;  // rad/s
constexpr double ZOOM_SETTLED = 2e-3;

// Advances a critically damped spring from *x (rate *v) towards goal.
void ease(double* x, double* v, double goal, double omega, double h) {
    *v += h * (omega * omega * (goal - *x) - 2 * omega * *v);
    *x += h * *v;
}

}  // namespace

namespace {

// The zoom of a view whose speed zoom stands at `out`.
double zoom_at(const PlayerView& view, double out) {
    if (camera_kind != CameraKind::Chase || out <= 0 || view.zoom_out_levels <= 0)
        return zoom_factor();
    return std::pow(2.0, (ZOOM_LEVEL - view.zoom_out_levels * out) * 0.25);
}

}  // namespace

double view_zoom(const PlayerView& view) { return zoom_at(view, view.zoom_out); }

double view_scale(const PlayerView& view) { return PIXELS_PER_CELL * view_zoom(view); }

double view_goal_scale(const PlayerView& view) {
    return PIXELS_PER_CELL * zoom_at(view, view.zoom_out_goal);
}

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
                        int view_w_px, int view_h_px, int floor_level) {
    view.zoom_out_levels = std::clamp(ZOOM_LEVEL - floor_level, 0, SPEED_ZOOM_OUT_LEVELS);
    if (camera_kind == CameraKind::Classic) {
        view.zoom_out = view.zoom_out_v = view.zoom_out_goal = 0;
        const double s = view_scale(view);
        update_camera(view, car, track, dt, s > 0 ? view_w_px / s : 0, s > 0 ? view_h_px / s : 0);
        return;
    }
    const double speed = std::isfinite(car.speed) ? std::fabs(car.speed) / CAR_TOP_SPEED : 0;
    if (speed > ZOOM_OUT_ABOVE) view.zoom_out_goal = 1;
    if (speed < ZOOM_IN_BELOW) view.zoom_out_goal = 0;
    double gx = 0, gy = 0;
    look_ahead_goal(car, &gx, &gy);
    if (!view.cam_valid) {
        // A new race or a reset car: start at the goal, at rest.
        view.lead_x = gx;
        view.lead_y = gy;
        view.lead_vx = view.lead_vy = 0;
        view.zoom_out = view.zoom_out_goal;
        view.zoom_out_v = 0;
    } else if (dt > 0) {
        const double h = std::min(dt, 1.0 / 30.0);
        ease(&view.lead_x, &view.lead_vx, gx, LEAD_OMEGA, h);
        ease(&view.lead_y, &view.lead_vy, gy, LEAD_OMEGA, h);
        ease(&view.zoom_out, &view.zoom_out_v, view.zoom_out_goal, ZOOM_OMEGA, h);
        if (std::fabs(view.zoom_out - view.zoom_out_goal) < ZOOM_SETTLED &&
            std::fabs(view.zoom_out_v) < ZOOM_SETTLED) {
            view.zoom_out = view.zoom_out_goal;
            view.zoom_out_v = 0;
        }
    }
    // The largest look-ahead on each axis keeps the car LEAD_MARGIN_PX inside
    // the viewport: half the view less the margin, in cells, at this frame's
    // zoom, so the aim point moves with the zoom and never jumps.
    const double s = view_scale(view);
    const double view_w = s > 0 ? view_w_px / s : 0, view_h = s > 0 ? view_h_px / s : 0;
    const double margin = s > 0 ? LEAD_MARGIN_PX / s : 0;
    const double reach_x = std::max(0.0, view_w * 0.5 - margin);
    const double reach_y = std::max(0.0, view_h * 0.5 - margin);
    CarState aim = car;
    aim.x = car.x + view.lead_x * reach_x;
    aim.y = car.y + view.lead_y * reach_y;
    update_camera(view, aim, track, dt, view_w, view_h);
}
