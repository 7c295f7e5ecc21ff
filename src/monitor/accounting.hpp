#pragma once

#include "config/cfg.hpp"
#include "state/usage_state.hpp"

#include <cstdint>
#include <span>

namespace cpuslack {

// Tick accounting and what it keeps between ticks: the counters and the CPU
// count of the previous tick.
class TickAccounting {
public:
    // `prev_n_cpus` is what the first tick compares with, as start-up found it.
    // `cfg` must outlive the accounting.
    TickAccounting(const Cfg& cfg, LowUsageCounts usage_state, std::uint64_t prev_n_cpus);

    // One tick: counts the CPUs below the threshold, follows a change of the
    // CPU count (resizing the run lengths, clearing the very-low-total count
    // when it fell), advances or clears the run lengths and counts a tick of
    // very low total usage. Returns whether the CPU count changed, for save_state.
    bool account(std::span<const float> usages);

    // n_ticks grows by the loop's ticks and the ticks a pause held.
    void add_ticks(std::uint64_t ticks);

    [[nodiscard]] const LowUsageCounts& usage_state() const { return usage_state_; }
    [[nodiscard]] std::uint64_t prev_n_cpus() const { return prev_n_cpus_; }
    // The CPUs below the threshold in the last tick.
    [[nodiscard]] std::uint64_t low_usage_cpus() const { return low_usage_cpus_; }

private:
    const Cfg& cfg_;
    LowUsageCounts usage_state_;
    std::uint64_t prev_n_cpus_;
    std::uint64_t low_usage_cpus_ = 0;
};

} // namespace cpuslack
