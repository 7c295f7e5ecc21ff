#pragma once

#include "logging/level.hpp"
#include "program/options.hpp"

#include <string>
#include <variant>

namespace cpuslack {

// The parsed command line that the rest of start-up reads.
struct CommandLine {
    std::string console_log_level{logging::default_console_log_level};
    std::string cfgfile = "/etc/cpuslack.yaml";
    bool monitor = false;
    bool recommend = false;
};

std::variant<CommandLine, EarlyExit> parse_command_line(int argc, const char* const* argv);

} // namespace cpuslack
