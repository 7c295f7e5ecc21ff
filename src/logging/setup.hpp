#pragma once

#include "common/error.hpp"
#include "logging/journal.hpp"

#include <string_view>

namespace cpuslack {

// Gives logging::logger() its outputs, once per process: the console (standard output)
// and the journal, each with its own level as logging::check_log_levels reads
// them (its error is returned); a reachable journal and INVOCATION_ID make
// the journal the only output. A second call is an internal fault.
Result<void> setup_logging(std::string_view console_level_text, std::string_view journal_level_text,
                           std::string_view journal_socket = logging::journal_socket_path);

} // namespace cpuslack
