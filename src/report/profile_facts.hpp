#pragma once

// What the report shows of the week-by-hour profile: for each hour of the
// week, the CPUs that were free in that hour in every recorded week.

#include "common/error.hpp"
#include "profile/week_profile.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace cpuslack::report {

template <class T>
using ByHourOfWeek = std::array<T, hours_per_week>;

struct ProfileFacts {
    std::string file_path;
    // Why the file could not be read; empty when it could or when there is none.
    std::string problem;
    // profile_weeks.
    std::uint64_t weeks_kept = 0;
    // Kept weeks with at least one measured tick.
    std::uint64_t weeks_recorded = 0;
    // The Monday of the oldest recorded week, in days since 1970-01-01.
    std::optional<std::int64_t> first_week_start_day;
    // The CPU count the profile was measured with.
    std::uint64_t n_cpus = 0;
    // Monday 00:00 first; none where no recorded week measured the hour.
    ByHourOfWeek<std::optional<std::uint64_t>> free_cpus{};
    // The largest peak over the recorded weeks.
    ByHourOfWeek<std::optional<std::uint64_t>> peak_busy_cpus{};
    // Summed over the recorded weeks.
    ByHourOfWeek<std::uint64_t> ticks{};
    // The hour of the week the report was made in, local time.
    std::size_t current_hour = 0;

    bool operator==(const ProfileFacts&) const = default;
};

// The figures of `read` (profile.json's content, none without a file) as the
// daemon keeps them: only its newest `weeks_kept` weeks count.
ProfileFacts compute_profile_facts(const Result<std::optional<WeekProfile>>& read, std::uint64_t weeks_kept,
                                   std::string file_path, std::size_t current_hour);

} // namespace cpuslack::report
