#pragma once

#include "state/usage_state.hpp"

#include <cstdint>
#include <optional>

namespace cpuslack {

enum class RunMode { monitor, recommend };

// The CPU count when the state file was opened, and after the CPU list was
// rebuilt once the file was read.
struct StartupCpuCounts {
    std::uint64_t at_first_read = 0;
    std::uint64_t now = 0;
};

// The counters that start-up hands over to the chosen mode.
struct ReconciledState {
    LowUsageCounts usage_state;
    // What the first tick compares with: the length of the stored counters, or
    // the count at the first read when nothing was stored.
    std::uint64_t prev_n_cpus = 0;
    // The CPU count now.
    std::uint64_t n_cpus = 0;
    // The stored counters were dropped because the measure interval changed.
    bool counters_reset = false;
};

// The stored counters (none when the file was empty) brought in line with the
// configured measure interval and the CPU counts: an unknown interval is
// adopted, a changed one resets the counters, and a fall of the CPU count
// clears the very-low-total count. Monitor mode's counters are sized to the
// CPU count now; recommend mode's keep their stored length.
ReconciledState reconcile_usage_state(std::optional<LowUsageCounts> stored, std::uint64_t measure_interval_s,
                                      StartupCpuCounts cpus, RunMode mode);

} // namespace cpuslack
