#pragma once

// Weekly pause periods: the strings of `mon_pauses`, the table built from them
// at start-up, and the test whether the local time lies in a pause.

#include "common/error.hpp"

#include <array>
#include <compare>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace cpuslack {

enum class DayOfWeek { Mon, Tue, Wed, Thu, Fri, Sat, Sun };

// Mon, Tue, ... Sun.
std::string_view day_name(DayOfWeek day);

// A time of day; 1440 (24:00) occurs only as the end of a range.
struct MPTime {
    std::uint16_t minutes_after_00;

    auto operator<=>(const MPTime&) const = default;
};

// Fails only for 24:MM with MM other than 0; callers check the ranges of hour and minute.
Result<MPTime> make_mptime(std::uint8_t hour, std::uint8_t minute);

// A pause covering the minutes begin <= m < end of one weekday; begin < end.
struct Dayperiod {
    DayOfWeek weekday;
    MPTime begin;
    MPTime end;

    bool operator==(const Dayperiod&) const = default;
};

// One Dayperiod per string, in order, or the error of the first string that fails.
Result<std::vector<Dayperiod>> interpret_mon_pause_strings(const std::vector<std::string>& mon_pauses);

// The pause ranges of each day, Monday first; a day's ranges are sorted and
// hold no repeats. Overlapping ranges act as their union.
struct MonPauseTable {
    struct Range {
        MPTime begin;
        MPTime end;

        auto operator<=>(const Range&) const = default;
    };

    std::array<std::vector<Range>, 7> days;
};

MonPauseTable build_pause_table(const std::vector<Dayperiod>& periods);

// The weekday and the time of day (seconds dropped) of the local clock, now or at `time`.
std::pair<DayOfWeek, MPTime> local_mptime_now();
std::pair<DayOfWeek, MPTime> local_mptime_at(std::time_t time);

// Whether `now` lies in one of `day`'s ranges.
bool is_in_pause_time(const MonPauseTable& table, DayOfWeek day, MPTime now);

// The same for the present local time.
bool is_in_pause_time(const MonPauseTable& table);

// When the latest pause that is over by `now` ended, as the local clock saw it
// leave the pauses: a range's end that no other range continues, no more than
// a week back. None when no pause ended in that week.
std::optional<std::time_t> last_pause_end(const MonPauseTable& table, std::time_t now);

} // namespace cpuslack

// MPTime { minutes_after_00: 480 }
template <>
struct fmt::formatter<cpuslack::MPTime> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    fmt::format_context::iterator format(const cpuslack::MPTime& time, fmt::format_context& ctx) const;
};

// Dayperiod { weekday: Mon, range: MPTime { minutes_after_00: 480 }..MPTime { minutes_after_00: 1020 } }
template <>
struct fmt::formatter<cpuslack::Dayperiod> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    fmt::format_context::iterator format(const cpuslack::Dayperiod& period, fmt::format_context& ctx) const;
};
