#pragma once

#include <concepts>
#include <cstdint>
#include <limits>

namespace cpuslack {

// A floating-point value with its fraction dropped, as an unsigned 64-bit
// integer: negative and NaN give 0, values beyond the range the largest one.
template <std::floating_point F>
constexpr std::uint64_t truncate_to_u64(F value) {
    if (!(value > F{0})) return 0;
    if (value >= F{0x1p64}) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

// The size of a difference of either sign; the magnitude of the lowest one too.
constexpr std::uint64_t magnitude(std::int64_t value) {
    return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

} // namespace cpuslack
