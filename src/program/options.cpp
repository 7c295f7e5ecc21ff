/*
 * Checks the command line before the parser library sees it and builds the results that end the
 * process early. check_arguments tests the encoding and then the option values; the functions for
 * stray and repeated arguments serve the checks made after parsing. Problems become an EarlyExit
 * through usage_error, which carries text and status but prints nothing. write_early_exit does the
 * printing and returns the status.
 */
#include "program/options.hpp"

#include "common/text.hpp"
#include "common/version.hpp"

#include <algorithm>
#include <cstdio>
#include <fmt/format.h>

namespace cpuslack {

namespace {

// The result points into `table`, and is nullptr when no option has that name.
const OptionName* find_long(std::span<const OptionName> table, std::string_view name) {
    const auto it = std::ranges::find(table, name, &OptionName::long_name);
    return it == table.end() ? nullptr : &*it;
}

const OptionName* find_short(std::span<const OptionName> table, char name) {
    const auto it = std::ranges::find(table, name, &OptionName::short_name);
    return it == table.end() ? nullptr : &*it;
}

// The checks the parser library does not make the way users of such tools expect:
// a value that looks like an option is a missing value, not the value; a flag
// given a value is an error. Returns the problem of the first offending argument.
std::optional<std::string> scan_values(std::span<const char* const> args, std::span<const OptionName> table) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg(args[i]);
        // Arguments after "--" are not options, so the scan ends there.
        if (arg == "--") break;
        const OptionName* wants_value = nullptr;
        if (arg.starts_with("--")) {
            const auto equals = arg.find('=');
            // Takes the name between the dashes and any equals sign: in "--name=5" the sign is at
            // 6, so 4 characters from position 2 are taken.
            const OptionName* option =
                find_long(table, arg.substr(2, equals == std::string_view::npos ? arg.npos : equals - 2));
            // An unknown name is no problem for this scan; it is left to the parse that follows.
            if (option == nullptr) continue;
            if (equals != std::string_view::npos) {
                const auto value = arg.substr(equals + 1);
                if (!option->takes_value) {
                    return fmt::format("unexpected value '{}' for '--{}' found; no more were expected", value,
                                       option->long_name);
                }
                if (value.empty()) {
                    return fmt::format("a value is required for '{}' but none was supplied", option->display);
                }
                // The value was attached, so the next argument is not consumed.
                continue;
            }
            if (option->takes_value) wants_value = option;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // In a cluster such as -mc, a value option takes the rest of the argument
            // or, when it comes last, the next one.
            for (std::size_t k = 1; k < arg.size(); ++k) {
                const OptionName* option = find_short(table, arg[k]);
                // An unknown letter ends the scan of the cluster, because it is not known whether
                // the rest would be its value.
                if (option == nullptr) break;
                if (option->takes_value) {
                    // With letters left over, as in -c5, these are the value. Only an option in
                    // the last place looks to the next argument.
                    if (k + 1 == arg.size()) wants_value = option;
                    break;
                }
            }
        }
        if (wants_value != nullptr) {
            // A lone "-" and an empty argument count as values, but "--", "-x" and "-5" do not.
            // The second character is read only after a leading hyphen, so the read stays within
            // the string.
            const bool next_is_value = i + 1 < args.size() &&
                                       !(args[i + 1][0] == '-' && args[i + 1][1] != '\0');
            if (!next_is_value) {
                return fmt::format("a value is required for '{}' but none was supplied", wants_value->display);
            }
            // Steps over the value, so that the loop goes on with the argument after it.
            ++i;
        }
    }
    return std::nullopt;
}

// "unexpected argument '{arg}' found", with a tip when `arg` is a long option
// of `table` written with hyphens for its underscores.
std::string unexpected_argument(std::string_view arg, std::span<const OptionName> table) {
    std::string problem = fmt::format("unexpected argument '{}' found", arg);
    if (arg.starts_with("--")) {
        // Drops the dashes and an attached value before the lookup: "--work-dir=x" becomes
        // "work-dir" and then "work_dir". The tip appears only if the table has that name.
        std::string name(arg.substr(2, arg.find('=') == std::string_view::npos ? arg.npos : arg.find('=') - 2));
        std::ranges::replace(name, '-', '_');
        if (find_long(table, name) != nullptr) {
            problem += fmt::format("\n\n  tip: a similar argument exists: '--{}'", name);
        }
    }
    return problem;
}

} // namespace

// Gives the part after the last slash, so "/usr/bin/tool" becomes "tool". The fallback covers a
// process started with an empty argument list.
std::string program_name(int argc, const char* const* argv, std::string_view fallback) {
    if (argc < 1 || argv[0] == nullptr) return std::string(fallback);
    const std::string_view path(argv[0]);
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Leaves out the program name: an argc of 3 gives two arguments. With an argc of 0 the pointer is
// not advanced and the span is empty.
std::span<const char* const> arguments(int argc, const char* const* argv) {
    return {argv + (argc > 0 ? 1 : 0), static_cast<std::size_t>(std::max(argc - 1, 0))};
}

// Usage errors have status 2, apart from the 1 that write_error_report returns for failures at run
// time.
EarlyExit usage_error(const std::string& program, const std::string& problem) {
    return EarlyExit{2, "",
                     fmt::format("error: {}\n\nUsage: {} [OPTIONS]\n\nFor more information, try '--help'.\n",
                                 problem, program)};
}

EarlyExit version_exit(std::string_view executable) {
    return EarlyExit{0, fmt::format("{} {}\n", executable, program_version), ""};
}

std::optional<EarlyExit> check_arguments(std::span<const char* const> args, const std::string& program,
                                         std::span<const OptionName> table) {
    // Comes before the value scan, whose messages quote the arguments.
    if (!std::ranges::all_of(args, [](const char* a) { return is_valid_utf8(a); })) {
        return usage_error(program, "invalid UTF-8 was detected in one or more arguments");
    }
    if (auto problem = scan_values(args, table)) return usage_error(program, *problem);
    return std::nullopt;
}

EarlyExit unexpected_argument_error(const std::string& program, std::string_view arg,
                                    std::span<const OptionName> table) {
    return usage_error(program, unexpected_argument(arg, table));
}

// `long_name` must be in `table`, because the lookup result is dereferenced at once. The message
// shows the option's display form.
EarlyExit repeated_option_error(const std::string& program, std::string_view long_name,
                                std::span<const OptionName> table) {
    return usage_error(program, fmt::format("the argument '{}' cannot be used multiple times",
                                            find_long(table, long_name)->display));
}

// Writes both texts, of which either may be empty. The caller ends the process with the returned
// status.
int write_early_exit(const EarlyExit& early) {
    std::fputs(early.out.c_str(), stdout);
    std::fputs(early.err.c_str(), stderr);
    std::fflush(stdout);
    return early.status;
}

} // namespace cpuslack
