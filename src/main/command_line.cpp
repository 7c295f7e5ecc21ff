#include "main/command_line.hpp"

#include "main/option_parsing.hpp"

#include "common/text.hpp"
#include "common/version.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace cpuslack {

namespace {

constexpr std::array<std::string_view, 5> level_names{"error", "warn", "info", "debug", "trace"};
constexpr std::string_view possible_levels = "[possible values: error, warn, info, debug, trace]";

} // namespace

std::string program_name(int argc, const char* const* argv, std::string_view fallback) {
    if (argc < 1 || argv[0] == nullptr) return std::string(fallback);
    const std::string_view path(argv[0]);
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

namespace {

std::string help_text(const std::string& program) {
    return fmt::format(
        "Ultra lightweight daemon which keeps an eye on how many CPUs are superfluous\n"
        "\n"
        "Usage: {0} [OPTIONS]\n"
        "\n"
        "Options:\n"
        "  -l, --console_log_level <console_log_level>  The log level to use if running in a console; "
        "if CPUSLACK_LOG is set, CPUSLACK_LOG overrides [default: warn] {1}\n"
        "  -c, --cfgfile <cfgfile>                      Path to configuration file [default: /etc/cpuslack.yaml]\n"
        "  -m, --monitor                                Run in monitor mode\n"
        "  -r, --recommend                              Connect to the running cpuslack and return the number of "
        "CPUs to remove\n"
        "  -h, --help                                   Print help\n"
        "  -V, --version                                Print version\n",
        program, possible_levels);
}

} // namespace

EarlyExit usage_error(const std::string& program, const std::string& problem) {
    return EarlyExit{2, "",
                     fmt::format("error: {}\n\nUsage: {} [OPTIONS]\n\nFor more information, try '--help'.\n",
                                 problem, program)};
}

namespace {

constexpr std::array<OptionName, 6> options{{
    {'l', "console_log_level", "--console_log_level <console_log_level>", true},
    {'c', "cfgfile", "--cfgfile <cfgfile>", true},
    {'m', "monitor", "--monitor", false},
    {'r', "recommend", "--recommend", false},
    {'h', "help", "--help", false},
    {'V', "version", "--version", false},
}};

const OptionName* find_long(std::span<const OptionName> table, std::string_view name) {
    const auto it = std::ranges::find(table, name, &OptionName::long_name);
    return it == table.end() ? nullptr : &*it;
}

const OptionName* find_short(std::span<const OptionName> table, char name) {
    const auto it = std::ranges::find(table, name, &OptionName::short_name);
    return it == table.end() ? nullptr : &*it;
}

const OptionName* find_long(std::string_view name) { return find_long(options, name); }

// The checks the parser library does not make the way users of such tools expect:
// a value that looks like an option is a missing value, not the value; a flag
// given a value is an error. Returns the problem of the first offending argument.
std::optional<std::string> scan_values(std::span<const char* const> args, std::span<const OptionName> table) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg(args[i]);
        if (arg == "--") break;
        const OptionName* wants_value = nullptr;
        if (arg.starts_with("--")) {
            const auto equals = arg.find('=');
            const OptionName* option =
                find_long(table, arg.substr(2, equals == std::string_view::npos ? arg.npos : equals - 2));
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
                continue;
            }
            if (option->takes_value) wants_value = option;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // In a cluster such as -mc, a value option takes the rest of the argument
            // or, when it comes last, the next one.
            for (std::size_t k = 1; k < arg.size(); ++k) {
                const OptionName* option = find_short(table, arg[k]);
                if (option == nullptr) break;
                if (option->takes_value) {
                    if (k + 1 == arg.size()) wants_value = option;
                    break;
                }
            }
        }
        if (wants_value != nullptr) {
            const bool next_is_value = i + 1 < args.size() &&
                                       !(args[i + 1][0] == '-' && args[i + 1][1] != '\0');
            if (!next_is_value) {
                return fmt::format("a value is required for '{}' but none was supplied", wants_value->display);
            }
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
        std::string name(arg.substr(2, arg.find('=') == std::string_view::npos ? arg.npos : arg.find('=') - 2));
        std::ranges::replace(name, '-', '_');
        if (find_long(table, name) != nullptr) {
            problem += fmt::format("\n\n  tip: a similar argument exists: '--{}'", name);
        }
    }
    return problem;
}

} // namespace

std::variant<CommandLine, EarlyExit> parse_command_line(int argc, const char* const* argv) {
    const std::string program = program_name(argc, argv, "cpuslack");
    const std::span<const char* const> args(argv + (argc > 0 ? 1 : 0), static_cast<std::size_t>(std::max(argc - 1, 0)));

    CommandLine result;
    bool version = false;
    CLI::App app;
    app.set_help_flag("-h,--help");
    app.allow_extras();
    // Repeats are counted and reported below in our own words.
    auto* level = app.add_option("-l,--console_log_level", result.console_log_level)
                      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    auto* cfgfile =
        app.add_option("-c,--cfgfile", result.cfgfile)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    auto* monitor = app.add_flag("-m,--monitor", result.monitor)->disable_flag_override();
    auto* recommend = app.add_flag("-r,--recommend", result.recommend)->disable_flag_override();
    auto* version_flag = app.add_flag("-V,--version", version)->disable_flag_override();

    const SingleOption once[] = {{level, "console_log_level"}, {cfgfile, "cfgfile"}, {monitor, "monitor"},
                                 {recommend, "recommend"}, {version_flag, "version"}};
    if (auto early = parse_options(app, args, program, help_text, options, once)) return *early;
    if (version) {
        return EarlyExit{0, fmt::format("cpuslack {}\n", program_version), ""};
    }
    if (std::ranges::find(level_names, result.console_log_level) == level_names.end()) {
        return usage_error(program, fmt::format("invalid value '{}' for '{}'\n  {}", result.console_log_level,
                                                find_long("console_log_level")->display, possible_levels));
    }
    return result;
}

std::optional<EarlyExit> parse_options(CLI::App& app, std::span<const char* const> args, const std::string& program,
                                       std::string (*help_text)(const std::string&),
                                       std::span<const OptionName> table, std::span<const SingleOption> once) {
    if (!std::ranges::all_of(args, [](const char* a) { return is_valid_utf8(a); })) {
        return usage_error(program, "invalid UTF-8 was detected in one or more arguments");
    }
    if (auto problem = scan_values(args, table)) {
        return usage_error(program, *problem);
    }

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
        if (extra != "--") return usage_error(program, unexpected_argument(extra, table));
    }
    for (const auto& [option, long_name] : once) {
        if (option->count() > 1) {
            return usage_error(program, fmt::format("the argument '{}' cannot be used multiple times",
                                                    find_long(table, long_name)->display));
        }
    }
    return std::nullopt;
}

} // namespace cpuslack
