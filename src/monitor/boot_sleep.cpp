/*
 * Delays start-up on a machine that has not been up for long. The uptime is read from a proc file,
 * with sysinfo() as the fallback, and compared with the configured wait. An uptime that can't be
 * learned counts as 0, so the wait then takes place unless it is configured as 0.
 */
#include "monitor/boot_sleep.hpp"

#include "common/file_descriptor.hpp"
#include "common/file_io.hpp"
#include "logging/log.hpp"

#include <charconv>
#include <fcntl.h>
#include <string>
#include <sys/sysinfo.h>

namespace cpuslack {

namespace {

std::optional<std::uint64_t> read_uptime(const char* path) {
    std::string text;
    {
        const FileDescriptor fd(open(path, O_RDONLY | O_CLOEXEC));
        if (!fd.is_open() || !read_all(fd.get(), text)) return std::nullopt;
    }
    return parse_uptime(text);
}

} // namespace

std::optional<std::uint64_t> parse_uptime(std::string_view text) {
    std::string_view whole = text.substr(0, text.find('.'));
    // std::from_chars accepts no leading plus, so one is removed here; a second one still makes
    // the parse fail.
    if (whole.starts_with('+')) whole.remove_prefix(1);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), value);
    // Both tests are needed: "12x.5" converts 12 without an error but stops before the x, while an
    // empty text is an error by itself.
    if (ec != std::errc{} || end != whole.data() + whole.size()) return std::nullopt;
    return value;
}

std::uint64_t uptime_s(const char* proc_uptime_path) {
    if (const auto parsed = read_uptime(proc_uptime_path)) return *parsed;
    struct sysinfo info {};
    if (sysinfo(&info) != 0 || info.uptime < 0) return 0;
    return static_cast<std::uint64_t>(info.uptime);
}

void sleep_if_recently_booted(std::uint64_t boot_time_sleep_s, std::uint64_t uptime, Sleeper sleep) {
    if (uptime >= boot_time_sleep_s) {
        LOG_DEBUG("No need to sleep initially, because the system has been running for a while");
        return;
    }
    LOG_DEBUG("Sleeping for a while, because the system was recently booted");
    sleep(seconds_capped(boot_time_sleep_s));
}

} // namespace cpuslack
