#pragma once

#include "config/cfg.hpp"
#include "state/reconcile.hpp"
#include "state/state_file.hpp"
#include "state/usage_state.hpp"

#include <cstdint>
#include <variant>

namespace cpuslack {

// The recommendation and the figures it is made of.
struct RecommendationFigures {
    // Ticks that low usage must have lasted.
    std::int64_t n_ticks_for_certainty = 0;
    // How many CPUs have been low long enough, before the minimum count is applied.
    std::uint64_t lucc = 0;
    // lucc limited so that minimum_cpu_count CPUs remain: the answer.
    std::uint64_t lucc_after_correction = 0;
};

// Ticks that low usage must last: certainty_time_s / measure_interval_s, rounded down.
std::int64_t ticks_for_certainty(const Cfg& cfg);

RecommendationFigures recommendation_figures(const Cfg& cfg, std::uint64_t n_cpus, const LowUsageCounts& usage_state);

// How many CPUs have been below the threshold long enough to be given up,
// limited so that minimum_cpu_count CPUs remain.
std::uint64_t determine_recommendation(const Cfg& cfg, std::uint64_t n_cpus, const LowUsageCounts& usage_state);

// Recommend mode's answer: 0 when nothing has been recorded, else the
// recommendation for the stored counters.
std::uint64_t recommend(const Cfg& cfg, const std::variant<ReconciledState, NothingRecorded>& recorded);

} // namespace cpuslack
