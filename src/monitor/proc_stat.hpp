#pragma once

#include <cstdint>
#include <string_view>

namespace cpuslack {

// The ten cumulative counters of one CPU line of /proc/stat, in file order.
// Counters the line does not have are 0.
struct CpuTimes {
    std::uint64_t user = 0;
    std::uint64_t nice = 0;
    std::uint64_t system = 0;
    std::uint64_t idle = 0;
    std::uint64_t iowait = 0;
    std::uint64_t irq = 0;
    std::uint64_t softirq = 0;
    std::uint64_t steal = 0;
    std::uint64_t guest = 0;
    std::uint64_t guest_nice = 0;

    bool operator==(const CpuTimes&) const = default;
};

// Busy and total time of one CPU at one moment.
struct CpuSample {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;

    bool operator==(const CpuSample&) const = default;
};

// The kernel counts guest time inside user and nice; it is taken out of them
// (floored at 0) and counted once as busy. Idle and iowait count only towards the total.
CpuSample to_sample(const CpuTimes& times);

// 100 × Δbusy / Δtotal in single precision, capped at 100. Deltas of counters
// that went backwards are 0; a total that did not grow counts as 1.
float usage_percent(CpuSample previous, CpuSample current);

// The per-CPU lines ("cpu0", "cpu1", ...) of /proc/stat text, in file order;
// the aggregate "cpu" line is skipped. Needs no heap.
class CpuLines {
public:
    explicit CpuLines(std::string_view text) : rest_(text) {}
    // The next per-CPU line's counters; false when there are no more.
    bool next(CpuTimes& times);

private:
    std::string_view rest_;
};

} // namespace cpuslack
