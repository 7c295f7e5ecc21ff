// cpuslack-report run as an operator or a timer runs it, on a fake /proc/stat
// in a private mount namespace: its answer against cpuslack -r's, what it
// rejects, its textfile, its terminal and pipe forms, and what it leaves alone.

#include "e2e/harness.hpp"
#include "common/version.hpp"
#include "logging/journal_receiver.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>

using namespace cpuslack::test;
namespace fs = std::filesystem;

namespace {

// What --prometheus prints and --textfile publishes when the configuration or the state is
// rejected. There is no cpuslack_removable_cpus in it, so a failed run gives no number that could
// be taken for an answer.
const std::string failure_metrics =
    "# HELP cpuslack_build_info Version of cpuslack that wrote these metrics; always 1.\n"
    "# TYPE cpuslack_build_info gauge\n"
    "cpuslack_build_info{version=\"" + std::string(cpuslack::program_version) + "\"} 1\n"
    "# HELP cpuslack_recommendation_ok Whether the configuration and the state could be read (1) or not (0).\n"
    "# TYPE cpuslack_recommendation_ok gauge\n"
    "cpuslack_recommendation_ok 0\n";

// The value of a series in exposition text; empty when it is not there.
std::string series(const std::string& metrics, const std::string& name) {
    // The newline pins the match to the start of a line, so "# HELP" and "# TYPE" lines naming the
    // series are passed over. The space ends the name, so a longer name that begins the same does
    // not match, and neither does a series with labels.
    const auto at = metrics.find("\n" + name + " ");
    if (at == std::string::npos) return "";
    // The 2 is the newline and the space: in "\ncpuslack_cpus 4\n" the match is at 0, the name has
    // 13 characters and the value starts at 15.
    const auto begin = at + name.size() + 2;
    // On a last line without a newline find gives npos, and the count is still large enough for
    // substr to run to the end.
    return metrics.substr(begin, metrics.find('\n', begin) - begin);
}

// A number after "key": in one-line JSON.
std::string json_number(const std::string& json, const std::string& key) {
    // With both quotes in the search, "cpus" is not found inside "removable_cpus". The first match
    // wins, at whatever depth of the document.
    const auto at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return "";
    // The 3 is two quotes and the colon.
    const auto begin = at + key.size() + 3;
    // Stops at the first comma or closing brace, which is right for plain numbers but would cut a
    // string or an array short.
    return json.substr(begin, json.find_first_of(",}", begin) - begin);
}

// Lays files of the test's own over /proc/stat and /proc/uptime and keeps the configuration and
// the work directory in one temporary directory. Tests change the inputs through the setters, then
// run the real binaries and look at what they print and leave behind.
class ReportRun : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before the two BoundFile objects, which lay files over paths in /proc.
        CPUSLACK_REQUIRE_PRIVATE_MOUNTS();
        // The file has to exist before it can be bound over /proc/stat.
        set_cpus(4);
        proc_stat_.emplace(dir_.path() + "/stat", "/proc/stat");
        // Up ten days unless a test says otherwise: no boot explains an old state.
        set_uptime("864000.50");
        proc_uptime_.emplace(dir_.path() + "/uptime", "/proc/uptime");
        // configure() puts this path into the configuration, so it is set first. The directory
        // itself is not created here: a test that writes no state runs without a work directory.
        workdir_ = dir_.path() + "/spool";
        configure("");
    }

    // Also called after the file is bound, as for the case with 2 CPUs, so the write must keep the
    // same file: a bind mount follows the file and not its name.
    void set_cpus(int n) { dir_.write("stat", proc_stat_with_cpus(n)); }
    // Rewritten in place: the bind mount pins the file.
    void set_uptime(const std::string& seconds) const { write_file(dir_.path() + "/uptime", seconds + " 1000.00\n"); }
    // Monday 2026-12-14 12:00 UTC on a stopped clock; files keep their real times.
    static std::vector<std::string> stopped_clock() {
        auto env = faketime_env("2026-12-14 12:00:00");
        // Without this libfaketime would shift the times that stat returns as well, and the report
        // would not see the time that set_saved() gave the state file.
        env.push_back("NO_FAKE_STAT=1");
        return env;
    }
    // Sets the modification time, which the report takes as the time of the last save, and leaves
    // the access time alone. The state file must exist, and a later write_state() would replace
    // the time, so call this after it. A failed ASSERT here leaves this helper but not the calling
    // test.
    void set_saved(std::int64_t seconds) const {
        const timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, state_path().c_str(), times, 0), 0);
    }
    // Replaces the whole file, so the extra lines of an earlier call are gone. The extra text must
    // be complete YAML lines, each ending in a newline. The 60 s interval is what the tests' tick
    // arithmetic rests on.
    void configure(const std::string& extra) {
        cfg_ = dir_.write("cpuslack.yaml", "workdir: " + workdir_ + "\nmeasure_interval_s: 60\n" + extra);
    }
    std::string state_path() const { return workdir_ + "/state.json"; }
    // The "spool" here has to agree with workdir_, since state_path() is built from that. Tests
    // call this while the directory does not exist, so the write has to create it.
    void write_state(const std::string& content) const { dir_.write("spool/state.json", content); }

    // Puts the configuration first and the caller's options after it; without options the answer
    // is the text form.
    RunResult report(std::vector<std::string> args, std::vector<std::string> env = {}) const {
        args.insert(args.begin(), {"-c", cfg_});
        return run_cpuslack(RunOptions{.args = args, .binary = report_binary, .env = env});
    }
    // cpuslack -r's number: what follows its log lines.
    std::string recommended() const {
        const auto run = run_cpuslack({"-r", "-c", cfg_});
        EXPECT_EQ(run.exit_status, 0) << run.err;
        // The number has no newline after it, so it is what follows the last one. With no log
        // lines rfind gives npos, npos + 1 wraps to 0, and the whole output is the number.
        return run.out.substr(run.out.rfind('\n') + 1);
    }

    // Declared before the bound files and so destroyed after them: the directory outlives the
    // mounts whose sources lie in it.
    TempDir dir_;
    // Optional, because the binding can be made only once SetUp has written the file behind it.
    std::optional<BoundFile> proc_stat_;
    std::optional<BoundFile> proc_uptime_;
    std::string workdir_;
    std::string cfg_;
};

