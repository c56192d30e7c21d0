#include "physics.h"

#include <cmath>
#include <cstdint>
#include <cstring>

double SIM_ACC = 0.0005;
double SIM_TURN = 0.01;
double SIM_GRIP = 1.0;
double SIM_SKID = 0.996;
double SIM_SKID_THR = 0.004;
double SIM_VSCALE = 1.0;
double SIM_REV_MAX = 0.4;
double SIM_TURN_SK = 0.39;
double SIM_SIDE_GRIP = 0.0025;
double SIM_RW_RESIST = 0.0012;
double SIM_SPEED = 10.0;

// Defaults are taken from the globals' initial values (static initialisation
// of the globals above happens before this dynamic initialiser runs).
SimParam SIM_PARAMS[SIM_PARAM_COUNT] = {
    {"SIM_ACC", &SIM_ACC, SIM_ACC},
    {"SIM_TURN", &SIM_TURN, SIM_TURN},
    {"SIM_GRIP", &SIM_GRIP, SIM_GRIP},
    {"SIM_SKID", &SIM_SKID, SIM_SKID},
    {"SIM_SKID_THR", &SIM_SKID_THR, SIM_SKID_THR},
    {"SIM_VSCALE", &SIM_VSCALE, SIM_VSCALE},
    {"SIM_REV_MAX", &SIM_REV_MAX, SIM_REV_MAX},
    {"SIM_TURN_SK", &SIM_TURN_SK, SIM_TURN_SK},
    {"SIM_SIDE_GRIP", &SIM_SIDE_GRIP, SIM_SIDE_GRIP},
    {"SIM_RW_RESIST", &SIM_RW_RESIST, SIM_RW_RESIST},
    {"SIM_SPEED", &SIM_SPEED, SIM_SPEED},
};

int sim_substeps() {
    const int n = static_cast<int>(SIM_SPEED);
    return n < 1 ? 1 : n;
}

double wrap_angle(double a) {
    // Headings only ever move by a fraction of a turn per step, so the loops
    // below run at most once. Angles read from outside (a ghost file) may be
    // anything: infinity or NaN would never leave the loop and a huge value
    // would take forever, so those are reduced first.
    if (!std::isfinite(a)) return a;
    if (std::fabs(a) > 64 * M_PI) a = std::remainder(a, 2 * M_PI);
    while (a > M_PI) a -= 2 * M_PI;
    while (a < -M_PI) a += 2 * M_PI;
    return a;
}

namespace {

// Sine and cosine of one angle in one call; the compiler does not always
// pair them by itself, and the step runs 10 000 times a second. The builtin
// is GCC's own; other compilers (clang, for the sanitizer and fuzzing
// builds) take the two plain calls, which give the same values.
inline void sin_cos(double a, double& s, double& c) {
#if defined(__GNUC__) && !defined(__clang__)
    __builtin_sincos(a, &s, &c);
#else
    s = std::sin(a);
    c = std::cos(a);
#endif
}

// The sine and cosine of the last heading each of two cars had: a car
// that does not steer keeps its heading exactly from step to step, and the
// pair then comes from here instead of being worked out again (the same
// values: only an exactly equal heading is looked up). Each thread keeps
// its own, so the track checker's drives beside a race do not meet.
// Headings are compared bit for bit, so -0 does not take the sine of +0.
struct HeadingTrig {
    uint64_t h_bits = 0;  // +0
    double s = 0, c = 1;
};

inline void heading_sin_cos(double h, double& s, double& c) {
    thread_local HeadingTrig last[2];
    thread_local int next = 0;
    uint64_t bits;
    std::memcpy(&bits, &h, sizeof bits);
    for (const HeadingTrig& t : last) {
        if (t.h_bits == bits) {
            s = t.s;
            c = t.c;
            return;
        }
    }
    sin_cos(h, s, c);
    last[next] = HeadingTrig{bits, s, c};
    next ^= 1;
}

}  // namespace

