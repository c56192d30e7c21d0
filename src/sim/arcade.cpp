#include "arcade.h"

#include <algorithm>
#include <cmath>

#include "player_view.h"
#include "race_sound.h"
#include "track.h"

double arcade_spin = 15.0;
double arcade_friction = 0.3;
double arcade_restitution = 0.02;

namespace {

struct Vec {
    double x = 0, y = 0;
};

Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(double k, Vec a) { return {k * a.x, k * a.y}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
double length(Vec a) { return std::sqrt(dot(a, a)); }

// A position the push may move a car to: its cell (by truncation, as the
// wall test does) lies in the grid and is drivable. Positions too far out
// to convert to a cell index are never free.
bool is_free(const Track& track, Vec p) {
    if (!(std::fabs(p.x) < 1e9 && std::fabs(p.y) < 1e9)) return false;
    return track.drivable(static_cast<int>(p.x), static_cast<int>(p.y));
}

// Applies a car's new velocity: the spin from where on the car the other one
// struck (the point of this car's rectangle nearest the other centre), then
// speed and direction. Drifting afterwards, so the car slides off the hit.
void update_car(CarState& car, Vec pos, Vec other, Vec v_old, Vec v_new, Vec f, Vec s,
                double half_len, double half_wid) {
    const Vec rel = other - pos;
    const double q_f = std::clamp(dot(rel, f), -half_len, half_len);
    const double q_s = std::clamp(dot(rel, s), -half_wid, half_wid);
    const Vec e = q_f * f + q_s * s;
    const Vec dv = v_new - v_old;
    // Angular impulse over the moment of inertia of a rectangle per unit
    // mass, (L^2 + W^2) / 3 with half-sizes; capped so one hit never spins
    // a car around in a single step.
    const double inertia = (half_len * half_len + half_wid * half_wid) / 3.0;
    const double turn =
        std::clamp((e.x * dv.y - e.y * dv.x) * arcade_spin / inertia, -0.25, 0.25);
    car.heading = wrap_angle(car.heading + turn);
    const double speed = length(v_new);
    car.speed = speed;
    if (speed > 1e-9) car.vel_dir = std::atan2(v_new.y, v_new.x);
    car.drifting = true;
}

}  // namespace

bool arcade_car_bump(CarState& a, CarState& b, int index_a, int index_b, const Track& track,
                     const RaceSound& sound) {
    // Half-length and half-width of the car sprite at zoom 1, in cells.
    const double L = 11.0 * CAR_SPRITE_SCALE / PIXELS_PER_CELL;
    const double W = 5.5 * CAR_SPRITE_SCALE / PIXELS_PER_CELL;

    const Vec fa{std::cos(a.heading), std::sin(a.heading)};
    const Vec sa{-fa.y, fa.x};
    const Vec fb{std::cos(b.heading), std::sin(b.heading)};
    const Vec sb{-fb.y, fb.x};
    const Vec pa{a.x, a.y}, pb{b.x, b.y};
    const Vec d = pb - pa;

    // 1. Separating axes: the cars touch only if their projections overlap
    // on all four; the shallowest overlap gives the contact depth and normal.
    const Vec axes[4] = {fa, sa, fb, sb};
    double depth = 1e30;
    Vec n{0, 0};
    for (const Vec& u : axes) {
        const double ra = L * std::fabs(dot(fa, u)) + W * std::fabs(dot(sa, u));
        const double rb = L * std::fabs(dot(fb, u)) + W * std::fabs(dot(sb, u));
        const double du = dot(d, u);
        const double overlap = ra + rb - std::fabs(du);
        if (!(overlap > 0)) return false;
        if (overlap < depth) {
            depth = overlap;
            n = du >= 0 ? u : -1.0 * u;
        }
    }

    // 2. Separation, never into a wall. A car that cannot move takes no share
    // of the impulse; the other then takes it all (and the whole push).
    const double h = depth / 2;
    const Vec a_half = pa - h * n, b_half = pb + h * n;
    const bool a_free = is_free(track, a_half), b_free = is_free(track, b_half);
    Vec na = pa, nb = pb;
    double wa = 0, wb = 0;
    if (a_free && b_free) {
        na = a_half;
        nb = b_half;
        wa = wb = 1;
    } else if (b_free) {
        const Vec b_full = pb + depth * n;
        nb = is_free(track, b_full) ? b_full : b_half;
        wb = 1;
    } else if (a_free) {
        const Vec a_full = pa - depth * n;
        na = is_free(track, a_full) ? a_full : a_half;
        wa = 1;
    }
    const double w = wa + wb;
    a.x = na.x;
    a.y = na.y;
    b.x = nb.x;
    b.y = nb.y;

    // 3. Cars already moving apart keep their motion: no impulse, no sound.
    const Vec va = a.speed * Vec{std::cos(a.vel_dir), std::sin(a.vel_dir)};
    const Vec vb = b.speed * Vec{std::cos(b.vel_dir), std::sin(b.vel_dir)};
    const Vec r = va - vb;
    const double closing = dot(r, n);
    if (closing <= 0) return true;

    Vec va_new = va, vb_new = vb;
    bool update_a = false, update_b = false;
    if (w > 0) {
        // 4. Normal impulse with a little bounce, then friction along the
        // contact, capped Coulomb-style by the normal impulse.
        const double j = -(1 + arcade_restitution) * closing / w;
        va_new = va + (j * wa) * n;
        vb_new = vb - (j * wb) * n;
        const Vec t = r - closing * n;
        const double t_len = length(t);
        if (t_len > 1e-9) {
            const Vec t_hat = (1.0 / t_len) * t;
            const double cap = std::fabs(j) * arcade_friction;
            const double jt = std::clamp(-dot(r, t_hat) / w, -cap, cap);
            va_new = va_new + (jt * wa) * t_hat;
            vb_new = vb_new - (jt * wb) * t_hat;
        }
        update_a = wa > 0;
        update_b = wb > 0;
    } else {
        // 5. Wedged: each car only loses the part of its velocity that
        // drives it into the other.
        const double van = dot(va, n), vbn = dot(vb, n);
        if (van > 0) {
            va_new = va - van * n;
            update_a = true;
        }
        if (vbn < 0) {
            vb_new = vb - vbn * n;
            update_b = true;
        }
        if (!update_a && !update_b) return true;
    }

    // 6. Car a first, then b, each against the other's separated position.
    if (update_a) update_car(a, na, nb, va, va_new, fa, sa, L, W);
    if (update_b) update_car(b, nb, na, vb, vb_new, fb, sb, L, W);

    // 7. Thump on the channels that exist (2 or more is a silent car).
    const float strength = static_cast<float>(std::min(1.0, std::max(0.2, closing)));
    if (sound.thump) {
        if (index_a == 0 || index_a == 1) sound.thump(index_a, strength);
        if (index_b == 0 || index_b == 1) sound.thump(index_b, strength);
    }
    return true;
}
