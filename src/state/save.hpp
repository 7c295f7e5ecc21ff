#pragma once

#include "common/atomic_file.hpp"
#include "common/error.hpp"
#include "common/random.hpp"
#include "state/usage_state.hpp"

#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace cpuslack {

// Creates a temporary file in the work directory as a save does, and removes
// it again: monitor mode's start fails with the save's error when saves cannot work.
Result<void> check_temp_file_creation(const std::string& workdir, Random& random);

// Writes the counters to the state file, replacing it atomically and durably
// through a ".tmpXXXXXX" file in the work directory (AtomicFileWriter), with
// mode 0644 less the umask. Keeps its buffers between saves, so a save
// allocates nothing once the first one has sized them.
class StateSaver {
public:
    // `workdir` as configured: relative to the current directory at the time of
    // each save unless it begins with "/". `random` must outlive the saver.
    StateSaver(std::string workdir, std::uint64_t heavy_operation_interval, Random& random,
               unsigned max_temp_names = default_max_temp_names);

    // Saves when the CPU count changed or n_ticks is a multiple of the interval.
    // Returns normally also when not due, or when writing, syncing or renaming
    // failed (logged as warnings; the temporary file is removed and the state
    // file keeps its content). Errs only when no temporary file can be created.
    Result<void> save_state(const LowUsageCounts& usage_state, bool cpu_count_changed);

    // Whether save_state saves now; what else is saved with the state follows it.
    [[nodiscard]] bool is_due(const LowUsageCounts& usage_state, bool cpu_count_changed) const {
        return cpu_count_changed || usage_state.n_ticks % heavy_operation_interval_ == 0;
    }

private:
    std::uint64_t heavy_operation_interval_;
    AtomicFileWriter writer_;
    fmt::memory_buffer json_;
};

} // namespace cpuslack
