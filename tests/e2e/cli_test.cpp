// Exit statuses and the exact bytes on stdout and stderr for the command line,
// the mode check, the configuration and the logging set-up.

#include "e2e/harness.hpp"
#include "common/version.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

using namespace cpuslack::test;

namespace {

const std::string default_cfg_rendering =
    "Cfg { boot_time_sleep_s: 300, certainty_time_s: 604800, journal_log_level: \"info\", "
    "margin_low_total_usage_pct: 175, measure_interval_s: 5, minimum_cpu_count: 1, mon_pauses: [], "
    "randomize_interval: false, threshold_low_usage_pct: 3, workdir: \"/var/spool/cpuslack\" }";

void expect_run(const RunResult& run, int status, const std::string& out, const std::string& err) {
    EXPECT_EQ(run.exit_status, status);
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.err, err);
}

} // namespace

TEST(CommandLineRun, ModeErrorsComeBeforeTheConfiguration) {
    // The configuration path does not exist: a mode error must win.
    expect_run(run_cpuslack({"-c", "/nonexistent/cpuslack.yaml"}), 1, "",
               "Specifiy either monitor or recommend mode; use --help for more\n");
    expect_run(run_cpuslack({"-m", "-r", "-c", "/nonexistent/cpuslack.yaml"}), 1, "",
               "Cannot run in monitor and recommend mode at the same time\n");
    expect_run(run_cpuslack({"--monitor", "--recommend"}), 1, "",
               "Cannot run in monitor and recommend mode at the same time\n");
}

TEST(CommandLineRun, HelpVersionAndUsageErrors) {
    const auto version = run_cpuslack(RunOptions{.args = {"-V"}, .argv0 = "/some/where/renamed-daemon"});
    expect_run(version, 0, "cpuslack " + std::string(cpuslack::program_version) + "\n", "");

    const auto help = run_cpuslack(RunOptions{.args = {"-h"}, .argv0 = "/some/where/renamed-daemon"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_NE(help.out.find("\nUsage: renamed-daemon [OPTIONS]\n"), std::string::npos) << help.out;

    expect_run(run_cpuslack({"-l", "INFO", "-r"}), 2, "",
               "error: invalid value 'INFO' for '--console_log_level <console_log_level>'\n"
               "  [possible values: error, warn, info, debug, trace]\n\n"
               "Usage: cpuslack [OPTIONS]\n\nFor more information, try '--help'.\n");
    expect_run(run_cpuslack({"-m", "-m"}), 2, "",
               "error: the argument '--monitor' cannot be used multiple times\n\n"
               "Usage: cpuslack [OPTIONS]\n\nFor more information, try '--help'.\n");
}

TEST(CommandLineRun, ConfigurationFailuresAreReportedNotLogged) {
    TempDir dir;
    const auto report = [&](const std::string& yaml, std::vector<std::string> env = {}) {
        const auto path = dir.write("cpuslack.yaml", yaml);
        return run_cpuslack({"-r", "-c", path}, std::move(env));
    };
    expect_run(run_cpuslack({"-m", "-c", "/nonexistent"}), 1, "",
               "Error: Could not read from config file at path /nonexistent\n\nCaused by:\n"
               "    No such file or directory (os error 2)\n");
    expect_run(report("measure_interval_s: 0\ncertainty_time_s: 0\n"), 1, "",
               "Error: Configuration item measure_interval_s needs to be heigher than 0\n");
    expect_run(report("certainty_time_s: -5\n"), 1, "",
               "Error: Configuration item certainty_time_s needs to be higher than 0\n");
    expect_run(report("journal_log_level: verbose\n"), 1, "", "Error: Unknown journald log level\n");
    expect_run(report("journal_log_level: verbose\n", {"CPUSLACK_LOG=cpuslack=debug"}), 1, "",
               "Error: Unknown console log level: cpuslack=debug\n");

    const auto invalid = report("measure_interval_s: \"5\"\n");
    EXPECT_EQ(invalid.exit_status, 1);
    EXPECT_TRUE(invalid.err.starts_with("Error: Invalid content in config file at path " + dir.path() +
                                        "/cpuslack.yaml\n\nCaused by:\n    "))
        << invalid.err;
}

TEST(CommandLineRun, StartUpLogsTheEffectiveConfiguration) {
    CPUSLACK_REQUIRE_PRIVATE_MOUNTS();
    TempDir dir;
    const auto empty = dir.write("empty.yaml", "");
    // The default work directory is hidden, so recommend mode answers 0 for want of it.
    ASSERT_EQ(mount("tmpfs", "/var/spool", "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
    const auto run = run_cpuslack({"-r", "-c", empty, "-l", "trace"});
    expect_run(run, 0,
               "couldn't connect to journald: No such file or directory (os error 2)\n"
               "heavy_operation_interval: 36\n"
               "Effective configuration: " + default_cfg_rendering + "\n"
               "Non-existing workdir /var/spool/cpuslack, recommending 0\n0",
               "");

    // The environment overrides an explicit level; the default level shows only the ERROR line.
    const auto overridden = run_cpuslack({"-r", "-c", empty, "-l", "trace"}, {"CPUSLACK_LOG=Warn"});
    EXPECT_EQ(overridden.out, "couldn't connect to journald: No such file or directory (os error 2)\n0");
    const auto by_default = run_cpuslack({"-r", "-c", empty}, {"NO_COLOR=1"});
    EXPECT_EQ(by_default.out, "couldn't connect to journald: No such file or directory (os error 2)\n0");

    // Characters that would not show are escaped; a space separator shows as it is.
    const auto hidden =
        dir.write("hidden.yaml", R"(workdir: "/srv/a\u00ADb\u200Bc\u2028d\uFEFFe\uE000f\u0378g\u00A0h\t")");
    const auto traced = run_cpuslack({"-r", "-c", hidden, "-l", "trace"});
    EXPECT_EQ(traced.exit_status, 0);
    EXPECT_NE(traced.out.find(R"(, workdir: "/srv/a\u{ad}b\u{200b}c\u{2028}d\u{feff}e\u{e000}f\u{378}g)"
                              "\u00a0h\\t\" }\n"),
              std::string::npos)
        << traced.out;

    // Pause strings are read after logging is set up; the first bad one ends start-up.
    const auto pauses = dir.write("pauses.yaml", "mon_pauses:\n  - Mon 08:00-17:00\n  - mon 08:00-17:00\n  - junk\n");
    expect_run(run_cpuslack({"-r", "-c", pauses}), 1,
               "couldn't connect to journald: No such file or directory (os error 2)\n",
               "Error: Could not match 'mon 08:00-17:00' as Dayperiod\n");
}

TEST(CommandLineRun, NoRandomnessIsAnInternalFault) {
    // Every getrandom call fails; the seed is drawn right after the command line.
    const auto run = run_cpuslack(RunOptions{
        .args = {"-r", "-c", "/nonexistent"},
        .env = {"ASAN_OPTIONS=detect_leaks=0"}, // the leak checker cannot run under ptrace
        .wrapper = {"strace", "-qq", "-o", "/dev/null", "-e", "inject=getrandom:error=EIO"}});
    EXPECT_EQ(run.exit_status, 101);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "cpuslack: internal fault: could not obtain randomness from the operating system: "
                       "Input/output error (os error 5)\n");
}
