#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace cpuslack {

// The console's level when -l is not given.
inline constexpr std::string_view default_console_log_level = "warn";

// The parsed command line that the rest of start-up reads.
struct CommandLine {
    std::string console_log_level{default_console_log_level};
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

// What the shared parsing (main/option_parsing.hpp) needs to know of an option.
struct OptionName {
    char short_name; // '\0' when it has none
    std::string_view long_name;
    std::string_view display; // as named in messages
    bool takes_value;
};

// The executable's file name as invoked, or `fallback` without one.
std::string program_name(int argc, const char* const* argv, std::string_view fallback);

// "error: {problem}" with the short usage, on standard error, status 2.
EarlyExit usage_error(const std::string& program, const std::string& problem);

} // namespace cpuslack
