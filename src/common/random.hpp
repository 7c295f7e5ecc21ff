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

private:
    std::mt19937_64 engine_;
};

} // namespace cpuslack
