/*
 * Runs write_all and read_all against scripted system calls, so that interruptions, short
 * transfers and errors come exactly where a case wants them. Each case fills the shared script and
 * device, passes in a fake call, and then compares the bytes moved, the error and whether the
 * script was used up. The fakes take one step off the script per call, so a case must set these
 * globals afresh before it starts.
 */
#include "common/file_io.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <string>

namespace cpuslack {
namespace {

// What the next system call does: move at most `bytes`, or fail with `error`.
struct Step {
    std::size_t bytes = 0;
    int error = 0;
};
constexpr Step interrupted{0, EINTR};

// The scripted system calls; a call beyond the script fails the test.
std::deque<Step> script;
std::string device; // what the fake write received, or what the fake read hands out
int calls = 0;

Step next_step() {
    ++calls;
    if (script.empty()) {
        ADD_FAILURE() << "a system call beyond the script";
        // EBADF rather than EINTR: an interruption would be retried, and the loop under test might
        // never end.
        return {0, EBADF};
    }
    const Step step = script.front();
    script.pop_front();
    return step;
}

ssize_t fake_write(int /*fd*/, const void* buffer, std::size_t size) {
    const Step step = next_step();
    if (step.error != 0) {
        errno = step.error;
        return -1;
    }
    const std::size_t taken = std::min(step.bytes, size);
    device.append(static_cast<const char*>(buffer), taken);
    return static_cast<ssize_t>(taken);
}

ssize_t fake_read(int /*fd*/, void* buffer, std::size_t size) {
    const Step step = next_step();
    if (step.error != 0) {
        errno = step.error;
        return -1;
    }
    // Once the device is empty this gives 0 whatever the step allows, which is how read reports
    // the end. So the last step of a successful case may ask for more bytes.
    const std::size_t given = std::min({step.bytes, size, device.size()});
    std::memcpy(buffer, device.data(), given);
    device.erase(0, given);
    return static_cast<ssize_t>(given);
}

struct Transfer {
    const char* name;
    std::deque<Step> script;
    std::string moved; // the bytes that arrive
    int error;         // 0 for success
};

TEST(WriteAll, ResumesAfterInterruptionsAndShortWritesAndStopsOnFailure) {
    const std::string data = "0123456789";
    // The steps of a full transfer add up to the ten bytes of data, as 3 + 1 + 6 do around an
    // interruption. A write that takes nothing sets no errno, and ENOSPC is expected for it.
    const Transfer cases[] = {
        {"one write", {{10, 0}}, data, 0},
        {"interrupted, then whole", {interrupted, interrupted, {10, 0}}, data, 0},
        {"short writes", {{3, 0}, interrupted, {1, 0}, {6, 0}}, data, 0},
        {"a byte at a time", std::deque<Step>(10, Step{1, 0}), data, 0},
        {"nothing taken: full device, no retry", {{4, 0}, {0, 0}}, "0123", ENOSPC},
        {"an error after a short write", {{4, 0}, {0, EIO}}, "0123", EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script = c.script;
        device.clear();
        const auto written = write_all(3, data, &fake_write);
        EXPECT_EQ(device, c.moved);
        EXPECT_EQ(written ? 0 : written.error(), c.error);
        EXPECT_TRUE(script.empty()) << "stopped early";
    }
    script.clear();
    // Empty data must succeed without a single system call.
    calls = 0;
    EXPECT_TRUE(write_all(3, "", &fake_write));
    EXPECT_EQ(calls, 0);
}

TEST(ReadAll, AppendsEverythingUpToTheEndAndStopsOnFailure) {
    const std::string data = "0123456789";
    const Transfer cases[] = {
        {"one read, then the end", {{10, 0}, {10, 0}}, "prefix:" + data, 0},
        {"interrupted between pieces", {interrupted, {3, 0}, interrupted, {7, 0}, {1, 0}}, "prefix:" + data, 0},
        {"an error after a piece", {{4, 0}, {0, EIO}}, "prefix:0123", EIO},
        {"the end at once", {{0, 0}}, "prefix:", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script = c.script;
        device = data;
        // Text already in the output must survive, and after an error the pieces read so far stay
        // behind it.
        std::string out = "prefix:";
        const auto read = read_all(3, out, &fake_read);
        EXPECT_EQ(out, c.moved);
        EXPECT_EQ(read ? 0 : read.error(), c.error);
        EXPECT_TRUE(script.empty()) << "stopped early";
    }
}

} // namespace
} // namespace cpuslack
