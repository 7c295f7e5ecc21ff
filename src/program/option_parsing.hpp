#pragma once

// Parsing with CLI11 and the shared checks around it. Inline, so that CLI11
// is compiled only where each executable's options are declared.

#include "program/options.hpp"

#include <CLI/CLI.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cpuslack {

// An option that may be given at most once, named by its long name in the table.
struct SingleOption {
    const CLI::Option* option;
    std::string_view long_name;
};

// Parses `args` with `app`. Returns what ends the process early: the help
// (`help_text(program)`), or a usage error for what check_arguments rejects,
// CLI11's own errors, a stray argument or a repeated option.
inline std::optional<EarlyExit> parse_options(CLI::App& app, std::span<const char* const> args,
                                              const std::string& program,
                                              std::string (*help_text)(const std::string&),
                                              std::span<const OptionName> table,
                                              std::span<const SingleOption> once) {
    if (auto early = check_arguments(args, program, table)) return early;
    // CLI11 takes its arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return EarlyExit{0, help_text(program), ""};
    } catch (const CLI::ParseError& error) {
        return usage_error(program, error.what());
    }
    for (const auto& extra : app.remaining()) {
        if (extra != "--") return unexpected_argument_error(program, extra, table);
    }
    for (const auto& [option, long_name] : once) {
        if (option->count() > 1) return repeated_option_error(program, long_name, table);
    }
    return std::nullopt;
}

} // namespace cpuslack
