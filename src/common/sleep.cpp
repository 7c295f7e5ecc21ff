#include "common/sleep.hpp"

#include <cerrno>
#include <ctime>
#include <limits>

namespace cpuslack {

void sleep_full(std::chrono::nanoseconds duration) {
    if (duration <= std::chrono::nanoseconds::zero()) return;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(duration);
    timespec remaining{};
    remaining.tv_sec = static_cast<std::time_t>(whole.count());
    remaining.tv_nsec = static_cast<long>((duration - whole).count());
    // Plain relative nanosleep, so that a sped-up clock (libfaketime in tests) shortens it too.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

std::chrono::nanoseconds seconds_capped(std::uint64_t seconds) {
    constexpr std::uint64_t ns_per_s = 1'000'000'000;
    constexpr auto limit = static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count()) / ns_per_s;
    if (seconds > limit) return std::chrono::nanoseconds::max();
    return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(seconds * ns_per_s));
}

} // namespace cpuslack
