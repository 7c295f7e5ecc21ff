#pragma once

#include "common/error.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace cpuslack {

// The configuration, read once at start-up and read-only afterwards.
// Fields in declaration order, which is also the order of the debug rendering.
// Settings added since the ten original ones follow them and stay out of the
// rendering, so that the effective-configuration line keeps its form.
struct Cfg {
    std::uint64_t boot_time_sleep_s = 300;
    std::int64_t certainty_time_s = 604800;
    std::string journal_log_level = "info";
    std::uint64_t margin_low_total_usage_pct = 175;
    std::uint64_t measure_interval_s = 5;
    std::uint64_t minimum_cpu_count = 1;
    std::vector<std::string> mon_pauses;
    bool randomize_interval = false;
    std::uint64_t threshold_low_usage_pct = 3;
    std::string workdir = "/var/spool/cpuslack";

    // Weeks of the week-by-hour profile of busy CPUs; 0 keeps no profile.
    std::uint64_t profile_weeks = 0;

    bool operator==(const Cfg&) const = default;
};

// Reads and parses the configuration file at `path`.
Result<Cfg> read_cfg(const std::string& path);

// Parses configuration text; the error is the YAML reader's own description.
Result<Cfg> parse_cfg(std::string_view text);

// Weeks a profile keeps at most: a year.
inline constexpr std::uint64_t max_profile_weeks = 52;

// The start-up checks, in order: measure_interval_s, certainty_time_s, profile_weeks.
Result<void> validate_cfg(const Cfg& cfg);

// Ticks between heavy CPU refreshes and between periodic saves.
std::uint64_t heavy_operation_interval(std::uint64_t measure_interval_s);

} // namespace cpuslack

// The debug rendering: Cfg { boot_time_sleep_s: 300, ..., workdir: "/var/spool/cpuslack" }
template <>
struct fmt::formatter<cpuslack::Cfg> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    fmt::format_context::iterator format(const cpuslack::Cfg& cfg, fmt::format_context& ctx) const;
};
