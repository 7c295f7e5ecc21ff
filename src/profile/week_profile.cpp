/*
 * Places a local time in the week-by-hour grid and counts measured ticks there. A caller turns the
 * time into a WeekHour with week_hour_of and passes it to record_tick, which finds or adds the
 * week, trims old ones through keep_newest_weeks and updates one cell. The weeks stay sorted by
 * start, and the last one decides which others are kept.
 */
#include "profile/week_profile.hpp"

#include <algorithm>
#include <limits>

namespace cpuslack {

namespace {

constexpr std::int64_t days_per_week = 7;

// Rounds towards minus infinity, for times before the epoch.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    // Division in C++ drops the fraction, so -1 / 86400 is 0; the correction below makes it -1,
    // the day before the epoch.
    const std::int64_t quotient = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? quotient - 1 : quotient;
}

// Clamps, where a plain cast would turn 4294967296 into 0.
std::uint32_t saturated_u32(std::uint64_t value) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

} // namespace

// Second 0 is day 0 with weekday 3, so it gives week start -3 and hour 72. Second -1 is day -1
// with weekday 2 and second 86399, so hour 71 of the same week.
WeekHour week_hour_of(std::int64_t local_s) {
    const std::int64_t day = floor_div(local_s, seconds_per_day);
    // 1970-01-01 was a Thursday: day 0 is 3 days after a Monday.
    const std::int64_t weekday = day + 3 - floor_div(day + 3, days_per_week) * days_per_week;
    const std::int64_t second_of_day = local_s - day * seconds_per_day;
    return {day - weekday, static_cast<std::size_t>(weekday * 24 + second_of_day / 3600)};
}

Recorded record_tick(WeekProfile& profile, std::size_t weeks_kept, WeekHour at, std::uint64_t busy_cpus) {
    auto& weeks = profile.weeks;
    Recorded recorded = Recorded::same_week;
    const std::int64_t window = static_cast<std::int64_t>(weeks_kept) * days_per_week;
    auto week = std::ranges::find(weeks, at.week_start_day, &ProfileWeek::start_day);
    if (week == weeks.end()) {
        // With 4 weeks kept and the newest at day 102, the window is 28 days. A tick for day 74
        // restarts the profile, while one for day 81 is still kept.
        if (!weeks.empty() && at.week_start_day <= weeks.back().start_day - window) {
            // Recording on beside weeks in the future would keep every later week
            // out until the clock caught up with them.
            weeks.clear();
            recorded = Recorded::restarted;
        } else {
            recorded = Recorded::new_week;
        }
        // Inserting in order matters when the clock went back within the window. The list may hold
        // `weeks_kept` + 1 weeks until the trim.
        week = weeks.insert(std::ranges::upper_bound(weeks, at.week_start_day, {}, &ProfileWeek::start_day),
                            ProfileWeek{.start_day = at.week_start_day});
        keep_newest_weeks(profile, weeks_kept);
        // The insertion and the trim may have moved the elements, so the iterator is looked up
        // again. The test above ensures that the new week survived the trim.
        week = std::ranges::find(weeks, at.week_start_day, &ProfileWeek::start_day);
    }
    HourCell& cell = week->hours[at.hour];
    cell.peak_busy_cpus = std::max(cell.peak_busy_cpus, saturated_u32(busy_cpus));
    // Stops at the maximum, since wrapping to 0 would mark the hour as never measured.
    if (cell.ticks < std::numeric_limits<std::uint32_t>::max()) ++cell.ticks;
    return recorded;
}

void keep_newest_weeks(WeekProfile& profile, std::size_t weeks_kept) {
    auto& weeks = profile.weeks;
    if (weeks.empty()) return;
    // The newest week counts as one of those kept: with 4 kept and the newest at day 102, the
    // first kept is day 81. Weeks missing in between still use up the span.
    const std::int64_t first_kept =
        weeks.back().start_day - (static_cast<std::int64_t>(weeks_kept) - 1) * days_per_week;
    std::erase_if(weeks, [first_kept](const ProfileWeek& week) { return week.start_day < first_kept; });
}

} // namespace cpuslack
