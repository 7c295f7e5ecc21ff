#include "program/load_state.hpp"

#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

namespace cpuslack {
namespace {

namespace fs = std::filesystem;

using test::mode_of;
using test::proc_stat_with_cpus;
using test::read_file;
using test::write_file;

// The boot-time sleeps taken; every start counts as a recent boot (see SetUp).
int boot_sleeps = 0;
void count_boot_sleep(std::chrono::nanoseconds /*duration*/) { ++boot_sleeps; }

using Loaded = std::variant<ReconciledState, NothingRecorded>;

class LoadUsageState : public ::testing::Test {
protected:
    void SetUp() override {
        proc_stat_ = root_ + "/stat";
        set_cpus(4);
        cfg_.workdir = root_ + "/spool";
        cfg_.measure_interval_s = 60;
        cfg_.boot_time_sleep_s = std::numeric_limits<std::uint64_t>::max();
        boot_sleeps = 0;
    }

    void set_cpus(int n) { write_file(proc_stat_, proc_stat_with_cpus(n)); }
    std::string state_path() const { return cfg_.workdir + "/state.json"; }
    void write_state(const std::string& content) {
        fs::create_directories(cfg_.workdir);
        write_file(state_path(), content);
    }

    // Monitor mode's start-up, or recommend mode's reading.
    Result<Loaded> load(RunMode mode) {
        CpuList cpus(proc_stat_);
        if (mode == RunMode::recommend) return read_recorded_state(cfg_, cpus);
        auto loaded = load_monitor_state(cfg_, cpus, random_, &count_boot_sleep);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        return std::move(*loaded);
    }
    ReconciledState load_ok(RunMode mode) {
        auto outcome = load(mode);
        EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error().message());
        if (!outcome || !std::holds_alternative<ReconciledState>(*outcome)) {
            ADD_FAILURE() << "nothing loaded";
            return {};
        }
        return std::get<ReconciledState>(*outcome);
    }

