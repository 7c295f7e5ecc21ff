#include "profile/local_clock.hpp"
#include "profile/week_profile.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace cpuslack {
namespace {

constexpr std::int64_t monday_2026_12_14 = 20801; // days since 1970-01-01
constexpr std::int64_t day_s = 86400;
constexpr std::int64_t week_days = 7;

std::int64_t local_at(std::int64_t day, std::int64_t hour, std::int64_t minute = 0) {
    return day * day_s + hour * 3600 + minute * 60;
}

TEST(WeekHour, PlacesALocalTimeInItsMondaysWeek) {
    const struct {
        std::int64_t local_s;
        std::int64_t week_start_day;
        std::size_t hour;
    } cases[] = {
        {local_at(monday_2026_12_14, 0), monday_2026_12_14, 0},
        {local_at(monday_2026_12_14, 0) - 1, monday_2026_12_14 - 7, 167}, // Sunday 23:59:59
        {local_at(monday_2026_12_14 + 2, 13, 59), monday_2026_12_14, 2 * 24 + 13},
        {local_at(monday_2026_12_14 + 6, 23, 30), monday_2026_12_14, 167},
        {0, -3, 3 * 24},        // the epoch was a Thursday
        {-1, -3, 2 * 24 + 23},  // and the second before it a Wednesday
        {-4 * day_s, -10, 6 * 24}, // Sunday 1969-12-28
    };
    for (const auto& c : cases) {
        const WeekHour at = week_hour_of(c.local_s);
        EXPECT_EQ(at.week_start_day, c.week_start_day) << c.local_s;
        EXPECT_EQ(at.hour, c.hour) << c.local_s;
    }
}

class Recording : public ::testing::Test {
protected:
    static constexpr std::size_t weeks_kept = 3;

    Recording() { profile.weeks.reserve(weeks_kept + 1); }

    Recorded tick(std::int64_t day, std::int64_t hour, std::uint64_t busy) {
        return record_tick(profile, weeks_kept, week_hour_of(local_at(day, hour)), busy);
    }
    std::vector<std::int64_t> starts() const {
        std::vector<std::int64_t> out;
        for (const auto& week : profile.weeks) out.push_back(week.start_day - monday_2026_12_14);
        return out;
    }
    const HourCell& cell(std::size_t week, std::size_t hour) const { return profile.weeks.at(week).hours.at(hour); }

