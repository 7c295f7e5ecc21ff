#pragma once

#include <sys/stat.h>

namespace cpuslack::test {

// Sets the process's umask while it lives; the previous one comes back even
// when an assertion ends the test early.
class UmaskGuard {
public:
    explicit UmaskGuard(mode_t mask) : previous_(umask(mask)) {}
    ~UmaskGuard() { umask(previous_); }
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

private:
    mode_t previous_;
};

} // namespace cpuslack::test
