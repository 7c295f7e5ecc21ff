#include "monitor/accounting.hpp"

#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace cpuslack {
namespace {

using Counts = std::vector<std::uint64_t>;
using Lines = std::vector<std::string>;

Cfg limits(std::uint64_t threshold, std::uint64_t margin) {
    Cfg cfg;
    cfg.threshold_low_usage_pct = threshold;
    cfg.margin_low_total_usage_pct = margin;
    return cfg;
}

TEST(TickAccounting, CountsLowCpusAndVeryLowTotalWithItsMessages) {
    const Cfg cfg = limits(10, 50);
    TickAccounting accounting(cfg, {.n_ticks = 9, .lowusage_counts = {5, 5, 5, 5}, .total_lowusage_count = 7}, 4);
    const std::vector<float> usages{2.0f, 9.5f, 10.0f, 80.0f};
    test::LogCapture capture;

    EXPECT_FALSE(accounting.account(usages));

    const LowUsageCounts& state = accounting.usage_state();
    EXPECT_EQ(state.lowusage_counts, (Counts{6, 6, 0, 0}));
    EXPECT_EQ(state.total_lowusage_count, 8u);
    EXPECT_EQ(state.n_ticks, 9u);
    EXPECT_EQ(accounting.prev_n_cpus(), 4u);
    EXPECT_EQ(capture.lines(), (Lines{
                                   "DEBUG Main loop: 2% 9.5% 10% 80% ; tot_usage%=101.5",
                                   "TRACE Total usage very low (101.5 out of a potential total of 400%, margin=50)",
                                   "TRACE lowusage_counts at tick 9: [6, 6, 0, 0]; total_lowusage_count=8",
                                   "DEBUG Main loop: Number of CPUs: 4, n_cpus_low_usage: 2",
                               }));
}

TEST(TickAccounting, RunLengthsRiseAndResetOverManyTicks) {
    // Four CPUs, threshold 3: each tick's usages, and the run lengths after it.
    const struct {
        std::vector<float> usages;
        Counts after;
    } ticks[] = {
        {{0, 0, 0, 0}, {1, 1, 1, 1}},
        {{0, 0, 0, 50}, {2, 2, 2, 0}},
        {{0, 2.9f, 3, 50}, {3, 3, 0, 0}},
        {{0, 0, 0, 0}, {4, 4, 1, 1}},
        {{90, 90, 90, 90}, {0, 0, 0, 0}},
        // Which CPUs are low does not matter, only how many.
        {{50, 0, 50, 0}, {1, 1, 0, 0}},
        {{0, 50, 0, 50}, {2, 2, 0, 0}},
    };
    const Cfg cfg = limits(3, 1000);
    TickAccounting accounting(cfg, {.lowusage_counts = {0, 0, 0, 0}}, 4);
    for (const auto& tick : ticks) {
        EXPECT_FALSE(accounting.account(tick.usages));
        EXPECT_EQ(accounting.usage_state().lowusage_counts, tick.after) << "after tick " << (&tick - ticks);
        accounting.add_ticks(1);
    }
}

TEST(TickAccounting, FollowsTheCpuCount) {
    const Cfg cfg = limits(3, 1000);
    TickAccounting accounting(cfg, {.lowusage_counts = {3, 3, 3, 3}, .total_lowusage_count = 10}, 4);
    const LowUsageCounts& state = accounting.usage_state();
    test::LogCapture capture;

    // 4 -> 6: new entries start at 0 and the total is kept.
    EXPECT_TRUE(accounting.account(std::vector<float>(6, 0.0f)));
    EXPECT_EQ(accounting.prev_n_cpus(), 6u);
    EXPECT_EQ(state.lowusage_counts, (Counts{4, 4, 4, 4, 1, 1}));
    EXPECT_EQ(state.total_lowusage_count, 10u);
    EXPECT_EQ(capture.lines().at(1), "DEBUG CPU count has changed from 4 to 6");

    EXPECT_FALSE(accounting.account(std::vector<float>(6, 0.0f)));
    capture.clear();

    // 6 -> 4: the surplus goes and so does the total.
    EXPECT_TRUE(accounting.account(std::vector<float>(4, 0.0f)));
    EXPECT_EQ(accounting.prev_n_cpus(), 4u);
    EXPECT_EQ(state.lowusage_counts, (Counts{6, 6, 6, 6}));
    EXPECT_EQ(state.total_lowusage_count, 0u);
    EXPECT_EQ(capture.lines(), (Lines{
                                   "DEBUG Main loop: 0% 0% 0% 0% ; tot_usage%=0",
                                   "DEBUG CPU count has changed from 6 to 4",
                                   "TRACE Resetting total_lowusage_count because CPU count has decreased",
                                   "TRACE lowusage_counts at tick 0: [6, 6, 6, 6]; total_lowusage_count=0",
                                   "DEBUG Main loop: Number of CPUs: 4, n_cpus_low_usage: 4",
                               }));
}

TEST(TickAccounting, CountersOfAnotherLengthAreBroughtToTheCpuCount) {
    // Sized for 6 at start-up while the stored record and this tick both say 4.
    const Cfg cfg = limits(3, 1000);
    TickAccounting accounting(cfg, {.lowusage_counts = {2, 2, 2, 2, 2, 2}, .total_lowusage_count = 5}, 4);
    const LowUsageCounts& state = accounting.usage_state();
    test::LogCapture capture;

    EXPECT_TRUE(accounting.account(std::vector<float>(4, 0.0f)));
    EXPECT_EQ(state.lowusage_counts, (Counts{3, 3, 3, 3}));
    EXPECT_EQ(state.total_lowusage_count, 0u);
    EXPECT_EQ(capture.lines().at(1), "DEBUG CPU count has changed from 6 to 4");
}

TEST(TickAccounting, NoCpus) {
    const Cfg cfg = limits(3, 0);
    TickAccounting accounting(cfg, {.lowusage_counts = {1, 1}, .total_lowusage_count = 4}, 2);
    const LowUsageCounts& state = accounting.usage_state();
    test::LogCapture capture;

    EXPECT_TRUE(accounting.account({}));
    EXPECT_EQ(state.lowusage_counts, Counts{});
    EXPECT_EQ(state.total_lowusage_count, 0u);
    EXPECT_EQ(capture.lines(), (Lines{
                                   "DEBUG Main loop: ; tot_usage%=0",
                                   "DEBUG CPU count has changed from 2 to 0",
                                   "TRACE Resetting total_lowusage_count because CPU count has decreased",
                                   "TRACE lowusage_counts at tick 0: []; total_lowusage_count=0",
                                   "DEBUG Main loop: Number of CPUs: 0, n_cpus_low_usage: 0",
                               }));

    // A potential total of 0 is never very low, even with a margin of 0.
    EXPECT_FALSE(accounting.account({}));
    EXPECT_EQ(state.total_lowusage_count, 0u);
}

TEST(TickAccounting, ThresholdsAndMargins) {
    const struct {
        const char* name;
        std::uint64_t threshold;
        std::uint64_t margin;
        std::vector<float> usages;
        Counts counts;
        std::uint64_t total;
    } cases[] = {
        {"threshold 0: nothing is low", 0, 1000, {0, 0}, {0, 0}, 0},
        {"threshold above 100: all is low", 101, 1000, {100, 100}, {1, 1}, 0},
        {"threshold 100: a full CPU is not low", 100, 1000, {100, 99.99f}, {1, 0}, 0},
        {"margin 0 below the potential", 3, 0, {100, 99.9f}, {0, 0}, 1},
        {"margin 0 at the potential", 3, 0, {100, 100}, {0, 0}, 0},
        {"margin at the potential", 3, 200, {0, 0}, {1, 1}, 0},
        {"margin above the potential", 3, 201, {0, 0}, {1, 1}, 0},
        {"truncated total below the limit", 3, 50, {100, 49.9f}, {0, 0}, 1},
        {"truncated total at the limit", 3, 50, {100, 50}, {0, 0}, 0},
        {"total 349.9 against 350", 3, 50, {100, 100, 100, 49.9f}, {0, 0, 0, 0}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Cfg cfg = limits(c.threshold, c.margin);
        TickAccounting accounting(cfg, {.lowusage_counts = Counts(c.usages.size(), 0)}, c.usages.size());
        accounting.account(c.usages);
        EXPECT_EQ(accounting.usage_state().lowusage_counts, c.counts);
        EXPECT_EQ(accounting.usage_state().total_lowusage_count, c.total);
    }
}

} // namespace
} // namespace cpuslack
