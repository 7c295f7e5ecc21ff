#include "monitor/profile_recording.hpp"

#include "logging/log.hpp"
#include "profile/profile_json.hpp"

#include <utility>

namespace cpuslack {

// `loaded` is taken by value to be moved from.
// cppcheck-suppress passedByValue
ProfileRecording::ProfileRecording(WeekProfile loaded, std::size_t weeks_kept, const std::string& workdir,
                                   Random& random, LocalClock clock)
    : profile_(std::move(loaded)), weeks_kept_(weeks_kept), clock_(clock), saver_(workdir, weeks_kept, random) {
    // The time zone is read at the first lookup: at start-up, with the rest
    // of what runs once, rather than at the first tick.
    clock_.local_seconds(std::time(nullptr));
}

void ProfileRecording::record(std::time_t now, Tick tick) {
    const std::uint64_t n_cpus = tick.n_cpus;
    // /proc/stat could not be read: nothing was measured, and weeks of
    // history must not go for a passing fault.
    if (n_cpus == 0) return;
    if (n_cpus != profile_.n_cpus) {
        LOG_INFO("CPU count changed from {} to {}: a new profile starts", profile_.n_cpus, n_cpus);
        profile_.n_cpus = n_cpus;
        profile_.weeks.clear();
    }
    const WeekHour at = week_hour_of(clock_.local_seconds(now));
    const std::int64_t oldest_start = profile_.weeks.empty() ? 0 : profile_.weeks.front().start_day;
    const Recorded recorded = record_tick(profile_, weeks_kept_, at, n_cpus - tick.low_usage_cpus);
    if (recorded == Recorded::restarted) {
        LOG_WARN("The clock went back to before the profile's oldest week of {}: a new profile starts from the "
                 "week of {}",
                 IsoDate{oldest_start}, IsoDate{at.week_start_day});
    } else if (recorded == Recorded::new_week) {
        LOG_DEBUG("The profile begins the week of {}", IsoDate{at.week_start_day});
    }
}

} // namespace cpuslack
