#include "report/command_line.hpp"

#include "program/option_parsing.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <span>
#include <vector>

namespace cpuslack::report {

namespace {

constexpr std::array<OptionName, 6> options{{
    {'c', "cfgfile", "--cfgfile <cfgfile>", true},
    {'\0', "json", "--json", false},
    {'\0', "prometheus", "--prometheus", false},
    {'\0', "textfile", "--textfile <dir>", true},
    {'h', "help", "--help", false},
    {'V', "version", "--version", false},
}};

std::string_view display(std::string_view long_name) {
    return std::ranges::find(options, long_name, &OptionName::long_name)->display;
}

std::string help_text(const std::string& program) {
    return fmt::format(
        "Shows how close this machine is to freeing CPUs, and why, from the state cpuslack records\n"
        "\n"
        "Usage: {} [OPTIONS]\n"
        "\n"
        "Options:\n"
        "  -c, --cfgfile <cfgfile>  Path to configuration file [default: /etc/cpuslack.yaml]\n"
        "      --json               Print the facts as one JSON object\n"
        "      --prometheus         Print the metrics in the Prometheus text format\n"
        "      --textfile <dir>     Write the metrics to <dir>/cpuslack.prom, replacing it atomically\n"
        "  -h, --help               Print help\n"
        "  -V, --version            Print version\n",
        program);
}

} // namespace

std::variant<ReportCommandLine, EarlyExit> parse_report_command_line(int argc, const char* const* argv) {
    const std::string program = program_name(argc, argv, "cpuslack-report");

    ReportCommandLine result;
    bool json = false;
    bool prometheus = false;
    bool version = false;
    CLI::App app;
    app.set_help_flag("-h,--help");
    app.allow_extras();
    // Repeats are counted and reported below in our own words.
    auto* cfgfile =
        app.add_option("-c,--cfgfile", result.cfgfile)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    auto* json_flag = app.add_flag("--json", json)->disable_flag_override();
    auto* prometheus_flag = app.add_flag("--prometheus", prometheus)->disable_flag_override();
    auto* textfile = app.add_option("--textfile", result.textfile_dir)
                         ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    auto* version_flag = app.add_flag("-V,--version", version)->disable_flag_override();

    const SingleOption once[] = {{cfgfile, "cfgfile"},
                                 {json_flag, "json"},
                                 {prometheus_flag, "prometheus"},
                                 {textfile, "textfile"},
                                 {version_flag, "version"}};
    if (auto early = parse_options(app, arguments(argc, argv), program, help_text, options, once)) return *early;
    // An empty directory would be the root's: "--textfile ''" is "--textfile=".
    if (textfile->count() > 0 && result.textfile_dir.empty()) {
        return usage_error(program,
                           fmt::format("a value is required for '{}' but none was supplied", display("textfile")));
    }
    if (version) return version_exit("cpuslack-report");
    // At most one output form; the first two given, in the order of the help, are named.
    struct Form {
        const CLI::Option* option;
        OutputForm form;
        std::string_view name;
    };
    const Form forms[] = {{json_flag, OutputForm::json, "json"},
                          {prometheus_flag, OutputForm::prometheus, "prometheus"},
                          {textfile, OutputForm::textfile, "textfile"}};
    const Form* chosen = nullptr;
    for (const Form& form : forms) {
        if (form.option->count() == 0) continue;
        if (chosen != nullptr) {
            return usage_error(program, fmt::format("the argument '{}' cannot be used with '{}'",
                                                    display(chosen->name), display(form.name)));
        }
        chosen = &form;
        result.form = form.form;
    }
    return result;
}

} // namespace cpuslack::report
