#pragma once

#include "common/error.hpp"
#include "config/cfg.hpp"
#include "monitor/cpu_list.hpp"
#include "state/state_file.hpp"
#include "state/usage_state.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

namespace cpuslack {

enum class RunMode { monitor, recommend };

// What start-up hands over to the chosen mode.
struct LoadedState {
    LowUsageCounts usage_state;
    std::string state_file_path;
    // The CPU count the first tick compares with: the length of the stored
    // counters, or the count found at start-up when there were none.
    std::uint64_t prev_n_cpus = 0;
    // The CPU count after the final rebuild of the CPU list.
    std::uint64_t n_cpus = 0;
    // Whether the stored counters were dropped because the measure interval changed.
    bool counters_reset = false;
};

// Why recommend mode has nothing to work with; it creates nothing then.
enum class NothingRecorded { no_workdir, no_state };

using LoadOutcome = std::variant<LoadedState, NothingRecorded>;

// Finds or creates the work directory and the state file, reads and decodes the
// counters, resets them when the measure interval changed or the CPU count fell,
// and rebuilds the CPU list. Monitor mode calls `boot_time_sleep` after reading
// the file and before decoding it, and gets counters sized to the CPU count.
// Recommend mode writes nothing.
Result<LoadOutcome> load_usage_state(const Cfg& cfg, RunMode mode, CpuList& cpus,
                                     const std::function<void()>& boot_time_sleep);

} // namespace cpuslack