    WeekProfile profile{.n_cpus = 8, .measure_interval_s = 5, .weeks = {}};
};

TEST_F(Recording, AnHourKeepsItsPeakAndCountsItsTicks) {
    EXPECT_EQ(tick(monday_2026_12_14, 9, 3), Recorded::new_week);
    EXPECT_EQ(tick(monday_2026_12_14, 9, 7), Recorded::same_week);
    EXPECT_EQ(tick(monday_2026_12_14, 9, 2), Recorded::same_week);
    EXPECT_EQ(tick(monday_2026_12_14, 10, 0), Recorded::same_week);
    EXPECT_EQ(cell(0, 9), (HourCell{7, 3}));
    EXPECT_EQ(cell(0, 10), (HourCell{0, 1}));
    // Hours before the first tick stay unmeasured, not idle.
    EXPECT_EQ(cell(0, 8), (HourCell{0, 0}));
}

TEST_F(Recording, WeeksFollowTheCalendarAndTheOldestDropOut) {
    tick(monday_2026_12_14, 0, 1);
    tick(monday_2026_12_14 + 7, 0, 2);
    EXPECT_EQ(starts(), (std::vector<std::int64_t>{0, 7}));
    // Two weeks with the machine off: they count against the kept weeks.
    EXPECT_EQ(tick(monday_2026_12_14 + 28, 5, 3), Recorded::new_week);
    EXPECT_EQ(starts(), (std::vector<std::int64_t>{28}));
    tick(monday_2026_12_14 + 35, 0, 1);
    tick(monday_2026_12_14 + 42, 0, 1);
    tick(monday_2026_12_14 + 49, 0, 1);
    EXPECT_EQ(starts(), (std::vector<std::int64_t>{35, 42, 49}));
}

TEST_F(Recording, AClockSetBackRecordsInAKeptWeekOrStartsAgain) {
    tick(monday_2026_12_14, 0, 1);
    tick(monday_2026_12_14 + 14, 0, 1);
    // Back into a week the window still holds, though it had no tick: recorded in order.
    EXPECT_EQ(tick(monday_2026_12_14 + 8, 4, 6), Recorded::new_week);
    EXPECT_EQ(starts(), (std::vector<std::int64_t>{0, 7, 14}));
    EXPECT_EQ(cell(1, 24 + 4), (HourCell{6, 1}));
    // Back into a kept week's hour that had ticks.
    EXPECT_EQ(tick(monday_2026_12_14 + 1, 4, 2), Recorded::same_week);
    // Back before the window: the weeks ahead would keep every tick out until
    // the clock reached them again.
    EXPECT_EQ(tick(monday_2026_12_14 - 7, 3, 5), Recorded::restarted);
    EXPECT_EQ(starts(), (std::vector<std::int64_t>{-7}));
    EXPECT_EQ(cell(0, 3), (HourCell{5, 1}));
}

TEST_F(Recording, KeepingFewerWeeksDropsTheOldest) {
    for (std::int64_t week = 0; week < 3; ++week) tick(monday_2026_12_14 + week * week_days, 0, 1);
    keep_newest_weeks(profile, 2);
    EXPECT_EQ(starts(), (std::vector<std::int64_t>{7, 14}));
    keep_newest_weeks(profile, 52);
    EXPECT_EQ(starts(), (std::vector<std::int64_t>{7, 14}));
}

TEST(RecordingLimits, CountsAndPeaksSaturate) {
    WeekProfile profile{.n_cpus = 1, .measure_interval_s = 1, .weeks = {}};
    const WeekHour at = week_hour_of(local_at(monday_2026_12_14, 0));
    record_tick(profile, 1, at, std::uint64_t{1} << 40);
    profile.weeks[0].hours[0].ticks = UINT32_MAX;
    record_tick(profile, 1, at, 0);
    EXPECT_EQ(profile.weeks[0].hours[0], (HourCell{UINT32_MAX, UINT32_MAX}));
}

// A zone whose offset grows by an hour at `change`, as summer time begins.
constexpr std::time_t change = 1'774'746'000; // 2026-03-29 01:00 UTC
int lookups = 0;
std::int64_t summer_time_from_change(std::time_t time) {
    ++lookups;
    return time < change ? 3600 : 7200;
}

TEST(LocalClock, LooksTheOffsetUpOncePerLocalHourAndWhenTheClockGoesBack) {
    lookups = 0;
    LocalClock clock(&summer_time_from_change);
    // 01:00 to 01:59 local: one lookup for the hour.
    for (std::time_t t = change - 3600; t < change; t += 60) EXPECT_EQ(clock.local_seconds(t), t + 3600);
    EXPECT_EQ(lookups, 1);
    // The change: 02:00 local becomes 03:00.
    EXPECT_EQ(clock.local_seconds(change), change + 7200);
    EXPECT_EQ(lookups, 2);
    EXPECT_EQ(clock.local_seconds(change + 3599), change + 3599 + 7200);
    EXPECT_EQ(lookups, 2);
    // Set back across the change.
    EXPECT_EQ(clock.local_seconds(change - 1), change - 1 + 3600);
    EXPECT_EQ(lookups, 3);
}

TEST(LocalClock, FollowsTheSystemsZoneThroughSummerTime) {
    const char* previous = std::getenv("TZ");
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    LocalClock clock;
    const struct {
        std::time_t utc;
        std::size_t hour; // of the week
    } cases[] = {
        {change - 1, 6 * 24 + 1},          // Sunday 01:59:59 CET
        {change, 6 * 24 + 3},              // 03:00 CEST: 02:00 never occurs
        {1'792'890'000 - 1, 6 * 24 + 2},   // Sunday 2026-10-25 02:59:59 CEST
        {1'792'890'000, 6 * 24 + 2},       // 02:00 CET: the hour occurs twice
        {1'792'890'000 + 3600, 6 * 24 + 3},
    };
    for (const auto& c : cases) EXPECT_EQ(week_hour_of(clock.local_seconds(c.utc)).hour, c.hour) << c.utc;
    saved ? setenv("TZ", saved->c_str(), 1) : unsetenv("TZ");
    tzset();
}

} // namespace
} // namespace cpuslack
