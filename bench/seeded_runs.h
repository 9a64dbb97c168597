// Seeded random numbers for the benchmark pictures: the same seed gives the
// same picture on every machine and build.
#pragma once

#include <cstdint>

// splitmix64: the next 64-bit value of the sequence `state` is in.
inline uint64_t next_random(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A run length of 1 to `longest`, short runs the more common (mean about a
// third of the longest).
inline int run_length(uint64_t& state, int longest) {
    const double u = static_cast<double>(next_random(state) >> 11) / 9007199254740992.0;
    return 1 + static_cast<int>(u * u * longest);
}
