#include "state/reconcile.hpp"

#include <utility>

namespace cpuslack {

ReconciledState reconcile_usage_state(std::optional<LowUsageCounts> stored, std::uint64_t measure_interval_s,
                                      StartupCpuCounts cpus, RunMode mode) {
    ReconciledState reconciled;
    reconciled.n_cpus = cpus.now;
    reconciled.prev_n_cpus = stored ? stored->lowusage_counts.size() : cpus.at_first_read;
    if (stored) reconciled.usage_state = std::move(*stored);
    LowUsageCounts& state = reconciled.usage_state;

    if (state.last_measure_interval_s == 0) {
        state.last_measure_interval_s = measure_interval_s;
    } else if (state.last_measure_interval_s != measure_interval_s) {
        // Saved with interval 0, so the next start adopts whatever is configured then.
        state = LowUsageCounts{};
        reconciled.counters_reset = true;
    }

    if (cpus.now < reconciled.prev_n_cpus) state.total_lowusage_count = 0;
    if (mode == RunMode::monitor) state.lowusage_counts.resize(cpus.now);
    return reconciled;
}

} // namespace cpuslack
