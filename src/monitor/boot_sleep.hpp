#pragma once

#include "common/sleep.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace cpuslack {

// The text before the first "." as an unsigned decimal with an optional "+";
// nothing when it does not parse.
std::optional<std::uint64_t> parse_uptime(std::string_view text);

// Whole seconds since boot from /proc/uptime, else from sysinfo(); 0 when both fail.
std::uint64_t uptime_s(const char* proc_uptime_path = "/proc/uptime");

// Waits the full boot_time_sleep_s when the machine has been up for less than that.
void sleep_if_recently_booted(std::uint64_t boot_time_sleep_s, std::uint64_t uptime, Sleeper sleep = &sleep_full);

} // namespace cpuslack
