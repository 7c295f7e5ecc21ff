#pragma once

// Log statements. The level test comes first, so a statement that no output
// shows costs one comparison and its message is never formatted.

#include <spdlog/spdlog.h>

namespace cpuslack::logging {

// The process-wide logger, target "cpuslack". It has no outputs until logging is set up.
spdlog::logger& logger();

} // namespace cpuslack::logging

#define CPUSLACK_LOG_AT(level, ...) \
    ::cpuslack::logging::logger().log(::spdlog::source_loc{__FILE__, __LINE__, SPDLOG_FUNCTION}, level, __VA_ARGS__)

#define LOG_ERROR(...) CPUSLACK_LOG_AT(::spdlog::level::err, __VA_ARGS__)
#define LOG_WARN(...) CPUSLACK_LOG_AT(::spdlog::level::warn, __VA_ARGS__)
#define LOG_INFO(...) CPUSLACK_LOG_AT(::spdlog::level::info, __VA_ARGS__)
#define LOG_DEBUG(...) CPUSLACK_LOG_AT(::spdlog::level::debug, __VA_ARGS__)
#define LOG_TRACE(...) CPUSLACK_LOG_AT(::spdlog::level::trace, __VA_ARGS__)
