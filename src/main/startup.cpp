#include "main/startup.hpp"

#include "common/random.hpp"
#include "config/checked_config.hpp"
#include "logging/log.hpp"
#include "logging/setup.hpp"
#include "main/code_pages.hpp"
#include "main/command_line.hpp"
#include "monitor/cpu_list.hpp"
#include "monitor/monitor_loop.hpp"
#include "profile/profile_file.hpp"
#include "program/error_report.hpp"
#include "program/load_state.hpp"
#include "recommend/recommend.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>

namespace cpuslack {

namespace {

[[noreturn]] void exit_with(const EarlyExit& early) { std::exit(write_early_exit(early)); }

Result<void> start_logging(const Cfg& cfg, std::string_view console_level_text) {
    if (auto logging = setup_logging(console_level_text, cfg.journal_log_level); !logging) return logging;
    LOG_TRACE("heavy_operation_interval: {}", heavy_operation_interval(cfg.measure_interval_s));
    return {};
}

} // namespace

Result<void> run(int argc, char** argv) {
    CpuList cpus;

    auto parsed = parse_command_line(argc, argv);
    if (const auto* early = std::get_if<EarlyExit>(&parsed)) {
        exit_with(*early);
    }
    const auto& command_line = std::get<CommandLine>(parsed);

    Random random = Random::from_os();

    if (command_line.monitor && command_line.recommend) {
        exit_with({1, "", "Cannot run in monitor and recommend mode at the same time\n"});
    }
    if (!command_line.monitor && !command_line.recommend) {
        exit_with({1, "", "Specifiy either monitor or recommend mode; use --help for more\n"});
    }

    auto checked = read_checked_config(command_line.cfgfile, command_line.console_log_level, &start_logging);
    if (!checked) return std::unexpected(std::move(checked.error()));
    const Cfg& cfg = checked->cfg;
    const MonPauseTable& pause_table = checked->pause_table;
    LOG_TRACE("Effective configuration: {}", cfg);
    if (cfg.profile_weeks > 0 && command_line.monitor) {
        LOG_INFO("Profile of busy CPUs by hour of the week: on, keeping {} weeks in {}", cfg.profile_weeks,
                 profile_file_path(cfg.workdir));
    }

    if (command_line.recommend) {
        auto recorded = read_recorded_state(cfg, cpus);
        if (!recorded) return std::unexpected(std::move(recorded.error()));
        const std::uint64_t answer = recommend(cfg, *recorded);
        // The number is the whole point of the run: a lost one must not look like success.
        if (std::fputs(fmt::format_int(answer).c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
            return std::unexpected(Error::os(errno).context("Could not write the recommendation to standard output"));
        }
        return {};
    }

    auto loaded = load_monitor_state(cfg, cpus, random);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    std::optional<ProfileRecording> profile;
    if (cfg.profile_weeks > 0) {
        profile.emplace(load_profile(cfg.workdir, {loaded->n_cpus, cfg.measure_interval_s}, cfg.profile_weeks),
                        cfg.profile_weeks, cfg.workdir, random);
    }
    MonitorLoop loop(cfg, pause_table, cpus, std::move(*loaded), random, MonitorSeams{}, std::move(profile));
    release_startup_code_pages();
    return std::unexpected(loop.run());
}

int main_entry(int argc, char** argv) {
    // A reader of standard output that has gone must not kill the process: writes
    // fail with EPIPE instead, which loses a console line but not the monitoring,
    // and which recommend mode reports as a lost answer.
    std::signal(SIGPIPE, SIG_IGN);
    auto result = run(argc, argv);
    return result ? 0 : write_error_report(result.error());
}

} // namespace cpuslack