    test::TempDir dir_;
    const std::string root_ = dir_.path();
    std::string proc_stat_;
    Cfg cfg_;
    Random random_{1};
    test::LogCapture log_;
};

TEST(StateFilePath, JoinsWithOneSeparator) {
    EXPECT_EQ(state_file_path("/var/spool/cpuslack"), "/var/spool/cpuslack/state.json");
    EXPECT_EQ(state_file_path("/var/spool/cpuslack/"), "/var/spool/cpuslack/state.json");
    EXPECT_EQ(state_file_path("spool"), "spool/state.json");
}

TEST_F(LoadUsageState, MonitorCreatesWorkdirWithParentsAndEmptyStateFile) {
    cfg_.workdir = root_ + "/a/b/spool";
    const mode_t previous = umask(002);
    const ReconciledState loaded = load_ok(RunMode::monitor);
    umask(previous);

    EXPECT_EQ(mode_of(root_ + "/a"), 0775u);
    EXPECT_EQ(mode_of(cfg_.workdir), 0775u);
    EXPECT_EQ(mode_of(state_path()), 0664u);
    EXPECT_EQ(read_file(state_path()), "");
    // The check that a save can create its file leaves none behind.
    EXPECT_EQ(test::entries_of(cfg_.workdir), std::vector<std::string>{"state.json"});
    EXPECT_EQ(boot_sleeps, 1);
    EXPECT_EQ(loaded.prev_n_cpus, 4u);
    EXPECT_EQ(loaded.n_cpus, 4u);
    EXPECT_EQ(loaded.usage_state, (LowUsageCounts{0, {0, 0, 0, 0}, 0, 60}));
    EXPECT_EQ(log_.lines(), (std::vector<std::string>{
                                "INFO No saved state to work with, starting fresh",
                                "DEBUG Saving empty file at " + state_path(),
                                "DEBUG Sleeping for a while, because the system was recently booted",
                                "TRACE init: usage_state: LowUsageCounts { n_ticks: 0, lowusage_counts: [], "
                                "total_lowusage_count: 0, last_measure_interval_s: 0 }",
                            }));
}

TEST_F(LoadUsageState, MonitorImportsAndFollowsTheCpuCount) {
    struct Case {
        std::string stored;
        int cpus;
        LowUsageCounts expected;
        std::uint64_t prev_n_cpus;
    };
    const Case cases[] = {
        // Fewer CPUs than recorded: the total restarts and the runs are cut.
        {R"({"n_ticks":9,"lowusage_counts":[8,7,6,5,4,3,2,1],"total_lowusage_count":7,"last_measure_interval_s":60})",
         4, {9, {8, 7, 6, 5}, 0, 60}, 8},
        // More CPUs: new runs start at 0, the total stays.
        {R"({"n_ticks":9,"lowusage_counts":[8,7],"total_lowusage_count":7,"last_measure_interval_s":60})", 4,
         {9, {8, 7, 0, 0}, 7, 60}, 2},
        // An unknown interval is adopted without a reset.
        {R"({"lowusage_counts":[3,2,1,0],"n_ticks":5})", 4, {5, {3, 2, 1, 0}, 0, 60}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        write_state(c.stored);
        set_cpus(c.cpus);
        log_.clear();
        const ReconciledState loaded = load_ok(RunMode::monitor);
        EXPECT_EQ(loaded.usage_state, c.expected);
        EXPECT_EQ(loaded.prev_n_cpus, c.prev_n_cpus);
        EXPECT_EQ(loaded.n_cpus, static_cast<std::uint64_t>(c.cpus));
        EXPECT_EQ(read_file(state_path()), c.stored);
        ASSERT_FALSE(log_.lines().empty());
        EXPECT_EQ(log_.lines().front(), "INFO Importing already saved state from " + state_path());
    }
}

TEST_F(LoadUsageState, ChangedIntervalResetsInMemoryOnly) {
    const std::string stored =
        R"({"n_ticks":9,"lowusage_counts":[8,7,6,5],"total_lowusage_count":7,"last_measure_interval_s":30})";
    write_state(stored);
    for (const RunMode mode : {RunMode::monitor, RunMode::recommend}) {
        log_.clear();
        const ReconciledState loaded = load_ok(mode);
        const LowUsageCounts expected{0, mode == RunMode::monitor ? std::vector<std::uint64_t>(4) : std::vector<std::uint64_t>{}, 0, 0};
        EXPECT_EQ(loaded.usage_state, expected);
        EXPECT_EQ(loaded.prev_n_cpus, 4u);
        EXPECT_EQ(log_.lines().back(), "WARN Counters reset, because measure interval was changed");
        EXPECT_EQ(read_file(state_path()), stored);
    }
}

TEST_F(LoadUsageState, RecommendFindsNothingAndCreatesNothing) {
    auto outcome = load(RunMode::recommend);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(std::get<NothingRecorded>(*outcome), NothingRecorded::no_workdir);
    EXPECT_FALSE(fs::exists(cfg_.workdir));

    fs::create_directories(cfg_.workdir);
    outcome = load(RunMode::recommend);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(std::get<NothingRecorded>(*outcome), NothingRecorded::no_state);
    EXPECT_FALSE(fs::exists(state_path()));

    write_state("");
    outcome = load(RunMode::recommend);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(std::get<NothingRecorded>(*outcome), NothingRecorded::no_state);
    EXPECT_EQ(boot_sleeps, 0);
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(LoadUsageState, RecommendKeepsTheStoredLengthButSeesTheCpuDecrease) {
    write_state(R"({"n_ticks":9,"lowusage_counts":[8,7,6,5,4,3,2,1],"total_lowusage_count":7})");
    const ReconciledState loaded = load_ok(RunMode::recommend);
    EXPECT_EQ(loaded.usage_state, (LowUsageCounts{9, {8, 7, 6, 5, 4, 3, 2, 1}, 0, 60}));
    EXPECT_EQ(loaded.n_cpus, 4u);
    EXPECT_EQ(boot_sleeps, 0);
}

TEST_F(LoadUsageState, ContentReadBeforeTheBootSleepIsDecoded) {
    write_state(R"({"lowusage_counts":[1,1,1,1]})");
    static std::string path;
    path = state_path();
    CpuList cpus(proc_stat_);
    auto loaded = load_monitor_state(cfg_, cpus, random_, [](std::chrono::nanoseconds) {
        write_file(path, R"({"lowusage_counts":[9,9,9,9]})");
    });
    ASSERT_TRUE(loaded);
    EXPECT_EQ(read_file(path), R"({"lowusage_counts":[9,9,9,9]})");
    EXPECT_EQ(loaded->usage_state.lowusage_counts, (std::vector<std::uint64_t>{1, 1, 1, 1}));
}

TEST_F(LoadUsageState, FatalFailuresCarryTheirContext) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string workdir_suffix;
        std::vector<std::string> chain;
    };
    const std::string blocker = root_ + "/file";
    const Case cases[] = {
        {"workdir below a file", [&] { write_file(blocker, "x"); }, "/file/spool",
         {"Could not create work directory " + root_ + "/file/spool", "Not a directory (os error 20)"}},
        {"workdir is a file", [&] { write_file(blocker, "x"); }, "/file",
         {"Could not create state file at path " + root_ + "/file/state.json", "Not a directory (os error 20)"}},
        {"state file is a directory", [&] { fs::create_directories(root_ + "/spool/state.json"); }, "/spool",
         {"Could not read from state file at path " + root_ + "/spool/state.json", "Is a directory (os error 21)"}},
        {"state file not UTF-8", [&] { write_state("{\"lowusage_counts\":[]}\xff"); }, "/spool",
         {"Could not read from state file at path " + root_ + "/spool/state.json",
          "stream did not contain valid UTF-8"}},
        {"state file a line break", [&] { write_state("\n"); }, "/spool",
         {"Could not parse JSON from file " + root_ + "/spool/state.json"}},
        {"missing counts", [&] { write_state(R"({"n_ticks":3})"); }, "/spool",
         {"Could not parse JSON from file " + root_ + "/spool/state.json",
          "missing field `lowusage_counts` at line 1 column 13"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_ + "/spool");
        fs::remove_all(blocker);
        c.arrange();
        cfg_.workdir = root_ + c.workdir_suffix;
        auto outcome = load(RunMode::monitor);
        ASSERT_FALSE(outcome);
        const auto& chain = outcome.error().chain();
        ASSERT_GE(chain.size(), c.chain.size());
        EXPECT_EQ(std::vector<std::string>(chain.begin(), chain.begin() + static_cast<long>(c.chain.size())), c.chain);
    }
}

} // namespace
} // namespace cpuslack
