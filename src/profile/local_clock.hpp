#pragma once

#include <cstdint>
#include <ctime>

namespace cpuslack {

// The offset of local time from UTC as localtime_r gives it (0 when it fails).
std::int64_t utc_offset_at(std::time_t time);

// Local time from the clock's UTC seconds with the offset worked out once per
// local hour: offsets change only on the hour of local time, so a tick
// converts with an addition. The offset is looked up again when the time
// leaves the local hour it was found in, either way, so a clock set back or a
// change to or from summer time takes effect at once.
class LocalClock {
public:
    using OffsetLookup = std::int64_t (*)(std::time_t);

    explicit LocalClock(OffsetLookup lookup = &utc_offset_at) : lookup_(lookup) {}

    // Seconds since 1970-01-01 00:00 of the local calendar.
    std::int64_t local_seconds(std::time_t utc);

private:
    OffsetLookup lookup_;
    std::int64_t offset_ = 0;
    // The UTC times [valid_from_, valid_until_) share offset_; empty at first.
    std::int64_t valid_from_ = 0;
    std::int64_t valid_until_ = 0;
};

} // namespace cpuslack