// Each case first pins the answer of cpuslack -r to the table and then asks the report for it in
// all three forms, so the two programs cannot pass by agreeing on a wrong number.
TEST_F(ReportRun, AnswersAsRecommendModeDoes) {
    // 604800 s / 60 s: streaks of 10080 ticks are long enough.
    struct Case {
        const char* name;
        int cpus;
        std::string cfg;
        std::optional<std::string> state; // none: no work directory
        std::string answer;
    };
    // The streaks 20000 and 10080 qualify and 10079 is one tick short, which gives 2. With 4 CPUs
    // and a minimum of 3 at most 4 - 3 = 1 may go, and with 2 CPUs and that minimum none.
    const std::string long_runs = R"({"lowusage_counts":[20000,10080,10079,0],"total_lowusage_count":3})";
    // Eight long streaks on 4 CPUs give 3, as the default minimum keeps one. A total of 10080
    // gives 1 even though no single streak is long enough. A certainty of 30 s at 60 s a tick
    // comes to less than one tick, so streaks of 0 qualify.
    const Case cases[] = {
        {"no work directory", 4, "", std::nullopt, "0"},
        {"an empty state file", 4, "", "", "0"},
        {"two long runs", 4, "", long_runs, "2"},
        {"the minimum holds back", 4, "minimum_cpu_count: 3\n", long_runs, "1"},
        {"more than the CPUs as minimum", 2, "minimum_cpu_count: 3\n", long_runs, "0"},
        {"another interval resets", 4, "",
         R"({"lowusage_counts":[20000,20000,20000,20000],"last_measure_interval_s":30})", "0"},
        {"recorded on 8, now 4", 4, "",
         R"({"lowusage_counts":[10080,10080,10080,10080,10080,10080,10080,10080],"total_lowusage_count":0})", "3"},
        {"recorded on 8, now 4: the total no longer counts", 4, "",
         R"({"lowusage_counts":[5,0,0,0,0,0,0,0],"total_lowusage_count":99999})", "0"},
        {"the total alone gives 1", 4, "", R"({"lowusage_counts":[10079,0,0,0],"total_lowusage_count":10080})",
         "1"},
        {"certainty below one tick", 4, "certainty_time_s: 30\nminimum_cpu_count: 0\n",
         R"({"lowusage_counts":[0,0,0]})", "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_cpus(c.cpus);
        configure(c.cfg);
        // The state of the previous case must go, or the cases without one would still find it.
        fs::remove_all(workdir_);
        if (c.state) write_state(*c.state);
        // Stops the test on a mismatch, since the checks below compare the report with the same
        // answer.
        ASSERT_EQ(recommended(), c.answer);

        const auto metrics = report({"--prometheus"});
        EXPECT_EQ(metrics.exit_status, 0) << metrics.err;
        EXPECT_EQ(series(metrics.out, "cpuslack_removable_cpus"), c.answer);
        EXPECT_EQ(series(metrics.out, "cpuslack_cpus"), std::to_string(c.cpus));
        EXPECT_EQ(series(metrics.out, "cpuslack_recommendation_ok"), "1");
        const auto json = report({"--json"});
        EXPECT_EQ(json.exit_status, 0) << json.err;
        EXPECT_EQ(json_number(json.out, "removable_cpus"), c.answer) << json.out;
        const auto text = report({});
        EXPECT_EQ(text.exit_status, 0) << text.err;
        // Matched from the first character, so no other digit or line can stand before the number.
        EXPECT_TRUE(text.out.starts_with(c.answer + " of " + std::to_string(c.cpus) + " CPUs")) << text.out;
        // Neither cpuslack -r nor the three reports may have changed the state file by a byte.
        // Without a state both sides are empty and nothing is read.
        EXPECT_EQ(c.state ? read_file(state_path()) : "", c.state.value_or(""));
    }
}

TEST_F(ReportRun, StateFileTimesAndPauses) {
    write_state(R"({"lowusage_counts":[20000,5,0,0]})");
    // A time in 2023 is old by any clock the test may run on; this test uses the real one.
    set_saved(1'700'000'000);

    auto metrics = report({"--prometheus"});
    EXPECT_EQ(series(metrics.out, "cpuslack_state_saved_timestamp_seconds"), "1700000000");
    EXPECT_EQ(series(metrics.out, "cpuslack_save_interval_seconds"), "181");
    // One CPU qualifies with 20000 ticks; the next has been low for 5 ticks of 60 s, which is 300
    // s.
    EXPECT_EQ(series(metrics.out, "cpuslack_next_cpu_streak_seconds"), "300");
    EXPECT_EQ(series(metrics.out, "cpuslack_monitoring_paused"), "0");
    // The machine has been up ten days and no pause is configured, so nothing excuses the old save
    // and the text must warn.
    const auto text = report({});
    EXPECT_NE(text.out.find("\nWarning: the state was saved "), std::string::npos) << text.out;

    // Paused all week: the old file is expected, and said to be.
    configure("mon_pauses: [Mon 0:00-24:00, Tue 0:00-24:00, Wed 0:00-24:00, Thu 0:00-24:00, Fri 0:00-24:00, "
              "Sat 0:00-24:00, Sun 0:00-24:00]\n");
    // All seven days are paused from 0:00 to 24:00, so this holds whenever the test runs. In a
    // pause no save is owed, which the metrics express as +Inf.
    metrics = report({"--prometheus"});
    EXPECT_EQ(series(metrics.out, "cpuslack_monitoring_paused"), "1");
    EXPECT_EQ(series(metrics.out, "cpuslack_save_owed_since_timestamp_seconds"), "+Inf");
    const auto paused = report({});
    EXPECT_NE(paused.out.find("\nMonitoring is paused now"), std::string::npos) << paused.out;
    EXPECT_EQ(paused.out.find("Warning"), std::string::npos) << paused.out;

    // No file, no time of saving.
    fs::remove(state_path());
    metrics = report({"--prometheus"});
    EXPECT_EQ(metrics.exit_status, 0);
    EXPECT_EQ(metrics.out.find("cpuslack_state_saved_timestamp_seconds"), std::string::npos) << metrics.out;
    // Without a state there are no streaks, so the value is 0, while the save time above is left
    // out altogether.
    EXPECT_EQ(series(metrics.out, "cpuslack_next_cpu_streak_seconds"), "0");
}

// Pins names, help texts, order and values of the whole exposition. Any change to a metric has to
// be made here too.
TEST_F(ReportRun, MetricsByteForByte) {
    // Monday 12:00; a pause ended at 10:00; the counters were recorded at another interval.
    const auto clock = stopped_clock();
    configure("mon_pauses: [Mon 08:00-10:00]\n");
    // Recorded at 30 s and read at 60 s: the two streaks of 20000 count as 0, so the expected
    // removable CPUs and the next streak are 0 and cpuslack_counters_reset is 1.
    write_state(R"({"n_ticks":9,"lowusage_counts":[20000,20000,0,0],"last_measure_interval_s":30})");
    // This is 100 s before the stopped clock. It is later than the end of the pause (1797242400)
    // and than the boot plus its 300 s wait (1796385900), so it is also the time from which the
    // next save is owed.
    set_saved(1'797'249'500);
    const std::string expected =
        "# HELP cpuslack_build_info Version of cpuslack that wrote these metrics; always 1.\n"
        "# TYPE cpuslack_build_info gauge\n"
        "cpuslack_build_info{version=\"" + std::string(cpuslack::program_version) + "\"} 1\n"
        "# HELP cpuslack_recommendation_ok Whether the configuration and the state could be read (1) or not (0).\n"
        "# TYPE cpuslack_recommendation_ok gauge\n"
        "cpuslack_recommendation_ok 1\n"
        "# HELP cpuslack_removable_cpus CPUs that could be removed, as \"cpuslack -r\" answers.\n"
        "# TYPE cpuslack_removable_cpus gauge\n"
        "cpuslack_removable_cpus 0\n"
        "# HELP cpuslack_cpus CPUs of this machine (per-CPU lines of /proc/stat).\n"
        "# TYPE cpuslack_cpus gauge\n"
        "cpuslack_cpus 4\n"
        "# HELP cpuslack_minimum_cpus CPUs that must remain (minimum_cpu_count).\n"
        "# TYPE cpuslack_minimum_cpus gauge\n"
        "cpuslack_minimum_cpus 1\n"
        "# HELP cpuslack_certainty_seconds How long low usage must last before CPUs count as removable "
        "(certainty_time_s).\n"
        "# TYPE cpuslack_certainty_seconds gauge\n"
        "cpuslack_certainty_seconds 604800\n"
        "# HELP cpuslack_next_cpu_streak_seconds How long at least one CPU more than qualifies now has been low "
        "without a break.\n"
        "# TYPE cpuslack_next_cpu_streak_seconds gauge\n"
        "cpuslack_next_cpu_streak_seconds 0\n"
        "# HELP cpuslack_low_total_usage_seconds Time in all, in one stretch or many, in which the total usage of "
        "all CPUs was very low (total_lowusage_count).\n"
        "# TYPE cpuslack_low_total_usage_seconds gauge\n"
        "cpuslack_low_total_usage_seconds 0\n"
        "# HELP cpuslack_state_saved_timestamp_seconds When the daemon last saved its state (modification time of "
        "state.json).\n"
        "# TYPE cpuslack_state_saved_timestamp_seconds gauge\n"
        "cpuslack_state_saved_timestamp_seconds 1797249500\n"
        "# HELP cpuslack_save_interval_seconds How often the daemon saves its state while it monitors.\n"
        "# TYPE cpuslack_save_interval_seconds gauge\n"
        "cpuslack_save_interval_seconds 181\n"
        "# HELP cpuslack_monitoring_paused Whether the local time lies in a pause (mon_pauses), in which nothing "
        "is saved.\n"
        "# TYPE cpuslack_monitoring_paused gauge\n"
        "cpuslack_monitoring_paused 0\n"
        "# HELP cpuslack_boot_time_sleep_seconds How long the daemon waits after a boot before it measures and "
        "saves (boot_time_sleep_s).\n"
        "# TYPE cpuslack_boot_time_sleep_seconds gauge\n"
        "cpuslack_boot_time_sleep_seconds 300\n"
        "# HELP cpuslack_boot_timestamp_seconds When the machine booted (the clock minus /proc/uptime).\n"
        "# TYPE cpuslack_boot_timestamp_seconds gauge\n"
        "cpuslack_boot_timestamp_seconds 1796385600\n"
        "# HELP cpuslack_last_pause_end_timestamp_seconds When the latest pause (mon_pauses) that is over ended; 0 "
        "when none ended in the last week.\n"
        "# TYPE cpuslack_last_pause_end_timestamp_seconds gauge\n"
        "cpuslack_last_pause_end_timestamp_seconds 1797242400\n"
        "# HELP cpuslack_counters_reset Whether the state's counters were recorded under another "
        "measure_interval_s and count as 0 until the daemon restarts.\n"
        "# TYPE cpuslack_counters_reset gauge\n"
        "cpuslack_counters_reset 1\n"
        "# HELP cpuslack_save_owed_since_timestamp_seconds From when the daemon owes its next save: the latest of "
        "its last save, the end of its boot-time wait and the end of the last pause; +Inf in a pause, when it owes "
        "none.\n"
        "# TYPE cpuslack_save_owed_since_timestamp_seconds gauge\n"
        "cpuslack_save_owed_since_timestamp_seconds 1797249500\n";
    // The boot time expected above is 1797249600 - 864000 = 1796385600: the half second of the
    // uptime does not show.
    const auto printed = report({"--prometheus"}, clock);
    EXPECT_EQ(printed.exit_status, 0);
    EXPECT_EQ(printed.out, expected);
    // The reset is in the metrics; a run that succeeds says nothing more.
    EXPECT_EQ(printed.err, "");

    const std::string out = dir_.path() + "/out";
    fs::create_directory(out);
    // A second process, yet the same bytes are expected, which works because the clock stands
    // still and the boot time is computed from it.
    const auto published = report({"--textfile", out}, clock);
    EXPECT_EQ(published.exit_status, 0);
    EXPECT_EQ(published.out + published.err, "");
    EXPECT_EQ(read_file(out + "/cpuslack.prom"), expected);
}

// An old save alone is a reason to warn, but a recent boot, a pause that has just ended or a pause
// now explains it. The cases vary one of these at a time and check all three forms.
TEST_F(ReportRun, WhatTheSaveTimeSaysOfTheDaemon) {
    const auto clock = stopped_clock();
    // The same moment as in stopped_clock(), in seconds since 1970; the two must change together.
    constexpr std::int64_t now = 1'797'249'600;
    struct Case {
        const char* name;
        std::string pauses;
        std::string uptime;
        // Goes into the modification time of the state file.
        std::int64_t saved;
        std::string text;
        // A piece of the one-line JSON, commas included, so it also fixes the order of these keys.
        std::string json;
        // Series to look up besides the text and the JSON; may be empty.
        std::vector<std::pair<std::string, std::string>> series;
    };
    // A save 86400 s old is far beyond the interval of 181 s. Uptime 120.99 puts the boot at now -
    // 120, inside the 300 s wait, so the state is not stale. A pause that ended at 11:58 is
    // likewise 120 s ago, less than one save interval. Within the pause until 13:00 the last one
    // that ended is last Monday's: now - 601200 s, 6 days and 23 hours, is 1796648400.
    const Case cases[] = {
        {"a day ahead of the clock", "", "864000.50", now + 86400,
         "\nWarning: the state's save time lies 1d in the future:",
         R"("state_age_s":-86400,"save_interval_s":181,"state_stale":true,)",
         {{"cpuslack_state_saved_timestamp_seconds", "1797336000"}}},
        {"a day old", "", "864000.50", now - 86400, "\nWarning: the state was saved 1d ago,",
         R"("state_age_s":86400,"save_interval_s":181,"state_stale":true,)", {}},
        {"a day old, booted 2 minutes ago", "", "120.99", now - 86400, "\nThe machine booted 2m ago:",
         R"("state_age_s":86400,"save_interval_s":181,"state_stale":false,)",
         {{"cpuslack_boot_timestamp_seconds", "1797249480"}, {"cpuslack_boot_time_sleep_seconds", "300"}}},
        {"a day old, a pause ended 2 minutes ago", "mon_pauses: [Mon 09:00-11:58]\n", "864000.50", now - 86400,
         "\nMonitoring resumed 2m ago after a pause",
         R"("state_age_s":86400,"save_interval_s":181,"state_stale":false,"monitoring_paused":false,)",
         {{"cpuslack_last_pause_end_timestamp_seconds", "1797249480"}, {"cpuslack_monitoring_paused", "0"}}},
        {"a day old, in a pause", "mon_pauses: [Mon 09:00-13:00]\n", "864000.50", now - 86400,
         "\nMonitoring is paused now",
         R"("state_age_s":86400,"save_interval_s":181,"state_stale":false,"monitoring_paused":true,)",
         {{"cpuslack_last_pause_end_timestamp_seconds", "1796648400"}, {"cpuslack_monitoring_paused", "1"}}},
    };
    write_state(R"({"lowusage_counts":[20000,5,0,0]})");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.pauses);
        set_uptime(c.uptime);
        // Set anew for each case; the state itself is written once, before the loop.
        set_saved(c.saved);
        const auto text = report({}, clock);
        EXPECT_NE(text.out.find(c.text), std::string::npos) << text.out;
        const auto json = report({"--json"}, clock);
        EXPECT_NE(json.out.find(c.json), std::string::npos) << json.out;
        const auto metrics = report({"--prometheus"}, clock);
        for (const auto& [name, value] : c.series) EXPECT_EQ(series(metrics.out, name), value) << name;
    }
}

TEST_F(ReportRun, PromtoolAcceptsTheMetrics) {
    // The shell's status is not 0 when the command is not found, and the test is then skipped
    // instead of failing.
    if (std::system("command -v promtool >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "promtool is not on PATH (scripts/install-deps installs it)";
    }
    const std::string recorded = R"({"lowusage_counts":[20000,10080,10079,0],"total_lowusage_count":3})";
    // No state, a good one, and one that is not valid JSON. The exit status is not checked in the
    // loop, because what matters is that promtool takes whatever was printed.
    for (const auto& state : {std::optional<std::string>{}, std::optional<std::string>{recorded},
                              std::optional<std::string>{"{"}}) {
        fs::remove_all(workdir_);
        if (state) write_state(*state);
        const auto run = report({"--prometheus"});
        const auto file = dir_.write("metrics.prom", run.out);
        const auto checked = dir_.path() + "/promtool.out";
        // promtool reads the metrics from standard input; its own messages go to a file so that a
        // failure can show them.
        EXPECT_EQ(std::system(("promtool check metrics <" + file + " >" + checked + " 2>&1").c_str()), 0)
            << read_file(checked) << run.out;
    }
}

// cpuslack -r is the reference: whatever it refuses, the report must refuse with the same error
// text and exit status 1 in its machine-readable forms.
TEST_F(ReportRun, RejectsWhatRecommendModeRejects) {
    const std::string valid_cfg = "workdir: " + workdir_ + "\nmeasure_interval_s: 60\n";
    struct Case {
        const char* name;
        // The complete file and not an addition to it; empty means that there is no file.
        std::string cfg;
        std::optional<std::string> state;
        // Has a default so that the rows that need no environment can leave it out.
        std::vector<std::string> env{};
    };
    const Case cases[] = {
        {"no configuration file", "", std::nullopt},
        {"an unknown journal level", valid_cfg + "journal_log_level: verbose\n", std::nullopt},
        {"an unknown console level in the environment", valid_cfg, std::nullopt, {"CPUSLACK_LOG=cpuslack=debug"}},
        {"a configuration that is not YAML", "[", std::nullopt},
        {"a zero interval", valid_cfg + "measure_interval_s: 0\n", std::nullopt},
        {"a bad pause", valid_cfg + "mon_pauses: [Mon 10:00-9:00]\n", std::nullopt},
        {"a state without counters", valid_cfg, R"({"n_ticks":3})"},
        {"a state that is not UTF-8", valid_cfg, "{\"lowusage_counts\":[]}\xc3"},
        {"a state that is a directory", valid_cfg, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(workdir_);
        // Removes the file that SetUp or an earlier case wrote. A later case writes it again under
        // the same path, so cfg_ stays right.
        if (c.cfg.empty()) {
            fs::remove(cfg_);
        } else {
            dir_.write("cpuslack.yaml", c.cfg);
        }
        if (c.state) write_state(*c.state);
        // The case is picked by its name, so renaming the row means changing this line too. The
        // std::string makes this a comparison of text and not of pointers.
        if (std::string(c.name) == "a state that is a directory") fs::create_directories(state_path());

        const auto expected = run_cpuslack({"-r", "-c", cfg_}, c.env);
        // If cpuslack -r did not fail there would be no error to compare with, so the test ends
        // here.
        ASSERT_EQ(expected.exit_status, 1);
        ASSERT_TRUE(expected.err.starts_with("Error: ")) << expected.err;
        // JSON leaves standard output empty on failure, while the metrics form still prints that
        // there is no answer.
        for (const auto& [form, out] : {std::pair<std::string, std::string>{"--json", ""}, {"--prometheus", failure_metrics}}) {
            const auto run = report({form}, c.env);
            EXPECT_EQ(run.exit_status, 1) << form;
            EXPECT_EQ(run.err, expected.err) << form;
            EXPECT_EQ(run.out, out) << form;
        }
        // For the text form only the status and the empty output are checked, not the wording of
        // the error.
        const auto text = report({}, c.env);
        EXPECT_EQ(text.exit_status, 1);
        EXPECT_EQ(text.out, "");

        // The textfile says there is no answer now.
        fs::create_directories(dir_.path() + "/textfile");
        // The run fails and still publishes: whoever reads the directory sees
        // cpuslack_recommendation_ok 0 in place of an earlier answer.
        const auto published = report({"--textfile", dir_.path() + "/textfile"}, c.env);
        EXPECT_EQ(published.exit_status, 1);
        EXPECT_EQ(published.err, expected.err);
        EXPECT_EQ(read_file(dir_.path() + "/textfile/cpuslack.prom"), failure_metrics);
    }
}

TEST_F(ReportRun, TextfileIsTheMetricsOrAClearError) {
    write_state(R"({"lowusage_counts":[20000,5,0,0]})");
    const std::string out = dir_.path() + "/out";
    fs::create_directory(out);
    // A stopped clock: the time of the boot is the same in both runs.
    const auto clock = stopped_clock();
    // The report inherits this mask, under which a file created with 0644 would get 0600. The
    // check for 0644 below therefore shows that the mode is set explicitly. The old mask is put
    // back at once, before the test creates more files.
    const mode_t previous = umask(077);
    auto run = report({"--textfile", out}, clock);
    umask(previous);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(read_file(out + "/cpuslack.prom"), report({"--prometheus"}, clock).out);
    EXPECT_EQ(mode_of(out + "/cpuslack.prom"), 0644u);

    // No directory is no directory, not the root.
    run = report({"--textfile", ""});
    // Status 2 is for wrong usage; the failures to write further down give 1.
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.err, "error: a value is required for '--textfile <dir>' but none was supplied\n\n"
                       "Usage: cpuslack-report [OPTIONS]\n\nFor more information, try '--help'.\n");
    // An empty directory joined with the file name would be this path.
    EXPECT_FALSE(fs::exists("/cpuslack.prom"));

    run = report({"--textfile", dir_.path() + "/missing"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "Error: Could not write " + dir_.path() + "/missing/cpuslack.prom\n\nCaused by:\n"
                       "    0: Could not create a temporary file in " + dir_.path() + "/missing\n"
                       "    1: No such file or directory (os error 2)\n");
    // A missing directory is reported and not created.
    EXPECT_FALSE(fs::exists(dir_.path() + "/missing"));

    // A read-only and a full file system; what was published before stays whole.
    const std::string read_only = dir_.path() + "/ro";
    const std::string full = dir_.path() + "/full";
    fs::create_directory(read_only);
    fs::create_directory(full);
    ASSERT_EQ(mount("tmpfs", read_only.c_str(), "tmpfs", MS_RDONLY, nullptr), 0);
    // Room for two pages of 4 KiB. The small cpuslack.prom takes one and the filler of 8192 - 4096
    // = 4096 bytes the other, so the new metrics find no space.
    ASSERT_EQ(mount("tmpfs", full.c_str(), "tmpfs", 0, "size=8k"), 0);
    write_file(full + "/cpuslack.prom", "cpuslack_removable_cpus 7\n");
    write_file(full + "/filler", std::string(8192 - 4096, 'x'));
    // Makes sure that the filler was written whole; a short one could leave room and the run below
    // might succeed.
    ASSERT_EQ(fs::file_size(full + "/filler"), 4096u);

    run = report({"--textfile", read_only});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.err.find("Read-only file system (os error 30)"), std::string::npos) << run.err;
    EXPECT_EQ(entries_of(read_only), std::vector<std::string>{});

    run = report({"--textfile", full});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.err.find("No space left on device (os error 28)"), std::string::npos) << run.err;
    // The temporary file must be gone after the failure, and the published one still there.
    EXPECT_EQ(entries_of(full), (std::vector<std::string>{"cpuslack.prom", "filler"}));
    EXPECT_EQ(read_file(full + "/cpuslack.prom"), "cpuslack_removable_cpus 7\n");
    // Unmounted before dir_ is destroyed, as a directory with a file system mounted on it cannot
    // be removed.
    umount(read_only.c_str());
    umount(full.c_str());
}

TEST_F(ReportRun, AStopDuringATextfileRunComesAfterTheRename) {
    // strace sends the signal as the file is synced, before the rename; held
    // back until then, it ends the run with the file in place.
    write_state(R"({"lowusage_counts":[20000,5,0,0]})");
    const std::string out = dir_.path() + "/out";
    fs::create_directory(out);
    // A stopped clock: the time of the boot is the same in every run.
    auto env = stopped_clock();
    // Taken without strace, as the text that the stopped runs must still publish.
    const std::string metrics = report({"--prometheus"}, env).out;
    env.push_back(under_ptrace_env);
    // The name goes into strace's option; the number is what the run must have died of.
    const std::pair<const char*, int> stops[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    for (const auto& [name, number] : stops) {
        SCOPED_TRACE(name);
        // Clears the file of the previous signal, so that finding one afterwards proves that this
        // run renamed it.
        fs::remove(out + "/cpuslack.prom");
        const auto run = run_cpuslack(RunOptions{
            .args = {"-c", cfg_, "--textfile", out},
            .binary = report_binary,
            .env = env,
            .wrapper = {"strace", "-qq", "-o", "/dev/null", "-e", std::string("inject=fdatasync:signal=") + name}});
        // The run must end by the signal itself and not by an ordinary exit. strace ends itself
        // with the signal that killed its child, so it can be seen through the wrapper.
        EXPECT_EQ(run.signal, number) << run.err;
        // The temporary file has been renamed, so nothing else is left in the directory.
        EXPECT_EQ(entries_of(out), std::vector<std::string>{"cpuslack.prom"});
        EXPECT_EQ(read_file(out + "/cpuslack.prom"), metrics);
    }
}

TEST_F(ReportRun, ATextfileReachesTheDiskBeforeItsRenameAndTheRenameBeforeTheEnd) {
    // The system calls while the stop signals are held, as strace sees them.
    write_state(R"({"lowusage_counts":[20000,5,0,0]})");
    const std::string out = dir_.path() + "/out";
    fs::create_directory(out);
    // Outside the published directory, so that the trace does not become one of its entries.
    const std::string trace = dir_.path() + "/textfile.strace";
    // The question marks let strace accept names of system calls that this architecture does not
    // have.
    const auto run = run_cpuslack(RunOptions{
        .args = {"-c", cfg_, "--textfile", out},
        .binary = report_binary,
        .env = {under_ptrace_env},
        .wrapper = {"strace", "-qq", "-o", trace, "-e",
                    "trace=rt_sigprocmask,openat,write,fchmod,fdatasync,fsync,close,?rename,?renameat,?renameat2"}});
    ASSERT_EQ(run.exit_status, 0) << run.err;

    std::vector<std::string> calls;
    std::vector<std::string> opened;
    std::istringstream lines(read_file(trace));
    bool held = false;
    for (std::string line; std::getline(lines, line);) {
        // Stays true once the stop signals are blocked. What comes before, such as the loader
        // opening libraries, is not part of the sequence.
        held = held || line.starts_with("rt_sigprocmask(SIG_BLOCK, [HUP INT TERM]");
        if (!held) continue;
        std::string call = line.substr(0, line.find('('));
        // renameat or renameat2 where there is no rename.
        if (call.starts_with("rename")) call = "rename";
        if (call == "openat") opened.push_back(line);
        calls.push_back(call);
        // The call that restores the mask is recorded first and then ends the loop, so it closes
        // the expected list and whatever the process does afterwards is ignored.
        if (line.starts_with("rt_sigprocmask(SIG_SETMASK")) break;
    }
    // The data is synced before the rename, so the final name never stands for a file whose
    // content could be lost in a crash. The directory is then opened and synced, because the
    // rename itself is a change to the directory. Both happen before the signals are let through.
    EXPECT_EQ(calls, (std::vector<std::string>{"rt_sigprocmask", "openat", "write", "fchmod", "fdatasync", "rename",
                                               "close", "openat", "fsync", "close", "rt_sigprocmask"}))
        << read_file(trace);
    // The two checks below index into this list.
    ASSERT_EQ(opened.size(), 2u);
    // The temporary file lies in the target directory, as a rename works only within one file
    // system. O_EXCL makes the open fail instead of using a file that already has the name.
    EXPECT_TRUE(opened[0].starts_with("openat(AT_FDCWD, \"" + out + "/.cpuslack.prom.") &&
                opened[0].find(", O_RDWR|O_CREAT|O_EXCL|O_CLOEXEC, 0644) = ") != std::string::npos)
        << opened[0];
    EXPECT_TRUE(opened[1].starts_with("openat(AT_FDCWD, \"" + out + "\", O_RDONLY|O_CLOEXEC|O_DIRECTORY) = "))
        << opened[1];
}

TEST_F(ReportRun, PlainThroughAPipeColourOnATerminal) {
    write_state(R"({"lowusage_counts":[20000,5,0,0]})");
    // Printable ASCII and line ends. The carriage return is allowed because a terminal turns each
    // newline into "\r\n".
    const auto is_plain = [](const std::string& text) {
        return std::ranges::all_of(text, [](char c) { return c == '\n' || c == '\r' || (c >= ' ' && c <= '~'); });
    };
    const auto piped = report({});
    EXPECT_TRUE(is_plain(piped.out)) << piped.out;

    // script(1) gives the report a terminal.
    const auto on_terminal = [&](std::vector<std::string> env) {
        // The binary and its arguments follow the wrapper. The last "sh" becomes $0, so that "$*"
        // starts with the binary and joins everything into the one string that script -c wants. A
        // shell splits that string again, so arguments with spaces would not survive.
        return run_cpuslack(RunOptions{.args = {"-c", cfg_},
                                       .binary = report_binary,
                                       .env = std::move(env),
                                       .wrapper = {"sh", "-c", "exec script -qefc \"$*\" /dev/null", "sh"}});
    };
    const auto coloured = on_terminal({});
    EXPECT_NE(coloured.out.find("\x1b[1m1 of 4 CPUs could be removed.\x1b[0m"), std::string::npos) << coloured.out;
    // The full block character, used on the terminal but not through the pipe, where the output is
    // ASCII.
    EXPECT_NE(coloured.out.find("\u2588"), std::string::npos) << coloured.out;
    // NO_COLOR must take away the block characters as well as the escape sequences, since is_plain
    // accepts neither.
    EXPECT_TRUE(is_plain(on_terminal({"NO_COLOR=1"}).out));
    EXPECT_FALSE(is_plain(on_terminal({"NO_COLOR="}).out)) << "an empty NO_COLOR is unset";
}

TEST_F(ReportRun, AReportThatCannotBeWrittenIsAnError) {
    write_state(R"({"lowusage_counts":[20000,5,0,0]})");
    const std::vector<std::vector<std::string>> forms{{}, {"--json"}, {"--prometheus"}};
    for (const auto& form : forms) {
        SCOPED_TRACE(form.empty() ? "text" : form.front());
        auto args = form;
        args.insert(args.begin(), {"-c", cfg_});
        const auto run =
            run_cpuslack(RunOptions{.args = args, .binary = report_binary, .stdout_reader_gone = true});
        // Writing to a pipe without a reader raises SIGPIPE, which would end the process silently.
        // The run must get the error back instead and report it.
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.err,
                  "Error: Could not write the report to standard output\n\nCaused by:\n    Broken pipe (os error 32)\n");
    }
}

TEST_F(ReportRun, WritesNeitherTheJournalNorTheWorkdirNorLogLines) {
    fs::create_directories("/run/systemd/journal");
    // Listens where a program would reach the systemd journal, so that any entry sent there would
    // be received.
    JournalReceiver journal("/run/systemd/journal/socket");
    // The interval differs from the configured 60 s, so the counters are reset. That gives the
    // report something to log or to save, and it must do neither.
    const std::string stored = R"({"lowusage_counts":[20000,20000,0,0],"last_measure_interval_s":30})";
    write_state(stored);
    const auto before = entries_of(workdir_);

    // Once plainly, and once as systemd starts a service, with INVOCATION_ID set and the log level
    // at its most talkative.
    for (const std::vector<std::string>& env : {std::vector<std::string>{}, {"INVOCATION_ID=0123abcd", "CPUSLACK_LOG=trace"}}) {
        const auto text = report({}, env);
        EXPECT_EQ(text.exit_status, 0);
        // The reset is told in the report itself, while standard error stays empty.
        EXPECT_NE(text.out.find("counters count as 0"), std::string::npos) << text.out;
        EXPECT_EQ(text.err, "");
        const auto json = report({"--json"}, env);
        EXPECT_NE(json.out.find(R"("counters_reset":true)"), std::string::npos) << json.out;
        EXPECT_EQ(json.err, "");
        const auto metrics = report({"--prometheus"}, env);
        EXPECT_EQ(series(metrics.out, "cpuslack_counters_reset"), "1") << metrics.out;
        EXPECT_EQ(metrics.err, "");
    }
    // Asked after all the runs, so one entry from any of them would fail the test.
    EXPECT_FALSE(journal.receive().has_value());
    // No new file may appear in the work directory either; the next check covers the content of
    // the one that was there.
    EXPECT_EQ(entries_of(workdir_), before);
    EXPECT_EQ(read_file(state_path()), stored);
}

} // namespace
