#pragma once

// The work directory and state.json as start-up finds, creates and reads them.
// Each error carries the context message that names what failed.

#include "common/error.hpp"
#include "state/usage_state.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace cpuslack {

// Why recommend mode has nothing to work with; it creates nothing then.
enum class NothingRecorded { no_workdir, no_state };

inline constexpr std::string_view state_file_name = "state.json";

// "{workdir}/state.json", with no doubled separator.
std::string state_file_path(const std::string& workdir);

// Whether the status of `path` can be read, following symbolic links. Any
// failure, lack of permission included, counts as absent.
bool path_exists(const std::string& path);

// The work directory and every missing parent, with 0777 less the umask.
Result<void> create_work_directory(const std::string& workdir);

// An empty state file: no counters yet.
Result<void> create_empty_state_file(const std::string& path);

// The whole file, which must be UTF-8.
Result<std::string> read_state_file(const std::string& path);

// The counters in the file's content; none when it is empty.
Result<std::optional<LowUsageCounts>> decode_state_file(std::string_view content, const std::string& path);

} // namespace cpuslack
