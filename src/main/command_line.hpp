#pragma once

#include <string>
#include <variant>

namespace cpuslack {

inline constexpr const char* program_version = "0.13.0";

// The parsed command line that the rest of start-up reads.
struct CommandLine {
    std::string console_log_level = "warn";
    std::string cfgfile = "/etc/cpuslack.yaml";
    bool monitor = false;
    bool recommend = false;
};

// Help, version and usage errors end the process with this output.
struct EarlyExit {
    int status = 0;
    std::string out;
    std::string err;
};

std::variant<CommandLine, EarlyExit> parse_command_line(int argc, const char* const* argv);

} // namespace cpuslack
