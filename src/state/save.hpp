#pragma once

#include "common/error.hpp"
#include "common/file_descriptor.hpp"
#include "common/random.hpp"
#include "state/usage_state.hpp"

#include <array>
#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace cpuslack {

// Six characters from A-Z a-z 0-9: the random part of a temporary file's name.
std::array<char, 6> random_name_suffix(Random& random);

// Creates a temporary file in the work directory as a save does, and removes
// it again: monitor mode's start fails with the save's error when saves cannot work.
Result<void> check_temp_file_creation(const std::string& workdir, Random& random);

// Writes the counters to the state file, replacing it atomically and durably:
// a new ".tmpXXXXXX" file in the work directory is written, synced and renamed
// onto it, then the directory is synced. Keeps its buffers between saves, so a
// save allocates nothing once the first one has sized them.
class StateSaver {
public:
    // `workdir` as configured: relative to the current directory at the time of
    // each save unless it begins with "/". `random` must outlive the saver.
    StateSaver(std::string workdir, std::uint64_t heavy_operation_interval, Random& random);

    // Saves when the CPU count changed or n_ticks is a multiple of the interval.
    // Returns normally also when not due, or when writing, syncing or renaming
    // failed (logged as warnings; the temporary file is removed and the state
    // file keeps its content). Errs only when no temporary file can be created.
    Result<void> save_state(const LowUsageCounts& usage_state, bool cpu_count_changed);

private:
    std::string workdir_;
    std::string state_file_path_;
    std::uint64_t heavy_operation_interval_;
    Random& random_;
    // The work directory joined with ".tmpXXXXXX"; the last 6 characters are redrawn per name.
    std::string temp_path_;
    fmt::memory_buffer json_;
};

} // namespace cpuslack
