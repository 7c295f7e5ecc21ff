// The /proc/stat line reader, against a plain reading of the same rules, and
// usage between samples taken from it: the input's first half stands for one
// reading of the file, its second half for the next one.

#include "monitor/proc_stat.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

using namespace cpuslack;

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The rules, read plainly: a per-CPU line is "cpu", at least one digit, then a
// blank or the end of the line; its fields are separated by runs of blanks; a
// field that is not a whole u64 in decimal counts as 0 and keeps its place.
std::vector<CpuTimes> reference_lines(std::string_view text) {
    constexpr std::uint64_t CpuTimes::*counters[] = {
        &CpuTimes::user,    &CpuTimes::nice,    &CpuTimes::system, &CpuTimes::idle,  &CpuTimes::iowait,
        &CpuTimes::irq,     &CpuTimes::softirq, &CpuTimes::steal,  &CpuTimes::guest, &CpuTimes::guest_nice,
    };
    std::vector<CpuTimes> lines;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        std::size_t i = 3;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
        if (!line.starts_with("cpu") || i == 3 || (i < line.size() && !is_blank(line[i]))) continue;
        line.remove_prefix(i);
        CpuTimes times;
        for (const auto counter : counters) {
            while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
            if (line.empty()) break;
            std::size_t length = 0;
            while (length < line.size() && !is_blank(line[length])) ++length;
            std::uint64_t value = 0;
            const auto [stop, ec] = std::from_chars(line.data(), line.data() + length, value);
            times.*counter = ec == std::errc{} && stop == line.data() + length ? value : 0;
            line.remove_prefix(length);
        }
        lines.push_back(times);
    }
    return lines;
}

[[noreturn]] void differs(std::size_t line, const CpuTimes& got, const CpuTimes& expected) {
    const auto show = [](const CpuTimes& t) {
        return fmt::format("{} {} {} {} {} {} {} {} {} {}", t.user, t.nice, t.system, t.idle, t.iowait, t.irq,
                           t.softirq, t.steal, t.guest, t.guest_nice);
    };
    std::fprintf(stderr, "per-CPU line %zu read as %s, expected %s\n", line, show(got).c_str(),
                 show(expected).c_str());
    std::abort();
}

void check_usage(CpuSample previous, CpuSample current) {
    const float usage = usage_percent(previous, current);
    // Also false for NaN.
    if (!(usage >= 0.0f && usage <= 100.0f)) {
        std::fprintf(stderr, "usage %f from busy %llu total %llu to busy %llu total %llu\n",
                     static_cast<double>(usage), static_cast<unsigned long long>(previous.busy),
                     static_cast<unsigned long long>(previous.total), static_cast<unsigned long long>(current.busy),
                     static_cast<unsigned long long>(current.total));
        std::abort();
    }
}

CpuSample checked_sample(const CpuTimes& times) {
    const CpuSample sample = to_sample(times);
    // Busy time is a part of the total.
    if (sample.busy > sample.total) std::abort();
    return sample;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Every line of the whole input, as the plain reading has it, and each against the line before it.
    const auto expected = reference_lines(text);
    CpuLines all(text);
    CpuTimes times;
    CpuSample before{};
    std::size_t count = 0;
    while (all.next(times)) {
        if (count == expected.size()) {
            std::fprintf(stderr, "more than the %zu expected per-CPU lines read\n", expected.size());
            std::abort();
        }
        if (times != expected[count]) differs(count, times, expected[count]);
        ++count;
        const CpuSample sample = checked_sample(times);
        check_usage(before, sample);
        check_usage(sample, before);
        check_usage(sample, sample);
        before = sample;
    }
    if (count != expected.size()) {
        std::fprintf(stderr, "%zu per-CPU lines read, expected %zu\n", count, expected.size());
        std::abort();
    }

    // Two readings, paired by position as a usage refresh pairs them.
    CpuLines first(text.substr(0, size / 2));
    CpuLines second(text.substr(size / 2));
    CpuTimes previous;
    CpuTimes current;
    while (first.next(previous) && second.next(current)) {
        check_usage(checked_sample(previous), checked_sample(current));
    }
    return 0;
}
