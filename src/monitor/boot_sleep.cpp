#include "monitor/boot_sleep.hpp"

#include "logging/log.hpp"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <string>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace cpuslack {

namespace {

std::optional<std::uint64_t> read_uptime(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char chunk[256];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            close(fd);
            return std::nullopt;
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
    close(fd);
    return parse_uptime(text);
}

} // namespace

std::optional<std::uint64_t> parse_uptime(std::string_view text) {
    std::string_view whole = text.substr(0, text.find('.'));
    if (whole.starts_with('+')) whole.remove_prefix(1);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), value);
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
