#pragma once

#include "common/file_descriptor.hpp"
#include "monitor/proc_stat.hpp"

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cpuslack {

// The CPU list: one entry per per-CPU line of /proc/stat, by position, each
// with its last sample and its usage in percent over the time between its last
// two samples. It changes length only when it is built.
class CpuList {
public:
    using MonotonicClock = std::chrono::steady_clock::time_point (*)();

    explicit CpuList(std::string proc_stat_path = "/proc/stat", MonotonicClock now = &std::chrono::steady_clock::now);

    // Builds the list when it has no entries: start-up's first read, or a
    // rebuild that found /proc/stat unreadable.
    void build_if_empty();
    // Discards the list and the time of the last re-read, then opens the file
    // again and builds the list anew: one sample per entry, every usage 0.
    void rebuild();
    // Re-reads /proc/stat and updates the entries in place by position; skipped
    // within 200 ms of the last re-read. An unreadable file changes nothing.
    void sample_if_due();

    // The usages in list order; their number is the CPU count.
    [[nodiscard]] std::span<const float> usages() const { return usages_; }
    [[nodiscard]] std::size_t count() const { return usages_.size(); }

private:
    // Reads the whole file into buffer_ with one pread on a descriptor kept
    // open between reads; the buffer grows when a read fills it. A failed
    // read closes the descriptor, so the next read opens the file again.
    bool read_proc_stat();
    void build();

    std::string proc_stat_path_;
    MonotonicClock now_;
    FileDescriptor fd_;
    std::vector<char> buffer_;
    std::size_t buffer_used_ = 0;
    std::vector<CpuSample> samples_;
    std::vector<float> usages_;
    std::optional<std::chrono::steady_clock::time_point> last_reread_;
};

} // namespace cpuslack
