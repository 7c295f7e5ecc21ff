#pragma once

// The week-by-hour profile: for each kept week (Monday 00:00 to Sunday 24:00,
// local time) and each of its 168 hours, the most CPUs busy at once in a
// measured tick and how many ticks were measured.

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <vector>

namespace cpuslack {

inline constexpr std::size_t hours_per_week = 168;
inline constexpr std::int64_t seconds_per_day = 86400;

struct HourCell {
    std::uint32_t peak_busy_cpus = 0;
    // 0: the hour was never measured.
    std::uint32_t ticks = 0;

    bool operator==(const HourCell&) const = default;
};

struct ProfileWeek {
    // Its Monday, in days since 1970-01-01.
    std::int64_t start_day = 0;
    // Monday 00:00-01:00 first.
    std::array<HourCell, hours_per_week> hours{};

    bool operator==(const ProfileWeek&) const = default;
};

struct WeekProfile {
    // What the ticks were measured with; a change of either starts a new profile.
    std::uint64_t n_cpus = 0;
    std::uint64_t measure_interval_s = 0;
    // Oldest first, no two with the same start, all within the kept number of
    // weeks ending with the newest.
    std::vector<ProfileWeek> weeks;

    bool operator==(const WeekProfile&) const = default;
};

// Where a local time falls: its week's Monday (days since the epoch) and the hour of that week.
struct WeekHour {
    std::int64_t week_start_day = 0;
    std::size_t hour = 0;
};

// `local_s`: a local date and time as seconds since 1970-01-01 00:00 of the same
// calendar (the UTC time plus the offset in force).
WeekHour week_hour_of(std::int64_t local_s);

// What record_tick did to the weeks, for the log.
enum class Recorded {
    same_week,
    new_week,
    // The tick lies before the oldest kept week's window: the clock went back
    // that far, and the profile started again from the tick's week.
    restarted,
};

// Adds one measured tick with `busy_cpus` busy at `at` to `profile`, keeping
// at most `weeks_kept` (at least 1) weeks. Within the capacity of
// `profile.weeks` (reserve weeks_kept + 1) it allocates nothing.
Recorded record_tick(WeekProfile& profile, std::size_t weeks_kept, WeekHour at, std::uint64_t busy_cpus);

// Drops the weeks that lie outside the `weeks_kept` weeks that end with the newest one.
void keep_newest_weeks(WeekProfile& profile, std::size_t weeks_kept);

} // namespace cpuslack
