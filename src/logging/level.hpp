#pragma once

#include "common/error.hpp"

#include <optional>
#include <spdlog/common.h>
#include <string_view>

namespace cpuslack::logging {

// The console's level when -l is not given; cpuslack-report checks
// CPUSLACK_LOG as cpuslack started so would.
inline constexpr std::string_view default_console_log_level = "warn";

// A level as written for the console or in journal_log_level: "error" or "1",
// "warn" or "2", "info" or "3", "debug" or "4", "trace" or "5"; names in any
// letter case. Anything else is rejected.
std::optional<spdlog::level::level_enum> parse_level(std::string_view text);

struct LogLevels {
    spdlog::level::level_enum console;
    spdlog::level::level_enum journal;
};

// The console's level from CPUSLACK_LOG when that is set to UTF-8, else from
// `console_level_text`, then the journal's; the error names the first unknown one.
Result<LogLevels> check_log_levels(std::string_view console_level_text, std::string_view journal_level_text);

} // namespace cpuslack::logging
