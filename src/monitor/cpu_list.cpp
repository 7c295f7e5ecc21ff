/*
 * Turns successive readings of /proc/stat into a usage percentage per CPU. A build stores one
 * sample per line; each later re-read compares the new sample with the stored one and then
 * replaces it. samples_ and usages_ run in parallel, so they are cleared and extended together.
 */
#include "monitor/cpu_list.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace cpuslack {

using namespace std::chrono_literals;

namespace {

constexpr auto min_reread_interval = 200ms;

} // namespace

CpuList::CpuList(std::string proc_stat_path, MonotonicClock now)
    : proc_stat_path_(std::move(proc_stat_path)), now_(now), buffer_(4096) {}

void CpuList::build_if_empty() {
    if (usages_.empty()) build();
}

void CpuList::rebuild() {
    samples_.clear();
    usages_.clear();
    // Without this reset, a sample taken within 200 ms of the last re-read would be skipped and
    // leave the new entries at 0.
    last_reread_.reset();
    // A fresh descriptor follows the file if it has been replaced.
    fd_.reset();
    build();
}

void CpuList::sample_if_due() {
    const auto now = now_();
    if (last_reread_ && now - *last_reread_ < min_reread_interval) return;
    if (!read_proc_stat()) return;
    CpuLines lines({buffer_.data(), buffer_used_});
    CpuTimes times;
    // Stops at the shorter of list and file: with 8 entries and 6 lines, the last 2 keep their old
    // sample and usage; with 10 lines, the extra 2 wait for a rebuild.
    for (std::size_t i = 0; i < samples_.size() && lines.next(times); ++i) {
        const CpuSample sample = to_sample(times);
        usages_[i] = usage_percent(samples_[i], sample);
        samples_[i] = sample;
    }
    last_reread_ = now;
}

bool CpuList::read_proc_stat() {
    buffer_used_ = 0;
    if (!fd_.is_open()) {
        fd_ = FileDescriptor(open(proc_stat_path_.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd_.is_open()) return false;
    }
    // The kernel renders /proc/stat afresh for every read from offset 0, so a
    // read that leaves room in the buffer has the whole file.
    for (;;) {
        const ssize_t got = pread(fd_.get(), buffer_.data(), buffer_.size(), 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            fd_.reset();
            return false;
        }
        if (static_cast<std::size_t>(got) < buffer_.size()) {
            buffer_used_ = static_cast<std::size_t>(got);
            return true;
        }
        // A read that exactly fills the buffer can't be told from a truncated one, so 4096 bytes
        // read into 4096 lead to a new read into 8192.
        buffer_.resize(buffer_.size() * 2);
    }
}

void CpuList::build() {
    if (!read_proc_stat()) return;
    CpuLines lines({buffer_.data(), buffer_used_});
    CpuTimes times;
    while (lines.next(times)) {
        samples_.push_back(to_sample(times));
        usages_.push_back(0.0f);
    }
}

} // namespace cpuslack
