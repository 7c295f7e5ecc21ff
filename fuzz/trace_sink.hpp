#pragma once

// Turns the process-wide logger's trace level on, once, with an output that
// drops everything: the log statements on the fuzzed paths then format their
// messages, so a renderer that misbehaves on odd input shows up too, and
// nothing is printed or allocated per input beyond the message itself.

#include "logging/log.hpp"

#include <memory>

#include <spdlog/sinks/null_sink.h>

namespace cpuslack::fuzz {

inline void trace_to_nowhere() {
    static const bool done = [] {
        auto& logger = logging::logger();
        logger.sinks().push_back(std::make_shared<spdlog::sinks::null_sink_st>());
        logger.set_level(spdlog::level::trace);
        return true;
    }();
    (void)done;
}

} // namespace cpuslack::fuzz
