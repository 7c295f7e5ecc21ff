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

} // namespace cpuslack
