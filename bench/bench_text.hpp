#pragma once

// The synthetic /proc/stat texts and files the benchmarks share.

#include "fake_proc_stat.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace cpuslack::bench {

// The CPU counts every size-dependent benchmark runs at.
inline constexpr std::int64_t cpu_counts[] = {2, 64, 1024, 4096};

inline std::string fake_text(unsigned ncpus, unsigned tick) {
    std::string text(fake_proc_stat_bound(ncpus), '\0');
    text.resize(fake_proc_stat(text.data(), ncpus, tick));
    return text;
}

// A file in /dev/shm holding `text`, removed when the object goes: a read of it
// costs a copy from page cache, like a read of /proc/stat less the kernel's rendering.
class ShmFile {
public:
    explicit ShmFile(const std::string& text) {
        char pattern[] = "/dev/shm/cpuslack-bench-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0) throw std::runtime_error("mkstemp in /dev/shm failed");
        path_ = pattern;
        const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fd);
        if (!written) throw std::runtime_error("writing " + path_ + " failed");
    }
    ~ShmFile() { unlink(path_.c_str()); }
    ShmFile(const ShmFile&) = delete;
    ShmFile& operator=(const ShmFile&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace cpuslack::bench
