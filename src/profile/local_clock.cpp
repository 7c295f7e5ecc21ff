/*
 * Adds a cached UTC offset to the given time, and looks the offset up again only for a time
 * outside the one-hour window stored with it.
 */
#include "profile/local_clock.hpp"

namespace cpuslack {

std::int64_t utc_offset_at(std::time_t time) {
    std::tm local{};
    if (localtime_r(&time, &local) == nullptr) return 0;
    return local.tm_gmtoff;
}

std::int64_t LocalClock::local_seconds(std::time_t utc) {
    const auto now = static_cast<std::int64_t>(utc);
    if (now < valid_from_ || now >= valid_until_) {
        offset_ = lookup_(utc);
        const std::int64_t local = now + offset_;
        // The hour's start, rounded down also before the epoch.
        const std::int64_t hour_start = local - ((local % 3600) + 3600) % 3600;
        // Stored in UTC, because the test above compares UTC times.
        valid_from_ = hour_start - offset_;
        valid_until_ = valid_from_ + 3600;
    }
    return now + offset_;
}

} // namespace cpuslack
