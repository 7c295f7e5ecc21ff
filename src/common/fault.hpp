#pragma once

#include <cstdint>
#include <string_view>

namespace cpuslack {

// Ends the process with status 101 for a state the program treats as impossible
// (a counter overflow, no randomness from the operating system).
[[noreturn]] void internal_fault(std::string_view what);

// Reports "<counter> overflowed" through internal_fault.
[[noreturn]] void internal_fault_overflow(std::string_view counter);

// a + b for a counter that must never wrap; an overflow is an internal fault.
inline std::uint64_t checked_add(std::uint64_t a, std::uint64_t b, std::string_view counter) {
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        internal_fault_overflow(counter);
    }
    return sum;
}

} // namespace cpuslack
