#pragma once

#include "common/error.hpp"
#include "profile/week_profile.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

namespace cpuslack {

// The version written into every profile file; a reader takes no other.
inline constexpr std::uint64_t profile_format_version = 1;

// Appends the compact written form, weeks oldest first, each hour's numbers
// Monday 00:00 first:
// {"version":1,"n_cpus":4,"measure_interval_s":5,"weeks":[{"start":"2026-12-14",
// "peak_busy_cpus":[...168 numbers],"ticks":[...168 numbers]}]}
void append_profile_json(fmt::memory_buffer& out, const WeekProfile& profile);

// The longest written form with `n_weeks` weeks, every number at its widest:
// reserving it lets a buffer be reused without ever growing.
std::size_t max_profile_json_size(std::size_t n_weeks);

// A day, in days since 1970-01-01, formatted as an ISO date: "2026-12-14".
// Formatted only where it is shown, so a log statement below the level costs nothing.
struct IsoDate {
    std::int64_t day;
};

// Decodes a profile file's text; the error says what is wrong and where.
Result<WeekProfile> parse_profile_json(std::string_view text);

} // namespace cpuslack

template <>
struct fmt::formatter<cpuslack::IsoDate> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    fmt::format_context::iterator format(const cpuslack::IsoDate& date, fmt::format_context& ctx) const;
};
