// A hash of car states for the race tests: FNV-1a over each field's bytes,
// so two races agree only if every car is bit for bit the same.
#pragma once

#include <cstddef>
#include <cstdint>

#include "physics.h"

constexpr uint64_t FNV_OFFSET = 1469598103934665603ull;

inline uint64_t fnv(uint64_t h, const void* data, size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

inline uint64_t hash_car(uint64_t h, const CarState& c) {
    for (double d : {c.x, c.y, c.speed, c.heading, c.vel_dir, c.power}) h = fnv(h, &d, sizeof d);
    const unsigned char flags[2] = {c.drifting, c.in_wall};
    return fnv(h, flags, 2);
}
