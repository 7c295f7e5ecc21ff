#include "monitor/proc_stat.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace cpuslack {

namespace {

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) { return b > u64_max - a ? u64_max : a + b; }

std::uint64_t sub_floor(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "cpu" and at least one digit, then a blank or the end of the line.
bool is_per_cpu_line(std::string_view line) {
    if (!line.starts_with("cpu")) return false;
    std::size_t i = 3;
    while (i < line.size() && is_digit(line[i])) ++i;
    return i > 3 && (i == line.size() || is_blank(line[i]));
}

constexpr std::uint64_t CpuTimes::*counters[] = {
    &CpuTimes::user,    &CpuTimes::nice,    &CpuTimes::system, &CpuTimes::idle,  &CpuTimes::iowait,
    &CpuTimes::irq,     &CpuTimes::softirq, &CpuTimes::steal,  &CpuTimes::guest, &CpuTimes::guest_nice,
};

} // namespace

CpuSample to_sample(const CpuTimes& t) {
    std::uint64_t busy = sub_floor(t.user, t.guest);
    for (const std::uint64_t part : {sub_floor(t.nice, t.guest_nice), t.system, t.irq, t.softirq, t.steal,
                                     t.guest, t.guest_nice}) {
        busy = add_sat(busy, part);
    }
    return {busy, add_sat(add_sat(busy, t.idle), t.iowait)};
}

float usage_percent(CpuSample previous, CpuSample current) {
    const std::uint64_t dbusy = sub_floor(current.busy, previous.busy);
    const std::uint64_t dtotal = std::max<std::uint64_t>(sub_floor(current.total, previous.total), 1);
    return std::min((100.0f * static_cast<float>(dbusy)) / static_cast<float>(dtotal), 100.0f);
}

bool CpuLines::next(CpuTimes& times) {
    while (!rest_.empty()) {
        const std::size_t newline = rest_.find('\n');
        std::string_view line = rest_.substr(0, newline);
        rest_.remove_prefix(newline == std::string_view::npos ? rest_.size() : newline + 1);
        if (!is_per_cpu_line(line)) continue;

        times = CpuTimes{};
        line.remove_prefix(std::min(line.find_first_of(" \t"), line.size()));
        for (const auto counter : counters) {
            while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
            if (line.empty()) break;
            const std::size_t length = std::min(line.find_first_of(" \t"), line.size());
            // A field that is not a whole u64 in decimal (junk, a sign, or above
            // 2^64-1) counts as 0; the fields after it keep their places.
            std::uint64_t value = 0;
            const auto [end, ec] = std::from_chars(line.data(), line.data() + length, value);
            times.*counter = ec == std::errc{} && end == line.data() + length ? value : 0;
            line.remove_prefix(length);
        }
        return true;
    }
    return false;
}

} // namespace cpuslack
