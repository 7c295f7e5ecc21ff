/*
 * Runs reconcile_usage_state over a table of start-ups and compares the outcome with a
 * hand-written one. What was stored, the pair of CPU counts and the run mode go in; the counts to
 * continue with, the two CPU counts to compare and a reset flag come out. The measuring interval
 * stays at 60 throughout, so the interval stored in a case decides whether its counts carry on or
 * restart.
 */
#include "state/reconcile.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace cpuslack {
namespace {

using Counts = std::vector<std::uint64_t>;

TEST(ReconcileUsageState, FollowsTheIntervalAndTheCpuCounts) {
    const struct Case {
        const char* name;
        // No value stands for a start without a stored state, which is not the same as a stored
        // state full of zeros.
        std::optional<LowUsageCounts> stored;
        // First read, then current count: {4, 3} with nothing stored gives prev_n_cpus 4 and
        // n_cpus 3.
        StartupCpuCounts cpus;
        RunMode mode;
        // In the order usage_state, prev_n_cpus, n_cpus, counters_reset. A reset leaves interval 0
        // in usage_state, not 60.
        ReconciledState expected;
    } cases[] = {
        {"nothing stored: the first count is the one to compare with", std::nullopt, {4, 4}, RunMode::monitor,
         {{0, {0, 0, 0, 0}, 0, 60}, 4, 4, false}},
        {"nothing stored, a CPU gone since the first read", std::nullopt, {4, 3}, RunMode::monitor,
         {{0, {0, 0, 0}, 0, 60}, 4, 3, false}},
        {"the same interval and count", LowUsageCounts{9, {5, 3, 1, 0}, 7, 60}, {4, 4}, RunMode::monitor,
         {{9, {5, 3, 1, 0}, 7, 60}, 4, 4, false}},
        {"an unknown interval is adopted", LowUsageCounts{9, {5, 3}, 7, 0}, {2, 2}, RunMode::recommend,
         {{9, {5, 3}, 7, 60}, 2, 2, false}},
        {"fewer CPUs: the total restarts, monitor cuts the runs",
         LowUsageCounts{9, {8, 7, 6, 5, 4, 3, 2, 1}, 7, 60}, {4, 4}, RunMode::monitor,
         {{9, {8, 7, 6, 5}, 0, 60}, 8, 4, false}},
        {"fewer CPUs: recommend keeps the stored length", LowUsageCounts{9, {8, 7, 6, 5, 4, 3, 2, 1}, 7, 60}, {4, 4},
         RunMode::recommend, {{9, {8, 7, 6, 5, 4, 3, 2, 1}, 0, 60}, 8, 4, false}},
        {"more CPUs: new runs at 0, the total stays", LowUsageCounts{9, {8, 7}, 7, 60}, {4, 4}, RunMode::monitor,
         {{9, {8, 7, 0, 0}, 7, 60}, 2, 4, false}},
        // The stored length, not the first read, is what the first tick compares with.
        {"the count at the first read does not matter once stored", LowUsageCounts{9, {8, 7}, 7, 60}, {1, 2},
         RunMode::monitor, {{9, {8, 7}, 7, 60}, 2, 2, false}},
        {"a changed interval resets to interval 0", LowUsageCounts{9, {8, 7, 6, 5}, 7, 30}, {4, 4}, RunMode::monitor,
         {{0, {0, 0, 0, 0}, 0, 0}, 4, 4, true}},
        {"a reset in recommend mode leaves no runs", LowUsageCounts{9, {8, 7, 6, 5}, 7, 30}, {4, 4},
         RunMode::recommend, {{0, {}, 0, 0}, 4, 4, true}},
        {"a reset keeps the stored length to compare with", LowUsageCounts{9, {8, 7, 6, 5, 4, 3}, 7, 30}, {4, 4},
         RunMode::monitor, {{0, {0, 0, 0, 0}, 0, 0}, 6, 4, true}},
        {"no CPUs readable", LowUsageCounts{9, {8, 7}, 7, 60}, {0, 0}, RunMode::monitor, {{9, {}, 0, 60}, 2, 0, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Against 60, a stored 60 matches, 30 resets the counters and 0 is replaced by 60 with the
        // counts kept.
        const ReconciledState got = reconcile_usage_state(c.stored, 60, c.cpus, c.mode);
        EXPECT_EQ(got.usage_state, c.expected.usage_state);
        EXPECT_EQ(got.prev_n_cpus, c.expected.prev_n_cpus);
        EXPECT_EQ(got.n_cpus, c.expected.n_cpus);
        EXPECT_EQ(got.counters_reset, c.expected.counters_reset);
    }
}

} // namespace
} // namespace cpuslack
