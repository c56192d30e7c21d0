/*
 * Searches the grid around a point for drivable cells. The summed offsets give a rough way out,
 * and the ray search uses that only to choose between equally long runs.
 */
#include "open_ground.h"

#include <cmath>

void open_side(const Track& t, double x, double y, double& nx, double& ny) {
    const int cx = cell_of(x), cy = cell_of(y);
    nx = 0;
    ny = 0;
    for (int dy = -8; dy <= 8; ++dy) {
        for (int dx = -8; dx <= 8; ++dx) {
            if (dx * dx + dy * dy > 64 || (dx == 0 && dy == 0)) continue;
            if (t.drivable(cx + dx, cy + dy)) {
                nx += dx;
                ny += dy;
            }
        }
    }
}

bool find_open_dir(const CarState& car, const Track& track, double* out) {
    const double x = car.x, y = car.y;
    double nx, ny;
    open_side(track, x, y, nx, ny);
    // The offsets cancel on symmetric ground and stay zero with nothing drivable near; the
    // direction of travel then settles ties.
    const double base = std::sqrt(nx * nx + ny * ny) > 1e-9 ? std::atan2(ny, nx) : car.vel_dir;
    int best_run = 0;
    double best_theta = 0, best_diff = 0;
    for (int k = 0; k < 24; ++k) {
        const double theta = k * 2 * M_PI / 24;
        const double cx = std::cos(theta), sy = std::sin(theta);
        // Samples lie one cell apart and the run ends at the first blocked one, so road beyond it
        // does not count.
        int run = 0;
        while (run < 8 && drivable_at(track, x + (run + 1) * cx, y + (run + 1) * sy)) ++run;
        if (run == 0) continue;
        const double diff = std::fabs(wrap_angle(base - theta));
        if (run > best_run || (run == best_run && diff < best_diff)) {
            best_run = run;
            best_theta = theta;
            best_diff = diff;
        }
    }
    if (best_run == 0) return false;
    if (out) *out = best_theta;
    return true;
}
