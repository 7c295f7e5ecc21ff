#pragma once

// What cpuslack and cpuslack-report share of their command lines, so that
// both report problems in the same words and form. Free of CLI11, whose
// headers cost each file that includes them half a minute to compile:
// program/option_parsing.hpp has the part that needs it.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace cpuslack {

// Help, version and usage errors end the process with this output.
struct EarlyExit {
    int status = 0;
    std::string out;
    std::string err;
};

// What the shared parsing needs to know of an option.
struct OptionName {
    char short_name; // '\0' when it has none
    std::string_view long_name;
    std::string_view display; // as named in messages
    bool takes_value;
};

// The executable's file name as invoked, or `fallback` without one.
std::string program_name(int argc, const char* const* argv, std::string_view fallback);

// The arguments after the program's name.
std::span<const char* const> arguments(int argc, const char* const* argv);

// "error: {problem}" with the short usage, on standard error, status 2.
EarlyExit usage_error(const std::string& program, const std::string& problem);

// "{executable} {version}" on standard output, status 0, whatever the file's name.
EarlyExit version_exit(std::string_view executable);

// A usage error for invalid UTF-8, a value that looks like an option or a
// flag given a value: the checks that CLI11 does not make the way users of
// such tools expect.
std::optional<EarlyExit> check_arguments(std::span<const char* const> args, const std::string& program,
                                         std::span<const OptionName> table);

// "unexpected argument '{arg}' found", with a tip for a long option of
// `table` written with hyphens for its underscores.
EarlyExit unexpected_argument_error(const std::string& program, std::string_view arg,
                                    std::span<const OptionName> table);

// "the argument '{display}' cannot be used multiple times".
EarlyExit repeated_option_error(const std::string& program, std::string_view long_name,
                                std::span<const OptionName> table);

// Writes the early exit's output and returns its status.
int write_early_exit(const EarlyExit& early);

} // namespace cpuslack
