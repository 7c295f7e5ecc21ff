// The week-by-hour profile end to end: the daemon runs sleep by sleep on a
// clock of the test's own over days, on a fake /proc/stat whose CPUs are busy
// in known hours, and cpuslack-report must show exactly those hours.

#include "e2e/harness.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

using namespace cpuslack::test;
using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

constexpr int profile_cpus = 4;
constexpr auto light_refresh_sleep = 400'000'006ns;

// Busy CPUs by the hour of the week (Monday 00:00 is 0): office hours on
// weekdays, a nightly job at 02:00, and quiet otherwise.
int busy_cpus_at(std::size_t hour_of_week) {
    const std::size_t day = hour_of_week / 24;
    const std::size_t hour = hour_of_week % 24;
    if (hour == 2) return 4;
    if (day < 5 && hour >= 9 && hour < 17) return day == 4 ? 2 : 3;
    return day < 5 ? 1 : 0;
}

std::size_t hour_of_week(sys_seconds time) {
    const sys_days day = floor<days>(time);
    const unsigned monday_first = std::chrono::weekday(day).iso_encoding() - 1;
    return monday_first * 24 + static_cast<std::size_t>(duration_cast<hours>(time - day).count());
}

// The counters of /proc/stat: busy CPUs gain user time, the others idle time.
class BusyProcStat {
public:
    explicit BusyProcStat(std::string path) : path_(std::move(path)) { write(); }

    void tick(int busy) {
        for (int cpu = 0; cpu < profile_cpus; ++cpu) (cpu < busy ? user_ : idle_)[static_cast<std::size_t>(cpu)] += 100;
        write();
    }

private:
    void write() const {
        std::string text = "cpu  0 0 0 0 0 0 0 0 0 0\n";
        for (std::size_t cpu = 0; cpu < profile_cpus; ++cpu) {
            text += "cpu" + std::to_string(cpu) + " " + std::to_string(user_[cpu]) + " 0 0 " +
                    std::to_string(idle_[cpu]) + " 0 0 0 0 0 0\n";
        }
        write_file(path_, text + "intr 0\nctxt 0\nbtime 1765000000\n");
    }

    std::string path_;
    std::array<std::uint64_t, profile_cpus> user_{};
    std::array<std::uint64_t, profile_cpus> idle_{};
};

class ProfileRun : public ::testing::Test {
protected:
    void SetUp() override {
        CPUSLACK_REQUIRE_PRIVATE_MOUNTS();
        proc_stat_content_.emplace(dir_.path() + "/stat");
        proc_stat_.emplace(dir_.path() + "/stat", "/proc/stat");
        proc_uptime_.emplace(dir_.write("uptime", "100000.25 150000.50\n"), "/proc/uptime");
        // 20-minute ticks, a save every other one; a pause of one whole hour.
        cfg_ = dir_.write("cpuslack.yaml", "workdir: " + workdir_ +
                                               "\nmeasure_interval_s: 1200\nboot_time_sleep_s: 0\nprofile_weeks: 2\n"
                                               "mon_pauses: [\"Sun 03:00-04:00\"]\n");
    }

    TempDir dir_;
    std::string workdir_ = dir_.path() + "/spool";
    std::string cfg_;
    std::optional<BusyProcStat> proc_stat_content_;
    std::optional<BoundFile> proc_stat_;
    std::optional<BoundFile> proc_uptime_;
};

