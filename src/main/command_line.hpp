#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// What the checks below need to know of an option.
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

// The checks the parser library does not make the way users of such tools expect:
// a value that looks like an option is a missing value, not the value; a flag
// given a value is an error. Returns the problem of the first offending argument.
std::optional<std::string> scan_values(std::span<const char* const> args, std::span<const OptionName> table);

// "unexpected argument '{arg}' found", with a tip when `arg` is a long option
// of `table` written with hyphens for its underscores.
std::string unexpected_argument(std::string_view arg, std::span<const OptionName> table);

} // namespace cpuslack
