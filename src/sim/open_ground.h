// Where a car can get out to: the drivable ground around a point of the
// track. The stuck recovery of the race rules and the computer driver's
// escape both ask it.
#pragma once

#include "physics.h"
#include "track.h"

// The cell of a coordinate by truncation toward zero, as every grid look-up
// here uses (so (-1, 0) is column 0). Values far beyond any grid, and NaN,
// map to a cell far outside that still leaves room for neighbour offsets.
inline int cell_of(double v) {
    constexpr double FAR = 1e9;
    if (!(v > -FAR && v < FAR)) return -static_cast<int>(FAR);
    return static_cast<int>(v);
}

inline bool drivable_at(const Track& t, double x, double y) {
    return t.drivable(cell_of(x), cell_of(y));
}

// Sum of the offsets to drivable cells in the radius-8 disc around (x, y):
// points from the position toward open road, away from walls.
void open_side(const Track& t, double x, double y, double& nx, double& ny);

// The direction (radians) with the longest drivable run (up to 8 cells)
// from the car, the one nearest the open side first among equals; false
// when no direction has any.
bool find_open_dir(const CarState& car, const Track& track, double* out);
