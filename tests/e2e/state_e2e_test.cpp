// Recommend mode and the start of monitor mode on fake kernel files, in a
// private mount namespace: the answers, the files created and their modes,
// the messages, and the boot-time sleep. Monitor runs are stopped once
// start-up is over.

#include "e2e/harness.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sys/stat.h> // umask
#include <unistd.h>

using namespace cpuslack::test;
namespace fs = std::filesystem;

namespace {

// Expected ahead of the answer or the start-up messages because the runs find no journal socket.
// It goes to standard output, so even a bare recommendation has it in front.
const std::string no_journal = "couldn't connect to journald: No such file or directory (os error 2)\n";

// Each test gets a fresh directory, its own fake `/proc/stat` and `/proc/uptime`, and a
// configuration file. The work directory itself is left uncreated, because several tests check who
// creates it.
class StateRun : public ::testing::Test {
protected:
    // The order matters: the fake files are written before they are bound over the real ones, and
    // `configure` comes last because it copies `workdir_` into the file. The uptime of about
    // 100000 s counts as long since boot.
    void SetUp() override {
        CPUSLACK_REQUIRE_PRIVATE_MOUNTS();
        set_cpus(4);
        proc_stat_.emplace(dir_.path() + "/stat", "/proc/stat");
        proc_uptime_.emplace(dir_.write("uptime", "100000.25 150000.50\n"), "/proc/uptime");
        workdir_ = dir_.path() + "/spool";
        configure("");
    }

    // Rewrites the file already bound over `/proc/stat`, so a later call changes the CPU count for
    // the next run without a new binding.
    void set_cpus(int n) { dir_.write("stat", proc_stat_with_cpus(n)); }
    // The configuration used by the runs: measured every 60 s, no boot-time sleep unless `extra` sets one.
    void configure(const std::string& extra) {
        // The path is copied into the text, so a test that changes `workdir_` must call
        // `configure` again. A non-empty `extra` replaces the zero sleep line instead of following
        // it, which keeps the key from appearing twice.
        cfg_ = dir_.write("cpuslack.yaml", "workdir: " + workdir_ + "\nmeasure_interval_s: 60\n" +
                                               (extra.empty() ? "boot_time_sleep_s: 0\n" : extra));
    }
    std::string state_path() const { return workdir_ + "/state.json"; }
    // Writes to the fixed `spool` directory, so it matches `state_path()` only while `workdir_`
    // keeps the value from `SetUp`.
    void write_state(const std::string& content) const { dir_.write("spool/state.json", content); }

    RunResult recommend(std::vector<std::string> extra_args = {}) const {
        std::vector<std::string> args{"-r", "-c", cfg_};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        return run_cpuslack(args);
    }

