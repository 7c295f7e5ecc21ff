#include "report/profile_facts.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <utility>

namespace cpuslack::report {

ProfileFacts compute_profile_facts(const Result<std::optional<WeekProfile>>& read, std::uint64_t weeks_kept,
                                   std::string file_path, std::size_t current_hour) {
    ProfileFacts facts;
    facts.file_path = std::move(file_path);
    facts.weeks_kept = weeks_kept;
    facts.current_hour = current_hour;
    if (!read) {
        facts.problem = fmt::format("{}", fmt::join(read.error().chain(), ": "));
        return facts;
    }
    if (!*read) return facts;
    WeekProfile profile = **read;
    keep_newest_weeks(profile, weeks_kept);
    facts.n_cpus = profile.n_cpus;
    for (const ProfileWeek& week : profile.weeks) {
        if (std::ranges::none_of(week.hours, [](const HourCell& cell) { return cell.ticks > 0; })) continue;
        ++facts.weeks_recorded;
        if (!facts.first_week_start_day) facts.first_week_start_day = week.start_day;
        for (std::size_t hour = 0; hour < hours_per_week; ++hour) {
            const HourCell& cell = week.hours[hour];
            if (cell.ticks == 0) continue;
            auto& peak = facts.peak_busy_cpus[hour];
            peak = std::max<std::uint64_t>(peak.value_or(0), cell.peak_busy_cpus);
            facts.ticks[hour] += cell.ticks;
        }
    }
    for (std::size_t hour = 0; hour < hours_per_week; ++hour) {
        if (const auto peak = facts.peak_busy_cpus[hour]) facts.free_cpus[hour] = profile.n_cpus - *peak;
    }
    return facts;
}

} // namespace cpuslack::report
