#include "recommend/recommend.hpp"

#include "logging/log.hpp"

namespace cpuslack {

std::int64_t ticks_for_certainty(const Cfg& cfg) {
    // Signed division truncating toward zero; validation keeps certainty_time_s
    // above 0, so no quotient overflows even for an interval beyond 2^63.
    return cfg.certainty_time_s / static_cast<std::int64_t>(cfg.measure_interval_s);
}

RecommendationFigures recommendation_figures(const Cfg& cfg, std::uint64_t n_cpus, const LowUsageCounts& usage_state) {
    const std::int64_t n_ticks_for_certainty = ticks_for_certainty(cfg);
    const auto needed = static_cast<std::uint64_t>(n_ticks_for_certainty);
    const auto& counts = usage_state.lowusage_counts;

    std::uint64_t lucc = 0;
    for (std::size_t k = counts.size(); k > 0; --k) {
        if (counts[k - 1] >= needed) {
            lucc = k;
            break;
        }
    }
    if (lucc == 0 && usage_state.total_lowusage_count >= needed) {
        lucc = 1;
    }

    std::uint64_t lucc_after_correction = 0;
    if (lucc <= n_cpus && n_cpus - lucc >= cfg.minimum_cpu_count) {
        lucc_after_correction = lucc;
    } else if (n_cpus >= cfg.minimum_cpu_count) {
        lucc_after_correction = n_cpus - cfg.minimum_cpu_count;
    }
    return {n_ticks_for_certainty, lucc, lucc_after_correction};
}

std::uint64_t determine_recommendation(const Cfg& cfg, std::uint64_t n_cpus, const LowUsageCounts& usage_state) {
    const auto figures = recommendation_figures(cfg, n_cpus, usage_state);
    LOG_TRACE("determine_recommendation: n_ticks_for_certainty={}, n_cpus={}, lucc={}, minimum_cpu_count={}, "
              "returning lucc_after_correction={}",
              figures.n_ticks_for_certainty, n_cpus, figures.lucc, cfg.minimum_cpu_count,
              figures.lucc_after_correction);
    return figures.lucc_after_correction;
}

std::uint64_t recommend(const Cfg& cfg, const std::variant<ReconciledState, NothingRecorded>& recorded) {
    if (const auto* nothing = std::get_if<NothingRecorded>(&recorded)) {
        if (*nothing == NothingRecorded::no_workdir) {
            LOG_DEBUG("Non-existing workdir {}, recommending 0", cfg.workdir);
        } else {
            LOG_DEBUG("No usage recordings yet, recommending 0");
        }
        return 0;
    }
    const auto& state = std::get<ReconciledState>(recorded);
    return determine_recommendation(cfg, state.n_cpus, state.usage_state);
}

} // namespace cpuslack