    // Declared first and so destroyed last: both bindings end before the directory that holds
    // their source files goes away.
    TempDir dir_;
    std::optional<BoundFile> proc_stat_;
    std::optional<BoundFile> proc_uptime_;
    std::string workdir_;
    std::string cfg_;
};

// Three stages of having no data: no work directory, a directory without a state file, and an
// empty state file. Each must answer 0 with success.
TEST_F(StateRun, RecommendAnswersZeroWhenNothingIsRecordedAndCreatesNothing) {
    auto run = recommend({"-l", "debug"});
    EXPECT_EQ(run.exit_status, 0);
    // The answer has no newline after it, here and in the other recommend runs.
    EXPECT_EQ(run.out, no_journal + "Non-existing workdir " + workdir_ + ", recommending 0\n0");
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(fs::exists(workdir_));

    fs::create_directory(workdir_);
    run = recommend({"-l", "debug"});
    EXPECT_EQ(run.out, no_journal + "No usage recordings yet, recommending 0\n0");
    EXPECT_FALSE(fs::exists(state_path()));

    // Zero bytes mean no recordings yet. A file holding just a newline is a parse error instead,
    // as `UnreadableStateEndsWithTheErrorReport` shows.
    write_state("");
    run = recommend({"-l", "debug"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, no_journal + "No usage recordings yet, recommending 0\n0");
    EXPECT_EQ(read_file(state_path()), "");

    // At the default level only the number follows the journal line.
    EXPECT_EQ(recommend().out, no_journal + "0");
}

// The stored values sit on the limit of 10080 ticks. With `[20000,10080,10079,0]` the first two
// counters reach it and the third is one short, so the answer is 2. With `[10079,0]` recorded on 2
// CPUs no counter reaches it, but the total of 10080 does, giving 1. Eight full counters on a
// machine that now has 4 CPUs give 3, since one CPU must remain.
TEST_F(StateRun, RecommendFollowsCpuCountChanges) {
    // 604800 s / 60 s: runs of 10080 ticks are long enough.
    struct Case {
        const char* name;
        int cpus;
        std::string stored;
        std::string answer;
    };
    const Case cases[] = {
        {"recorded on 8, now 4: the minimum of 1 remains", 4,
         R"({"n_ticks":1,"lowusage_counts":[10080,10080,10080,10080,10080,10080,10080,10080],"total_lowusage_count":0,"last_measure_interval_s":60})",
         "3"},
        {"recorded on 8, now 4: the total no longer counts", 4,
         R"({"n_ticks":1,"lowusage_counts":[0,0,0,0,0,0,0,0],"total_lowusage_count":99999,"last_measure_interval_s":60})",
         "0"},
        {"recorded on 2, now 4: the total still counts", 4,
         R"({"n_ticks":1,"lowusage_counts":[10079,0],"total_lowusage_count":10080,"last_measure_interval_s":60})", "1"},
        {"two long runs of four", 4, R"({"lowusage_counts":[20000,10080,10079,0]})", "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_cpus(c.cpus);
        write_state(c.stored);
        const auto run = recommend();
        EXPECT_EQ(run.exit_status, 0);
        EXPECT_EQ(run.out, no_journal + c.answer);
        EXPECT_EQ(run.err, "");
        // Recommend mode must leave the file byte for byte as it was, even when the CPU count no
        // longer fits the stored counters.
        EXPECT_EQ(read_file(state_path()), c.stored);
    }

    // Runs on the state left by the last case, which is why the trace shows its four counters. The
    // keys that case omits appear as 0, and an interval of 0 is not taken as a changed one: the
    // case printed no reset message. Only the end of the output is compared, so earlier trace
    // lines may vary.
    const auto traced = recommend({"-l", "trace"});
    EXPECT_TRUE(traced.out.ends_with(
        "init: usage_state: LowUsageCounts { n_ticks: 0, lowusage_counts: [20000, 10080, 10079, 0], "
        "total_lowusage_count: 0, last_measure_interval_s: 0 }\n"
        "determine_recommendation: n_ticks_for_certainty=10080, n_cpus=4, lucc=2, minimum_cpu_count=1, "
        "returning lucc_after_correction=2\n2"))
        << traced.out;
}

// The state was recorded at 30 s and the configuration says 60 s. All four counters are far above
// 10080, so without the reset the answer would be 3 and not 0.
TEST_F(StateRun, RecommendResetsChangedIntervalInMemoryOnly) {
    const std::string stored =
        R"({"n_ticks":500,"lowusage_counts":[20000,20000,20000,20000],"total_lowusage_count":20000,"last_measure_interval_s":30})";
    write_state(stored);
    const auto run = recommend();
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, no_journal + "Counters reset, because measure interval was changed\n0");
    // The reset is not saved: the old counters and the old interval stay on disk.
    EXPECT_EQ(read_file(state_path()), stored);
}

// In the first case the shell receives the program and its arguments as `$0` and `$@`, and `exec`
// puts the program in the shell's place, so the status seen is the program's own. Writes to
// `/dev/full` fail with ENOSPC, error 28.
TEST_F(StateRun, AnAnswerThatCannotBeWrittenIsAnError) {
    // The journal line ahead of the answer is lost too, without a word.
    const struct {
        const char* name;
        RunOptions options;
        std::string cause;
    } cases[] = {
        {"a full disk", {.args = {"-r", "-c", cfg_}, .wrapper = {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full"}},
         "No space left on device (os error 28)"},
        {"a reader that has gone", {.args = {"-r", "-c", cfg_}, .stdout_reader_gone = true},
         "Broken pipe (os error 32)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = run_cpuslack(c.options);
        // A write to a pipe without a reader raises SIGPIPE, which by default kills the process.
        // The run must instead see the failed write and report it with status 1.
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.err, "Error: Could not write the recommendation to standard output\n\nCaused by:\n    " +
                               c.cause + "\n");
    }
}

TEST_F(StateRun, UnreadableStateEndsWithTheErrorReport) {
    const struct {
        std::string content;
        // Compared as a prefix, so the newline case can leave out the parser's own wording. Column
        // 13 in the first case is the closing brace of the 13-character text. In the last case a
        // lone lead byte follows valid JSON, and the report is a read error: the encoding is
        // checked before the JSON is parsed.
        std::string report;
    } cases[] = {
        {R"({"n_ticks":3})", "Error: Could not parse JSON from file " + state_path() +
                                 "\n\nCaused by:\n    missing field `lowusage_counts` at line 1 column 13\n"},
        {"\n", "Error: Could not parse JSON from file " + state_path() + "\n\nCaused by:\n"},
        {"{\"lowusage_counts\":[]}\xc3", "Error: Could not read from state file at path " + state_path() +
                                             "\n\nCaused by:\n    stream did not contain valid UTF-8\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        write_state(c.content);
        // Monitor mode must give up as well, instead of starting fresh over a file it can't read.
        for (const char* mode : {"-r", "-m"}) {
            const auto run = run_cpuslack({mode, "-c", cfg_});
            EXPECT_EQ(run.exit_status, 1);
            EXPECT_TRUE(run.err.starts_with(c.report)) << run.err;
            EXPECT_EQ(run.out, no_journal);
            EXPECT_EQ(read_file(state_path()), c.content);
        }
    }
}

TEST_F(StateRun, MonitorCreatesTheWorkdirAndAnEmptyStateFile) {
    // Neither `var` nor `spool` exists under the temporary directory, so the missing parents have
    // to be created too.
    workdir_ = dir_.path() + "/var/spool/cpuslack";
    configure("");
    // The daemon inherits this mask when it is started, and the test process gets its old one back
    // right after. Directories come out as 0777 without 027, which is 0750, and the state file as
    // 0666 without 027, which is 0640.
    const mode_t previous = umask(027);
    Daemon daemon(RunOptions{.args = {"-m", "-c", cfg_, "-l", "debug"}});
    umask(previous);

    // Start-up ends with these; then it sleeps a whole interval before its first tick.
    const std::string started =
        no_journal + "No saved state to work with, starting fresh\n"
                     "Saving empty file at " + state_path() + "\n"
                     "No need to sleep initially, because the system has been running for a while\n";
    EXPECT_TRUE(daemon.wait_for_output(started)) << daemon.out() << daemon.err();
    // An exact match after the stop shows that nothing else was printed once start-up was over.
    EXPECT_EQ(daemon.stop().out, started);
    EXPECT_EQ(mode_of(dir_.path() + "/var"), 0750u);
    EXPECT_EQ(mode_of(workdir_), 0750u);
    EXPECT_EQ(mode_of(state_path()), 0640u);
    EXPECT_EQ(read_file(state_path()), "");

    // The next start imports what is there.
    Daemon again(RunOptions{.args = {"-m", "-c", cfg_, "-l", "info"}});
    // The empty file from the first start is enough to count as saved state. The message about not
    // sleeping is missing here because it is logged at debug level and this run uses info.
    const std::string imported = no_journal + "Importing already saved state from " + state_path() + "\n";
    EXPECT_TRUE(again.wait_for_output(imported)) << again.out() << again.err();
    EXPECT_EQ(again.stop().out, imported);
}

TEST_F(StateRun, MonitorReportsWhyTheWorkdirCannotBeCreated) {
    // Root passes any permission: the unwritable parent is tried by an unprivileged user,
    // who must reach the configuration file.
    const std::vector<std::string> drop_privileges{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    const std::string root = dir_.path();
    // Others need search permission on the temporary directory, or the unprivileged run could not
    // open its configuration.
    fs::permissions(root, fs::perms(0755));
    fs::create_directory_symlink(root + "/nowhere", root + "/dangling");
    dir_.write("file", "");
    fs::create_directory(root + "/locked");
    fs::permissions(root + "/locked", fs::perms(0555));
    const std::string cannot_create = "Error: Could not create work directory " + root;
    const struct {
        const char* name;
        std::string workdir;
        std::string report;
        // Set where the outcome depends on permission bits. Privileges are dropped only if the
        // test runs as root; another user is already bound by the bits, and could not switch to a
        // different user id.
        bool unprivileged;
    } cases[] = {
        {"a dangling symbolic link", "/dangling", cannot_create + "/dangling\n\nCaused by:\n    File exists (os error 17)\n",
         false},
        // Anything that is there counts as the work directory.
        {"a file in the way", "/file",
         "Error: Could not create state file at path " + root + "/file/state.json\n\nCaused by:\n"
         "    Not a directory (os error 20)\n",
         false},
        {"a parent that is a file", "/file/spool",
         cannot_create + "/file/spool\n\nCaused by:\n    Not a directory (os error 20)\n", false},
        {"no permission in the parent", "/locked/spool",
         cannot_create + "/locked/spool\n\nCaused by:\n    Permission denied (os error 13)\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The configuration is rewritten for each case, because it holds the work directory as
        // text.
        workdir_ = root + c.workdir;
        configure("");
        const auto run = run_cpuslack(RunOptions{
            .args = {"-m", "-c", cfg_},
            .wrapper = c.unprivileged && geteuid() == 0 ? drop_privileges : std::vector<std::string>{}});
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.out, no_journal);
        EXPECT_EQ(run.err, c.report);
    }
    // Creating the work directory must not follow the dangling link and make its target.
    EXPECT_FALSE(fs::exists(root + "/nowhere"));
}

TEST_F(StateRun, MonitorSleepsTheFullBootTimeAfterARecentBoot) {
    // Up for 100.99 s of the 300 s: the sleep is the whole 300 s. The run halts
    // at its first sleep, which strace records.
    dir_.write("uptime", "100.99 50.00\n");
    // Takes the place of the zero sleep that `SetUp` configured.
    configure("boot_time_sleep_s: 300\n");
    const RunOptions options{.args = {"-m", "-c", cfg_, "-l", "debug"}};
    SleepStepper booted(options, dir_.path() + "/booted.strace");
    ASSERT_TRUE(booted.run_to_sleep(1)) << booted.daemon().out() << booted.daemon().err();
    EXPECT_NE(booted.daemon().out().find("Sleeping for a while, because the system was recently booted\n"),
              std::string::npos)
        << booted.daemon().out();
    // One sleep so far, and not the 199.01 s left until the system has been up for 300 s.
    EXPECT_EQ(booted.sleeps(), std::vector<std::chrono::nanoseconds>{std::chrono::seconds(300)});

    // Exactly as long up as the sleep asks: no sleep, so the first is the 60 s measure interval.
    dir_.write("uptime", "300.00 50.00\n");
    SleepStepper settled(options, dir_.path() + "/settled.strace");
    ASSERT_TRUE(settled.run_to_sleep(1)) << settled.daemon().out() << settled.daemon().err();
    // An uptime equal to the configured sleep already counts as long enough; only a shorter one
    // leads to the sleep.
    EXPECT_NE(settled.daemon().out().find(
                  "No need to sleep initially, because the system has been running for a while\n"),
              std::string::npos)
        << settled.daemon().out();
    EXPECT_EQ(settled.sleeps(), std::vector<std::chrono::nanoseconds>{std::chrono::seconds(60)});
}

} // namespace
