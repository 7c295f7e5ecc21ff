#pragma once

// The report's figures from what was read, without touching a file, so that
// every case can be tried with plain values.

#include "config/cfg.hpp"
#include "report/facts.hpp"
#include "state/usage_state.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace cpuslack::report {

// What recommend mode's reading found.
struct StateReading {
    std::string state_file_path;
    Recording recording = Recording::no_workdir;
    // The state file's modification time in seconds since the epoch; none without a file.
    std::optional<std::int64_t> state_saved_s;
    // The stored counters were dropped in memory because the measure interval changed.
    bool counters_reset = false;
    // Levels in the state file before any reset.
    std::uint64_t recorded_levels = 0;
    std::uint64_t n_cpus = 0;
    // The counters as the recommendation sees them; read only when recorded.
    LowUsageCounts counters;
};

Facts compute_facts(const Cfg& cfg, const Moment& moment, const StateReading& state);

} // namespace cpuslack::report
