#include "report/run.hpp"

#include "common/random.hpp"
#include "config/checked_config.hpp"
#include "logging/level.hpp"
#include "monitor/boot_sleep.hpp"
#include "monitor/cpu_list.hpp"
#include "program/error_report.hpp"
#include "report/command_line.hpp"
#include "report/facts.hpp"
#include "report/json.hpp"
#include "report/prometheus.hpp"
#include "report/text.hpp"
#include "report/textfile.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace cpuslack::report {

namespace {

// The configuration with every check of cpuslack -r, then the facts.
Result<Facts> read_facts(const std::string& cfgfile, CpuList& cpus) {
    auto checked = read_checked_config(cfgfile, logging::default_console_log_level);
    if (!checked) return std::unexpected(std::move(checked.error()));
    const std::time_t now = std::time(nullptr);
    const auto [day, minute] = local_mptime_at(now);
    const Moment moment{now, is_in_pause_time(checked->pause_table, day, minute), uptime_s(),
                        last_pause_end(checked->pause_table, now),
                        static_cast<std::size_t>(day) * 24 + minute.minutes_after_00 / 60u};
    return gather_facts(checked->cfg, cpus, moment);
}

TextStyle text_style() {
    const char* no_color = std::getenv("NO_COLOR");
    const bool colour_allowed = no_color == nullptr || *no_color == '\0';
    return colour_allowed && isatty(STDOUT_FILENO) == 1 ? TextStyle::terminal : TextStyle::plain;
}

std::string render(const Facts& facts, OutputForm form) {
    switch (form) {
    case OutputForm::text: return render_text(facts, text_style());
    case OutputForm::json: return render_json(facts);
    case OutputForm::prometheus:
    case OutputForm::textfile: return render_prometheus(facts);
    }
    return {};
}

Result<void> write_stdout(const std::string& text) {
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        return std::unexpected(Error::os(errno).context("Could not write the report to standard output"));
    }
    return {};
}

// Where the metrics go: standard output or the textfile directory.
Result<void> publish(const ReportCommandLine& command_line, const std::string& text) {
    if (command_line.form == OutputForm::textfile) {
        // Seeded here only: the other forms need no randomness.
        Random random = Random::from_os();
        return write_textfile(command_line.textfile_dir, text, random);
    }
    return write_stdout(text);
}

} // namespace

int run_report(int argc, char** argv) {
    // A reader that has gone makes the write fail with EPIPE, reported as any
    // other lost output, instead of killing the process without a word.
    std::signal(SIGPIPE, SIG_IGN);
    auto parsed = parse_report_command_line(argc, argv);
    if (const auto* early = std::get_if<EarlyExit>(&parsed)) return write_early_exit(*early);
    const auto& command_line = std::get<ReportCommandLine>(parsed);
    const bool metrics = command_line.form == OutputForm::prometheus || command_line.form == OutputForm::textfile;

    CpuList cpus;
    auto facts = read_facts(command_line.cfgfile, cpus);
    if (!facts) {
        // No number may outlive the run that made it: the metrics say there is none.
        if (metrics) {
            if (auto published = publish(command_line, render_prometheus_failure()); !published) {
                write_error_report(facts.error());
                return write_error_report(published.error());
            }
        }
        return write_error_report(facts.error());
    }
    if (auto published = publish(command_line, render(*facts, command_line.form)); !published) {
        return write_error_report(published.error());
    }
    return 0;
}

} // namespace cpuslack::report
