#pragma once

#include <cstdint>
#include <random>

namespace cpuslack {

// The process's one pseudo-random generator.
class Random {
public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}

    // Seeded with 8 bytes from getrandom(); without them the process ends with status 101.
    static Random from_os();

    std::uint64_t next() { return engine_(); }

    // Uniform in [0, 1) in single precision, from the top 24 bits of a draw.
    float next_unit_float() { return static_cast<float>(next() >> 40) * 0x1p-24f; }

private:
    std::mt19937_64 engine_;
};

} // namespace cpuslack
