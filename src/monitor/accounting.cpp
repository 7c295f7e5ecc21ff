#include "monitor/accounting.hpp"

#include "common/convert.hpp"
#include "common/fault.hpp"
#include "common/render.hpp"
#include "logging/log.hpp"

#include <limits>
#include <utility>

namespace cpuslack {

namespace {

// "Main loop: 3.5% 0% ": rendered only when an output shows the debug message.
struct UsageLine {
    std::span<const float> usages;
};

} // namespace

} // namespace cpuslack

template <>
struct fmt::formatter<cpuslack::UsageLine> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    template <class Context>
    auto format(const cpuslack::UsageLine& line, Context& ctx) const {
        auto out = fmt::format_to(ctx.out(), "Main loop: ");
        for (const float usage : line.usages) {
            out = fmt::format_to(out, "{}% ", cpuslack::Shortest{usage});
        }
        return out;
    }
};

namespace cpuslack {

TickAccounting::TickAccounting(const Cfg& cfg, LowUsageCounts usage_state, std::uint64_t prev_n_cpus)
    : cfg_(cfg), usage_state_(std::move(usage_state)), prev_n_cpus_(prev_n_cpus) {}

void TickAccounting::add_ticks(std::uint64_t ticks) {
    usage_state_.n_ticks = checked_add(usage_state_.n_ticks, ticks, "n_ticks");
}

bool TickAccounting::account(std::span<const float> usages) {
    const auto threshold = static_cast<float>(cfg_.threshold_low_usage_pct);
    float tot_usage = 0.0f;
    std::uint64_t n_cpus_low_usage = 0;
    for (const float usage : usages) {
        tot_usage += usage;
        if (usage < threshold) ++n_cpus_low_usage;
    }
    const std::uint64_t n_cpus = usages.size();
    low_usage_cpus_ = n_cpus_low_usage;
    LOG_DEBUG("{}; tot_usage%={}", UsageLine{usages}, Shortest{tot_usage});

    auto& counts = usage_state_.lowusage_counts;
    // Counters sized at start-up for a count that changed back before the first
    // tick disagree with prev_n_cpus; their own length is then the count to compare.
    const std::uint64_t before = prev_n_cpus_ == n_cpus ? counts.size() : prev_n_cpus_;
    const bool cpu_count_changed = before != n_cpus;
    if (cpu_count_changed) {
        LOG_DEBUG("CPU count has changed from {} to {}", before, n_cpus);
        counts.resize(n_cpus, 0);
        if (before > n_cpus) {
            LOG_TRACE("Resetting total_lowusage_count because CPU count has decreased");
            usage_state_.total_lowusage_count = 0;
        }
        prev_n_cpus_ = n_cpus;
    }

    for (std::uint64_t k = 0; k < n_cpus; ++k) {
        counts[k] = k < n_cpus_low_usage ? checked_add(counts[k], 1, "lowusage_counts") : 0;
    }

    std::uint64_t potential_total = 0;
    if (__builtin_mul_overflow(n_cpus, std::uint64_t{100}, &potential_total)) {
        potential_total = std::numeric_limits<std::uint64_t>::max();
    }
    const std::uint64_t margin = cfg_.margin_low_total_usage_pct;
    if (potential_total > margin && truncate_to_u64(tot_usage) < potential_total - margin) {
        LOG_TRACE("Total usage very low ({} out of a potential total of {}%, margin={})", Shortest{tot_usage},
                  potential_total, margin);
        usage_state_.total_lowusage_count =
            checked_add(usage_state_.total_lowusage_count, 1, "total_lowusage_count");
    }

    LOG_TRACE("lowusage_counts at tick {}: [{}]; total_lowusage_count={}", usage_state_.n_ticks,
              fmt::join(counts, ", "), usage_state_.total_lowusage_count);
    LOG_DEBUG("Main loop: Number of CPUs: {}, n_cpus_low_usage: {}", n_cpus, n_cpus_low_usage);
    return cpu_count_changed;
}

} // namespace cpuslack
