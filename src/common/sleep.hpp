#pragma once

#include <chrono>
#include <cstdint>

namespace cpuslack {

// Blocks for the whole duration; a signal that interrupts the sleep without
// ending the process only makes it resume for the time that remains.
void sleep_full(std::chrono::nanoseconds duration);

// A sleep seam: the real one is sleep_full; tests pass a recorder.
using Sleeper = void (*)(std::chrono::nanoseconds);

// Whole seconds as a duration, capped at the largest one (about 292 years).
std::chrono::nanoseconds seconds_capped(std::uint64_t seconds);

} // namespace cpuslack
