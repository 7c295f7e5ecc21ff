#include "monitor/boot_sleep.hpp"
#include "support/log_capture.hpp"

#include <csignal>
#include <gtest/gtest.h>
#include <limits>
#include <sys/sysinfo.h>
#include <sys/time.h>
#include <vector>

using namespace cpuslack;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t uint64_max = std::numeric_limits<std::uint64_t>::max();

std::vector<std::chrono::nanoseconds> boot_sleeps;
void record_boot_sleep(std::chrono::nanoseconds duration) { boot_sleeps.push_back(duration); }

} // namespace

TEST(UptimeParse, WholeSecondsBeforeTheDot) {
    const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
        {"12.97 34.5\n", 12},
        {"300", 300},
        {"+7.1", 7},
        {"0.00 0.00\n", 0},
        {"18446744073709551615.9", uint64_max},
        {"0012.5", 12},
        {"300\n", std::nullopt},
        {"", std::nullopt},
        {".5", std::nullopt},
        {"+", std::nullopt},
        {"++7.1", std::nullopt},
        {"-1.0", std::nullopt},
        {" 12.0", std::nullopt},
        {"12 .0", std::nullopt},
        {"1a.0", std::nullopt},
        {"18446744073709551616.0", std::nullopt},
        {"99999999999999999999.0", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse_uptime(text), expected) << '"' << text << '"';
    }
}

TEST(UptimeFile, ReadsTheFileElseAsksTheKernel) {
    const std::string fixtures = CPUSLACK_TEST_DATA_DIR "/monitor/fixtures";
    EXPECT_EQ(uptime_s((fixtures + "/uptime").c_str()), 12345u);

    struct sysinfo info {};
    ASSERT_EQ(sysinfo(&info), 0);
    ASSERT_GT(info.uptime, 0);
    const auto kernel_uptime = static_cast<std::uint64_t>(info.uptime);
    for (const std::string& path : {fixtures + "/missing", fixtures + "/uptime_junk", fixtures}) {
        EXPECT_GE(uptime_s(path.c_str()), kernel_uptime) << path;
    }
}

TEST(BootSleep, WaitsTheFullTimeOnlyWhenRecentlyBooted) {
    const std::string waits = "DEBUG Sleeping for a while, because the system was recently booted";
    const std::string skips = "DEBUG No need to sleep initially, because the system has been running for a while";
    const struct {
        std::uint64_t boot_time_sleep_s;
        std::uint64_t uptime;
        std::vector<std::chrono::nanoseconds> sleeps;
        const std::string& message;
    } cases[] = {
        {0, 0, {}, skips},
        {0, 12345, {}, skips},
        {300, 100, {300s}, waits},
        {300, 299, {300s}, waits},
        {300, 300, {}, skips},
        {300, 301, {}, skips},
        {uint64_max, 5, {std::chrono::nanoseconds::max()}, waits},
    };
    for (const auto& c : cases) {
        boot_sleeps.clear();
        test::LogCapture log;
        sleep_if_recently_booted(c.boot_time_sleep_s, c.uptime, &record_boot_sleep);
        EXPECT_EQ(boot_sleeps, c.sleeps) << c.boot_time_sleep_s << " at uptime " << c.uptime;
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.message}) << c.boot_time_sleep_s << " at uptime " << c.uptime;
    }
}

TEST(SleepSeconds, CappedAtTheLargestDuration) {
    const std::pair<std::uint64_t, std::chrono::nanoseconds> cases[] = {
        {0, 0ns},
        {300, 300s},
        {9'223'372'036, 9'223'372'036s},
        {9'223'372'037, std::chrono::nanoseconds::max()},
        {uint64_max, std::chrono::nanoseconds::max()},
    };
    for (const auto& [seconds, expected] : cases) {
        EXPECT_EQ(seconds_capped(seconds), expected) << seconds;
    }
}

namespace {
volatile std::sig_atomic_t alarms = 0;
void count_alarm(int) { alarms = alarms + 1; }
} // namespace

TEST(SleepFull, ResumesAfterAnInterruptingSignal) {
    struct sigaction action {};
    action.sa_handler = &count_alarm; // no SA_RESTART: the sleep does see EINTR
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    const itimerval in_100ms{.it_interval = {}, .it_value = {.tv_sec = 0, .tv_usec = 100'000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &in_100ms, nullptr), 0);

    const auto start = std::chrono::steady_clock::now();
    sleep_full(300ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    sigaction(SIGALRM, &previous, nullptr);

    EXPECT_EQ(alarms, 1);
    EXPECT_GE(elapsed, 300ms);
}
