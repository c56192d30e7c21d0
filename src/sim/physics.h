// One car: its state, its controls, the ground under it and the step that
// advances it. Knows nothing about the track.
#pragma once

#include <cstdint>

// One car's physical state. Copied by value; ghost files store it byte for
// byte, so the field order and layout are part of the file format.
struct CarState {
    double x = 0, y = 0;     // position, cells
    double speed = 0;        // length of the velocity, cells per step; never negative
    double heading = 0;      // where the car points, radians in [-pi, pi]
    double vel_dir = 0;      // direction of the velocity, radians
    double power = 0;        // engine power: forward > 0, reverse < 0
    bool drifting = false;   // drift mode
    bool in_wall = false;    // the last step ended on a non-drivable cell (set by the tick)
};
static_assert(sizeof(CarState) == 56, "CarState is the 56-byte ghost file record");

// One player's controls for a step.
struct Input {
    bool accelerate = false;
    bool handbrake = false;
    bool left = false;
    bool right = false;
    // A player's controls with "swap left/right while reversing" on: the
    // tick exchanges left and right at each step whose power is negative.
    // A computer driver's controls never carry it.
    bool swap_reversing = false;
};

// What the ground does to a step: the fraction of the velocity removed.
struct SurfaceEffect {
    double drag = 0;
};

// Tunables of the model. Plain globals; the program never changes them.
extern double SIM_ACC;        // power response per step
extern double SIM_TURN;       // steering rate scale, radians per step
extern double SIM_GRIP;       // grip mode: share of velocity replaced by power
extern double SIM_SKID;       // drift mode: share of velocity kept per step
extern double SIM_SKID_THR;   // drift mode: share of power added along the heading
extern double SIM_VSCALE;     // cells moved per step per unit of velocity
extern double SIM_REV_MAX;    // power that accelerate drives toward
extern double SIM_TURN_SK;    // drift mode turn rate factor
extern double SIM_SIDE_GRIP;  // drift mode: share of sideways velocity removed
extern double SIM_RW_RESIST;  // drag of kerb cells
extern double SIM_SPEED;      // physics steps per 10 ms tick

struct SimParam {
    const char* name;
    double* value;
    double default_value;
};
constexpr int SIM_PARAM_COUNT = 11;
extern SimParam SIM_PARAMS[SIM_PARAM_COUNT];

// Physics steps per 10 ms tick as the race loop uses it: max(1, trunc(SIM_SPEED)).
int sim_substeps();

// Advances the car by one step in place. Never touches `in_wall`.
void physics_step_cartest(CarState& car, const Input& in, const SurfaceEffect& surface);

// Brings an angle into [-pi, pi] by whole turns.
double wrap_angle(double a);
