#pragma once

#include "config/cfg.hpp"
#include "state/usage_state.hpp"

#include <cstdint>
#include <span>

namespace cpuslack {

// One tick's accounting: counts the CPUs below the threshold, follows a change
// of the CPU count (resizing the run lengths, clearing the very-low-total count
// when it fell), advances or clears the run lengths and counts a tick of very
// low total usage. `prev_n_cpus` is the count of the previous tick and becomes
// this one's. Returns whether the CPU count changed, for save_state.
bool account_tick(std::span<const float> usages, const Cfg& cfg, LowUsageCounts& usage_state,
                  std::uint64_t& prev_n_cpus);

} // namespace cpuslack
