#pragma once

// The usage state at start-up, step by step in the order of its I/O: the work
// directory, the first read of /proc/stat, the state file, a temporary file
// made and removed as a save would and the boot-time sleep (monitor mode), the
// decoding and the rebuild of the CPU list.

#include "common/error.hpp"
#include "common/random.hpp"
#include "common/sleep.hpp"
#include "config/cfg.hpp"
#include "monitor/cpu_list.hpp"
#include "state/reconcile.hpp"
#include "state/state_file.hpp"

#include <variant>

namespace cpuslack {

// Monitor mode creates what is missing, fails when the work directory takes no
// temporary file (`random` names it), sleeps after a recent boot and gets
// counters sized to the CPU count.
Result<ReconciledState> load_monitor_state(const Cfg& cfg, CpuList& cpus, Random& random, Sleeper sleep = &sleep_full);

// Recommend mode and cpuslack-report read only: they create and write nothing.
Result<std::variant<ReconciledState, NothingRecorded>> read_recorded_state(const Cfg& cfg, CpuList& cpus);

} // namespace cpuslack
