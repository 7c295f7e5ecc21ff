#pragma once

// The command-line parsing that cpuslack and cpuslack-report share around
// CLI11, so that both report problems in the same words and form.

#include "main/command_line.hpp"

#include <CLI/CLI.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace cpuslack {

// An option that may be given at most once, named by its long name in the table.
struct SingleOption {
    const CLI::Option* option;
    std::string_view long_name;
};

// Parses the arguments after the program's name with `app`. Returns what ends
// the process early: the help (`help_text(program)`), or a usage error for
// invalid UTF-8, a value that looks like an option, a flag given a value,
// CLI11's own errors, a stray argument or a repeated option.
std::optional<EarlyExit> parse_options(CLI::App& app, std::span<const char* const> args, const std::string& program,
                                       std::string (*help_text)(const std::string&),
                                       std::span<const OptionName> table, std::span<const SingleOption> once);

} // namespace cpuslack