void physics_step_cartest(CarState& car, const Input& in, const SurfaceEffect& surface) {
    const double h = car.heading;
    double p = car.power;

    auto pull = [&p] {
        p += (SIM_REV_MAX - p) * SIM_ACC * 3;
        if (p > 1) p = 1;
    };

    // 1. Power and mode.
    bool drift_mode;
    if (in.handbrake && p > 0.005) {
        p *= 0.998;
        if (in.accelerate) pull();
        drift_mode = true;
    } else if (in.handbrake) {
        const double floor = -0.3 * SIM_REV_MAX;
        const double next = p - (SIM_REV_MAX + p) * SIM_ACC * 5;
        p = next > floor ? next : floor;
        if (in.accelerate) pull();
        drift_mode = false;
    } else {
        if (in.accelerate) pull();
        drift_mode = car.drifting;
    }
    const double P = std::fabs(p);

    // 2. Steering and velocity. The old velocity only matters in drift mode
    // or when grip is partial; with full grip it is replaced outright, so
    // its sine and cosine are skipped (the step runs 10 000 times a second).
    double ux, uy;
    heading_sin_cos(h, uy, ux);
    const double nx = -uy, ny = ux;
    const bool need_old = drift_mode || SIM_GRIP != 1.0;
    double vx = 0, vy = 0;
    if (need_old) {
        double c, sn;
        sin_cos(car.vel_dir, sn, c);
        vx = car.speed * c;
        vy = car.speed * sn;
    }
    double r;
    double wx, wy;
    bool drifting;
    if (drift_mode) {
        r = SIM_TURN * SIM_TURN_SK;
        wx = SIM_SKID * vx + SIM_SKID_THR * p * ux;
        wy = SIM_SKID * vy + SIM_SKID_THR * p * uy;
        if (SIM_SIDE_GRIP > 0) {
            const double lateral = wx * nx + wy * ny;
            wx -= SIM_SIDE_GRIP * lateral * nx;
            wy -= SIM_SIDE_GRIP * lateral * ny;
        }
        drifting = true;
    } else {
        r = SIM_TURN * P / (3 * P + 0.1);
        if (p < 0) r = -r;  // steering is mirrored in reverse
        wx = SIM_GRIP * p * ux;
        wy = SIM_GRIP * p * uy;
        if (need_old) {
            wx += (1 - SIM_GRIP) * vx;
            wy += (1 - SIM_GRIP) * vy;
        }
        drifting = false;
    }
    double omega = 0;
    if (in.left) omega -= r;
    if (in.right) omega += r;

    // 3. Ground drag.
    if (surface.drag > 0) {
        const double keep = 1 - surface.drag > 0 ? 1 - surface.drag : 0;
        wx *= keep;
        wy *= keep;
    }

    // 4. Position; 5. heading.
    car.x += SIM_VSCALE * wx;
    car.y += SIM_VSCALE * wy;
    const double h2 = wrap_angle(h + omega);

    // The direction of the new velocity serves both the drift exit and the
    // stored direction. With full grip the velocity is the power along the
    // old heading (scaled by the drag), so its direction is that heading,
    // reversed in reverse, and the atan2 is skipped; a grip step never
    // needs the drift exit, which can only clear a flag that is already off.
    // The shortcut is not bit-exact: on about one grip step in six it
    // differs from atan2 of the rounded velocity, by at most 2^-51 rad
    // (4.4e-16, one unit in the last place of an angle between 2 and 4);
    // the physics tests check that bound on random states.
    const double len = std::sqrt(wx * wx + wy * wy);
    double dir = 0.0;
    if (need_old) {
        if (drift_mode || len > 1e-9) dir = std::atan2(wy, wx);
    } else if (len > 1e-9) {
        dir = p > 0 ? h : (h > 0 ? h - M_PI : h + M_PI);
    }

    // 6. Leaving drift once the velocity lines up with the heading again.
    if (drift_mode && P >= 0.1) {
        const double d = wrap_angle(dir - h2);
        if (std::fabs(d) < 0.1) drifting = false;
    }

    // 7. Power bleed.
    if (p > 0) {
        p -= 0.25 * SIM_ACC;
        if (p < 0) p = 0;
    } else if (p < 0) {
        p += 0.25 * SIM_ACC;
        if (p > 0) p = 0;
    }

    // 8. Store: the velocity in polar form (a car that stands points its
    // velocity along the new heading), then heading, power and mode.
    car.speed = len;
    car.vel_dir = len > 1e-9 ? dir : h2;
    car.heading = h2;
    car.power = p;
    car.drifting = drifting;
}
