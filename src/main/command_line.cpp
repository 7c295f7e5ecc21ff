#include "main/command_line.hpp"

#include "program/option_parsing.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <string_view>

namespace cpuslack {

namespace {

constexpr std::array<std::string_view, 5> level_names{"error", "warn", "info", "debug", "trace"};
constexpr std::string_view possible_levels = "[possible values: error, warn, info, debug, trace]";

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

constexpr std::array<OptionName, 6> options{{
    {'l', "console_log_level", "--console_log_level <console_log_level>", true},
    {'c', "cfgfile", "--cfgfile <cfgfile>", true},
    {'m', "monitor", "--monitor", false},
    {'r', "recommend", "--recommend", false},
    {'h', "help", "--help", false},
    {'V', "version", "--version", false},
}};
constexpr const OptionName& console_log_level_option = options[0];

} // namespace

std::variant<CommandLine, EarlyExit> parse_command_line(int argc, const char* const* argv) {
    const std::string program = program_name(argc, argv, "cpuslack");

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
    if (auto early = parse_options(app, arguments(argc, argv), program, help_text, options, once)) return *early;
    if (version) return version_exit("cpuslack");
    if (std::ranges::find(level_names, result.console_log_level) == level_names.end()) {
        return usage_error(program, fmt::format("invalid value '{}' for '{}'\n  {}", result.console_log_level,
                                                console_log_level_option.display, possible_levels));
    }
    return result;
}

} // namespace cpuslack
