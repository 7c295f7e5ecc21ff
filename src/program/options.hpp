#pragma once

// The command-line parsing that cpuslack and cpuslack-report share around
// CLI11, so that both report problems in the same words and form.

#include <CLI/CLI.hpp>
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

// An option that may be given at most once, named by its long name in the table.
struct SingleOption {
    const CLI::Option* option;
    std::string_view long_name;
};

// The executable's file name as invoked, or `fallback` without one.
std::string program_name(int argc, const char* const* argv, std::string_view fallback);

// The arguments after the program's name.
std::span<const char* const> arguments(int argc, const char* const* argv);

// "error: {problem}" with the short usage, on standard error, status 2.
EarlyExit usage_error(const std::string& program, const std::string& problem);

// "{executable} {version}" on standard output, status 0, whatever the file's name.
EarlyExit version_exit(std::string_view executable);

// Parses `args` with `app`. Returns what ends the process early: the help
// (`help_text(program)`), or a usage error for invalid UTF-8, a value that
// looks like an option, a flag given a value, CLI11's own errors, a stray
// argument or a repeated option.
std::optional<EarlyExit> parse_options(CLI::App& app, std::span<const char* const> args, const std::string& program,
                                       std::string (*help_text)(const std::string&),
                                       std::span<const OptionName> table, std::span<const SingleOption> once);

// Writes the early exit's output and returns its status.
int write_early_exit(const EarlyExit& early);

} // namespace cpuslack
