// Monitor mode must not touch the heap once it runs: a daemon that allocates on
// every tick for months fragments and grows. Every operator new of this process
// is counted, and a long run of ticks through the real loop, file system and
// logger at the default levels must add none.

#include "logging/setup.hpp"
#include "program/load_state.hpp"
#include "monitor/monitor_loop.hpp"
#include "profile/profile_file.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>

namespace {

std::atomic<std::uint64_t> allocations{0};

void* counted_allocation(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace cpuslack {
namespace {

using test::proc_stat_with_cpus;
using test::write_file;

std::chrono::steady_clock::time_point fake_now{};
void fake_sleep(std::chrono::nanoseconds duration) { fake_now += duration; }
std::chrono::steady_clock::time_point fake_clock() { return fake_now; }
// A wall clock 50 times as fast, so that a run crosses the profile's weeks.
std::time_t fake_wall_clock() {
    return 1'800'000'000 + 50 * std::chrono::duration_cast<std::chrono::seconds>(fake_now.time_since_epoch()).count();
}

// One in seven ticks falls in a pause, so the pause wait and catch-up run too.
int pause_calls = 0;
bool sometimes_in_pause(const MonPauseTable&) { return ++pause_calls % 7 == 0; }

class AllocationBudget : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The default levels; the journal is unreachable here, so the console is the only output.
        ASSERT_TRUE(setup_logging("warn", "info", "/nonexistent/journal/socket"));
    }
};

TEST_F(AllocationBudget, TicksAllocateNothingOnceWarm) {
    const struct {
        const char* name;
        std::uint64_t measure_interval_s;
        bool randomize_interval;
        std::size_t cpus;
        std::uint64_t profile_weeks;
    } cases[] = {
        // Interval 1 saves and rebuilds the CPU list every 180 ticks; 300 does both every other tick.
        {"default interval", 5, false, 4, 0},
        {"short interval, many CPUs", 1, false, 512, 0},
        {"long interval, random sleeps", 300, true, 8, 0},
        // New weeks begin and old ones drop out while it runs.
        {"profile of one week", 5, false, 4, 1},
        {"profile of a year, many CPUs", 300, false, 512, 52},
    };
    for (const auto& c : cases) {
        pause_calls = 0;
        test::TempDir dir("/dev/shm");
        const std::string proc_stat = dir.path() + "/stat";
        Cfg cfg;
        cfg.workdir = dir.path();
        cfg.measure_interval_s = c.measure_interval_s;
        cfg.randomize_interval = c.randomize_interval;
        cfg.profile_weeks = c.profile_weeks;
        write_file(proc_stat, proc_stat_with_cpus(static_cast<int>(c.cpus)));
        CpuList cpus(proc_stat, &fake_clock);
        Random random(7);
        auto loaded = load_monitor_state(cfg, cpus, random, [](std::chrono::nanoseconds) {});
        ASSERT_TRUE(loaded) << c.name;
        std::optional<ProfileRecording> profile;
        if (c.profile_weeks > 0) {
            profile.emplace(load_profile(cfg.workdir, {loaded->n_cpus, cfg.measure_interval_s}, c.profile_weeks),
                            c.profile_weeks, cfg.workdir, random);
        }
        const MonPauseTable pauses;
        MonitorLoop loop(
            cfg, pauses, cpus, std::move(*loaded), random,
            MonitorSeams{.sleep = &fake_sleep, .in_pause = &sometimes_in_pause, .wall_clock = &fake_wall_clock},
            std::move(profile));
        loop.first_sleep();

        // Warm-up: the first save and the first rebuild size their buffers.
        for (int i = 0; i < 400; ++i) ASSERT_TRUE(loop.tick()) << c.name;
        const std::uint64_t before = allocations.load();
        for (int i = 0; i < 2000; ++i) ASSERT_TRUE(loop.tick()) << c.name;
        EXPECT_EQ(allocations.load() - before, 0u) << c.name;
        if (c.profile_weeks > 0) {
            // The run crossed more weeks than are kept, and saved them.
            EXPECT_EQ(loop.profile()->profile().weeks.size(), c.profile_weeks) << c.name;
            EXPECT_TRUE(std::filesystem::exists(dir.path() + "/profile.json")) << c.name;
        }
    }
}

} // namespace
} // namespace cpuslack
