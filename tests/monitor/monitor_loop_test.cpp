#include "monitor/monitor_loop.hpp"

#include "common/render.hpp"
#include "program/load_state.hpp"
#include "report/compute_facts.hpp"
#include "state/state_json.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>

namespace cpuslack {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::proc_stat_with_cpus;
using test::read_file;
using test::write_file;

// The clock moves only when the loop sleeps.
std::chrono::steady_clock::time_point fake_now{};
std::vector<std::chrono::nanoseconds> slept;
void fake_sleep(std::chrono::nanoseconds duration) {
    slept.push_back(duration);
    fake_now += duration;
}
std::chrono::steady_clock::time_point fake_clock() { return fake_now; }

// The pause test answers "in a pause" this many times, then "not in a pause".
int pause_answers_left = 0;
bool fake_in_pause(const MonPauseTable&) {
    if (pause_answers_left == 0) return false;
    --pause_answers_left;
    return true;
}

std::size_t count_prefixed(const std::vector<std::string>& lines, std::string_view prefix) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); }));
}

class Loop : public ::testing::Test {
protected:
    void SetUp() override {
        proc_stat_ = root_ + "/stat";
        set_cpus(4);
        cfg_.workdir = root_ + "/spool";
        cfg_.measure_interval_s = 60;
        cpus_ = std::make_unique<CpuList>(proc_stat_, &fake_clock);
        slept.clear();
        pause_answers_left = 0;
    }

    void set_cpus(int n) const { write_file(proc_stat_, proc_stat_with_cpus(n)); }
    std::string state_path() const { return cfg_.workdir + "/state.json"; }
    LowUsageCounts saved_state() const {
        auto state = parse_state_json(read_file(state_path()));
        EXPECT_TRUE(state) << read_file(state_path());
        return state ? *state : LowUsageCounts{};
    }

    // Start-up as monitor mode runs it, then the loop over the same CPU list.
    MonitorLoop& start(std::string stored_state = "") {
        if (!stored_state.empty()) {
            fs::create_directories(cfg_.workdir);
            write_file(state_path(), stored_state);
        }
        auto loaded = load_monitor_state(cfg_, *cpus_, random_, [](std::chrono::nanoseconds) {});
        EXPECT_TRUE(loaded);
        loop_ = std::make_unique<MonitorLoop>(cfg_, pauses_, *cpus_, std::move(*loaded),
                                              random_, MonitorSeams{.sleep = &fake_sleep, .in_pause = &fake_in_pause});
        return *loop_;
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(loop_->tick());
        }
    }

    test::TempDir dir_;
    const std::string root_ = dir_.path();
    std::string proc_stat_;
    Cfg cfg_;
    MonPauseTable pauses_;
    std::unique_ptr<CpuList> cpus_;
    Random random_{42};
    std::unique_ptr<MonitorLoop> loop_;
    test::LogCapture log_;
};

TEST_F(Loop, SleepsTheIntervalAfterEveryTick) {
    MonitorLoop& loop = start();
    loop.first_sleep();
    ticks(2);
    EXPECT_EQ(slept, (std::vector<std::chrono::nanoseconds>{60s, 400000006ns, 60s, 400000006ns, 60s}));
    EXPECT_EQ(count_prefixed(log_.lines(), "TRACE Non-random sleep"), 2u);
    EXPECT_EQ(loop.usage_state().n_ticks, 2u);
}

TEST_F(Loop, RandomSleepsAreUniformBelowTwiceTheIntervalButNeverTheFirst) {
    cfg_.randomize_interval = true;
    MonitorLoop& loop = start();
    loop.first_sleep();
    ticks(200);
    ASSERT_EQ(slept.size(), 401u);
    EXPECT_EQ(slept[0], 60s);

    std::vector<std::string> expected_lines;
    std::chrono::nanoseconds total{};
    std::chrono::nanoseconds shortest = std::chrono::nanoseconds::max();
    std::chrono::nanoseconds longest{};
    for (std::size_t i = 2; i < slept.size(); i += 2) {
        EXPECT_EQ(slept[i - 1], 400000006ns);
        expected_lines.push_back(fmt::format("TRACE Random sleep duration: {}", DurationText{slept[i]}));
        total += slept[i];
        shortest = std::min(shortest, slept[i]);
        longest = std::max(longest, slept[i]);
    }
    std::vector<std::string> logged;
    std::copy_if(log_.lines().begin(), log_.lines().end(), std::back_inserter(logged),
                 [](const std::string& line) { return line.starts_with("TRACE Random sleep duration: "); });
    EXPECT_EQ(logged, expected_lines);
    EXPECT_GE(shortest, 0ns);
    EXPECT_LT(longest, 120s);
    // 200 draws averaging 60 s: a mean outside 50..70 s would be a 5-sigma event.
    EXPECT_GT(total / 200, 50s);
    EXPECT_LT(total / 200, 70s);
}

