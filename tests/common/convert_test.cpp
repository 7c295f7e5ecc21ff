/*
 * Checks truncate_to_u64 over a table: NaN and negative values give 0, values from 2^64 up give
 * the largest integer, and the rest lose their fraction, as 349.99 becomes 349.
 */
#include "common/convert.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace cpuslack {
namespace {

constexpr auto max = std::numeric_limits<std::uint64_t>::max();

TEST(TruncateToU64, DropsTheFractionAndSaturates) {
    const std::pair<double, std::uint64_t> cases[] = {
        {0.0, 0},           {-0.0, 0},           {-1.5, 0},        {NAN, 0},       {-INFINITY, 0},
        {349.99, 349},      {350.0, 350},        {0x1p63, 1ull << 63}, {0x1p64, max}, {1e300, max},
        {INFINITY, max},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(truncate_to_u64(value), expected) << value;
        // As a float 1e300 turns into infinity, which must saturate as well.
        EXPECT_EQ(truncate_to_u64(static_cast<float>(value)), expected) << value << " as a float";
    }
    // The largest double below 2^64 still converts.
    EXPECT_EQ(truncate_to_u64(0x1.fffffffffffffp63), 0xfffffffffffff800ull);
}

} // namespace
} // namespace cpuslack
