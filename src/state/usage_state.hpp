#pragma once

#include <cstdint>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace cpuslack {

// The counters kept across restarts. Fields in declaration order, which is
// also the order of the keys in the state file and of the text rendering.
struct LowUsageCounts {
    std::uint64_t n_ticks = 0;
    // Entry i: consecutive most recent measured ticks with at least i+1 CPUs low.
    std::vector<std::uint64_t> lowusage_counts;
    std::uint64_t total_lowusage_count = 0;
    // The measure interval the counters were collected under; 0 when not yet known.
    std::uint64_t last_measure_interval_s = 0;

    bool operator==(const LowUsageCounts&) const = default;
};

} // namespace cpuslack

// LowUsageCounts { n_ticks: 0, lowusage_counts: [], total_lowusage_count: 0, last_measure_interval_s: 0 }
template <>
struct fmt::formatter<cpuslack::LowUsageCounts> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    template <class Context>
    auto format(const cpuslack::LowUsageCounts& s, Context& ctx) const {
        return fmt::format_to(ctx.out(),
                              "LowUsageCounts {{ n_ticks: {}, lowusage_counts: [{}], total_lowusage_count: {}, "
                              "last_measure_interval_s: {} }}",
                              s.n_ticks, fmt::join(s.lowusage_counts, ", "), s.total_lowusage_count,
                              s.last_measure_interval_s);
    }
};