TEST(RandomSleepDuration, ScalesTheDrawAndRoundsToTheNanosecond) {
    const struct {
        float u;
        float interval;
        std::chrono::nanoseconds expected;
    } cases[] = {
        {0.0f, 60.0f, 0ns},
        {0.5f, 60.0f, 60s},
        {0.2f, 1.0f, 400000006ns},
        {1.0f - 0x1p-24f, 60.0f, 119999992371ns},
        {0.5f, 0x1p63f, std::chrono::nanoseconds::max()},
        {0.9f, std::numeric_limits<float>::max(), std::chrono::nanoseconds::max()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(random_sleep_duration(c.u, c.interval), c.expected) << c.u << " × " << c.interval;
    }
}

TEST_F(Loop, SavesAndRefreshesOnTheirTicks) {
    // interval -> heavy_operation_interval: saves at multiples of it, rebuilds half-way between.
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {{1, 180}, {5, 36}, {60, 3}, {300, 2}};
    for (const auto& [interval, heavy] : cases) {
        SCOPED_TRACE(interval);
        fs::remove_all(cfg_.workdir);
        cfg_.measure_interval_s = interval;
        start();
        log_.clear();
        const auto n_ticks = static_cast<int>(2 * heavy + 1);
        ticks(n_ticks);

        std::vector<std::string> saves;
        std::vector<std::string> rebuilds;
        for (const auto& line : log_.lines()) {
            if (line.starts_with("DEBUG save_state() persisting")) saves.push_back(line);
            if (line.starts_with("TRACE cpu_refresh: Performing heavy")) rebuilds.push_back(line);
        }
        const auto half = heavy / 2;
        EXPECT_EQ(saves, (std::vector<std::string>{
                             fmt::format("DEBUG save_state() persisting, because usage_state.n_ticks=0%{}=0 which is 0", heavy),
                             fmt::format("DEBUG save_state() persisting, because usage_state.n_ticks={}%{}=0 which is 0", heavy, heavy),
                             fmt::format("DEBUG save_state() persisting, because usage_state.n_ticks={}%{}=0 which is 0", 2 * heavy, heavy),
                         }));
        EXPECT_EQ(rebuilds, (std::vector<std::string>{
                                fmt::format("TRACE cpu_refresh: Performing heavy CPU refresh because {} % {} == {}", half, heavy, half),
                                fmt::format("TRACE cpu_refresh: Performing heavy CPU refresh because {} % {} == {}", heavy + half, heavy, half),
                            }));
        const LowUsageCounts saved = saved_state();
        EXPECT_EQ(saved.n_ticks, 2 * heavy);
        EXPECT_EQ(saved.lowusage_counts, std::vector<std::uint64_t>(4, 2 * heavy + 1));
        EXPECT_EQ(saved.last_measure_interval_s, interval);
    }
}

TEST_F(Loop, SavesAsOftenAsTheReportSays) {
    // The fake clock between saves of the real loop, against the save interval
    // that cpuslack-report publishes for the same configuration.
    for (const std::uint64_t interval : {1, 5, 60, 300}) {
        SCOPED_TRACE(interval);
        fs::remove_all(cfg_.workdir);
        cfg_.measure_interval_s = interval;
        start();
        std::vector<std::chrono::steady_clock::time_point> saved_at;
        while (saved_at.size() < 3) {
            log_.clear();
            ticks(1);
            if (count_prefixed(log_.lines(), "DEBUG save_state() persisting") == 1) saved_at.push_back(fake_now);
        }
        const auto gap = saved_at[2] - saved_at[1];
        EXPECT_EQ(saved_at[1] - saved_at[0], gap);
        EXPECT_EQ(static_cast<std::uint64_t>(std::chrono::round<std::chrono::seconds>(gap).count()),
                  report::compute_facts(cfg_, {}, {}).save_interval_s);
    }
}

TEST_F(Loop, ACpuCountChangeSeenAtAHeavyRefreshIsSavedAtOnce) {
    // Interval 60: saves at n_ticks 0, 3, 6 ...; rebuilds at 1, 4, 7 ...
    start();
    ticks(1);
    set_cpus(6);
    ticks(1); // n_ticks 1: rebuild, 6 CPUs, saved although 1 % 3 != 0
    LowUsageCounts saved = saved_state();
    EXPECT_EQ(saved.n_ticks, 1u);
    EXPECT_EQ(saved.lowusage_counts, (std::vector<std::uint64_t>{2, 2, 2, 2, 1, 1}));
    EXPECT_EQ(saved.total_lowusage_count, 2u);
    EXPECT_NE(std::find(log_.lines().begin(), log_.lines().end(),
                        "DEBUG save_state() persisting, because usage_state.n_ticks=1%3=1 which is 0"),
              log_.lines().end());

    set_cpus(4);
    ticks(3); // n_ticks 2 and 3 still see 6; the rebuild at 4 sees 4 and saves
    saved = saved_state();
    EXPECT_EQ(saved.n_ticks, 4u);
    EXPECT_EQ(saved.lowusage_counts, (std::vector<std::uint64_t>{5, 5, 5, 5}));
    // Cleared by the fall, then counted for this tick.
    EXPECT_EQ(saved.total_lowusage_count, 1u);
}

TEST_F(Loop, PauseSleepsAreCaughtUpInTicks) {
    const struct {
        std::uint64_t interval;
        int pause_sleeps;
        std::uint64_t increment;
        const char* ticks_per_minute;
    } cases[] = {
        {60, 90, 90, "1"},  {120, 3, 1, "0.5"}, {120, 1, 0, "0.5"},
        {7, 1, 8, "8.571428571428571"}, {7, 7, 60, "8.571428571428571"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval);
        fs::remove_all(cfg_.workdir);
        cfg_.measure_interval_s = c.interval;
        MonitorLoop& loop = start();
        ticks(1);
        slept.clear();
        log_.clear();

        pause_answers_left = c.pause_sleeps;
        ticks(1);
        // The tick after the pause still samples, saves when due and adds its own 1.
        EXPECT_EQ(loop.usage_state().n_ticks, 2 + c.increment);
        EXPECT_EQ(count_prefixed(log_.lines(), "TRACE Sleeping due to being in pause time"),
                  static_cast<std::size_t>(c.pause_sleeps));
        EXPECT_EQ(std::count(slept.begin(), slept.end(), 60s) - (c.interval == 60 ? 1 : 0), c.pause_sleeps);
        EXPECT_NE(std::find(log_.lines().begin(), log_.lines().end(),
                            fmt::format("TRACE Updated n_ticks with increment {} after a pause period "
                                        "(ticks_per_minute={}",
                                        c.increment, c.ticks_per_minute)),
                  log_.lines().end());
        EXPECT_EQ(count_prefixed(log_.lines(), "TRACE cpu_refresh: heavy_operation_interval="), 1u);
    }
}

TEST_F(Loop, RunEndsWithTheErrorOfASaveThatCannotStart) {
    MonitorLoop& loop = start();
    fs::remove_all(cfg_.workdir);
    const Error error = loop.run();
    EXPECT_EQ(error.message(), "Could not create temporary file");
    // The first sleep, then the first tick's 0.4 s before its save.
    EXPECT_EQ(slept, (std::vector<std::chrono::nanoseconds>{60s, 400000006ns}));
}

TEST_F(Loop, AnOverflowingTickCounterIsAnInternalFault) {
    start(R"({"n_ticks":18446744073709551615,"lowusage_counts":[0,0,0,0],"last_measure_interval_s":60})");
    EXPECT_EXIT(ticks(1), ::testing::ExitedWithCode(101), "n_ticks overflowed");
}

} // namespace
} // namespace cpuslack
