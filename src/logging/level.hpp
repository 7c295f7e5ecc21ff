#pragma once

#include <optional>
#include <spdlog/common.h>
#include <string_view>

namespace cpuslack::logging {

// A level as written for the console or in journal_log_level: "error" or "1",
// "warn" or "2", "info" or "3", "debug" or "4", "trace" or "5"; names in any
// letter case. Anything else is rejected.
std::optional<spdlog::level::level_enum> parse_level(std::string_view text);

} // namespace cpuslack::logging