TEST_F(ProfileRun, TheReportShowsTheHoursInWhichTheCpusWereBusy) {
    // From Friday 2026-12-11 00:00 to Monday about 12:40, with two ticks after
    // 12:00 of which one saves: the first week began on a Friday, and the
    // second week has half a Monday.
    TestClock clock(dir_.path() + "/clock", sys_days{2026y / 12 / 11});
    const sys_seconds end = sys_days{2026y / 12 / 14} + 12h + 35min;
    SleepStepper run(RunOptions{.args = {"-m", "-c", cfg_, "-l", "debug"}, .env = clock.env()},
                     dir_.path() + "/strace.out");

    // Each hour's peak over the ticks that the last save included.
    std::array<std::optional<int>, 168> measured{};
    std::array<std::optional<int>, 168> saved{};
    std::size_t saves_seen = 0;
    while (floor<seconds>(clock.now()) < end) {
        const int next = run.at_sleep() + 1;
        ASSERT_TRUE(run.run_to_sleep(next)) << run.daemon().out() << run.daemon().err();
        const auto sleeps = run.sleeps();
        ASSERT_EQ(sleeps.size(), static_cast<std::size_t>(next));
        clock.advance(sleeps.back());
        if (sleeps.back() == light_refresh_sleep) {
            // The tick samples and records once this sleep returns, at this time.
            const std::size_t hour = hour_of_week(floor<seconds>(clock.now()));
            const int busy = busy_cpus_at(hour);
            proc_stat_content_->tick(busy);
            measured[hour] = std::max(measured[hour].value_or(0), busy);
        } else {
            run.daemon().catch_up();
            const std::string out = run.daemon().out();
            std::size_t saves = 0;
            for (auto at = out.find("Saved the profile to"); at != std::string::npos;
                 at = out.find("Saved the profile to", at + 1)) {
                ++saves;
            }
            if (saves > saves_seen) saved = measured;
            saves_seen = saves;
        }
    }
    run.daemon().stop();
    ASSERT_GT(saves_seen, 100u);
    // Each start of an hour was measured but Monday to Thursday before the
    // first day and the paused hour.
    for (std::size_t hour = 0; hour < 168; ++hour) {
        const bool expected = hour >= 4 * 24 ? hour != 6 * 24 + 3 : hour <= 12;
        EXPECT_EQ(measured[hour].has_value(), expected) << hour;
    }

    const RunOptions report{.args = {"-c", cfg_, "--json"}, .binary = report_binary, .env = clock.env()};
    const RunResult json_run = run_cpuslack(report);
    ASSERT_EQ(json_run.exit_status, 0) << json_run.err;
    rapidjson::Document json;
    json.Parse(json_run.out.c_str());
    ASSERT_TRUE(json.IsObject()) << json_run.out;
    const auto& profile = json["profile"];
    EXPECT_EQ(profile["weeks_recorded"].GetUint64(), 2u);
    EXPECT_STREQ(profile["first_week_start"].GetString(), "2026-12-07");
    std::string grid;
    for (std::size_t day = 0; day < 7; ++day) {
        for (std::size_t hour = 0; hour < 24; ++hour) {
            const auto& cell = profile["free_cpus"][static_cast<rapidjson::SizeType>(day)][static_cast<rapidjson::SizeType>(hour)];
            const auto& expected = saved[day * 24 + hour];
            if (expected) {
                EXPECT_EQ(cell.IsUint64() ? static_cast<int>(cell.GetUint64()) : -1, profile_cpus - *expected)
                    << day << " " << hour;
            } else {
                EXPECT_TRUE(cell.IsNull()) << day << " " << hour;
            }
            grid += expected ? " " + std::to_string(profile_cpus - *expected) : " -";
        }
        grid += "\n";
    }

    // The text grid shows the same numbers, day by day.
    const RunResult text_run = run_cpuslack({.args = {"-c", cfg_}, .binary = report_binary, .env = clock.env()});
    ASSERT_EQ(text_run.exit_status, 0) << text_run.err;
    const auto grid_start = text_run.out.find("  Mon ");
    ASSERT_NE(grid_start, std::string::npos) << text_run.out;
    std::string shown;
    for (auto at = grid_start; shown.size() < grid.size() && at < text_run.out.size();) {
        const auto line_end = text_run.out.find('\n', at);
        const std::string line = text_run.out.substr(at, line_end - at);
        std::string cells;
        for (std::size_t i = 5; i < line.size(); i += 3) cells += " " + line.substr(i + 2, 1);
        shown += cells + "\n";
        at = line_end + 1;
    }
    EXPECT_EQ(shown, grid) << text_run.out;

    // The metric is the current hour's, Monday 12:00 to 13:00; the next hour has none yet.
    const auto metrics_at = [&](std::chrono::nanoseconds later) {
        clock.advance(later);
        return run_cpuslack({.args = {"-c", cfg_, "--prometheus"}, .binary = report_binary, .env = clock.env()}).out;
    };
    const std::string metrics = metrics_at(0s);
    ASSERT_EQ(hour_of_week(floor<seconds>(clock.now())), 12u);
    ASSERT_TRUE(saved[12]);
    EXPECT_NE(metrics.find("\ncpuslack_profile_free_cpus " + std::to_string(profile_cpus - *saved[12]) + "\n"),
              std::string::npos)
        << metrics;
    EXPECT_EQ(metrics_at(25min).find("cpuslack_profile_free_cpus"), std::string::npos);
    EXPECT_NE(metrics.find("\ncpuslack_profile_weeks_recorded 2\n"), std::string::npos) << metrics;
}

} // namespace
