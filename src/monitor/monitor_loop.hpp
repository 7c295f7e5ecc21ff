#pragma once

#include "common/error.hpp"
#include "common/random.hpp"
#include "common/sleep.hpp"
#include "config/cfg.hpp"
#include "config/pause.hpp"
#include "monitor/accounting.hpp"
#include "monitor/cpu_list.hpp"
#include "monitor/profile_recording.hpp"
#include "state/reconcile.hpp"
#include "state/save.hpp"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>

namespace cpuslack {

std::time_t wall_clock_now();

// Where the loop meets the clock; the real things by default, fakes in tests.
struct MonitorSeams {
    Sleeper sleep = &sleep_full;
    // Whether the present local time lies in a pause period.
    bool (*in_pause)(const MonPauseTable&) = &is_in_pause_time;
    // The wall clock, which places a tick in the profile's hour of the week.
    std::time_t (*wall_clock)() = &wall_clock_now;
};

// A random interval sleep: (u × 2) × interval seconds in single precision,
// rounded to the nearest nanosecond and capped at the largest duration.
std::chrono::nanoseconds random_sleep_duration(float u, float measure_interval_s);

// The time from one save to the next, in whole seconds (rounded): a save comes
// every heavy_operation_interval ticks, and a tick lasts its interval sleep
// (on average, when randomised) plus the light refresh's delay between its
// two reads of /proc/stat. Saturates instead of wrapping.
std::uint64_t expected_save_interval_s(std::uint64_t measure_interval_s);

// Monitor mode after start-up: the first interval sleep, then ticks for ever.
class MonitorLoop {
public:
    // `cfg`, `pauses`, `cpus` and `random` must outlive the loop. `profile`
    // is kept when the configuration asks for one.
    MonitorLoop(const Cfg& cfg, const MonPauseTable& pauses, CpuList& cpus, ReconciledState loaded,
                Random& random, const MonitorSeams& seams = {},
                std::optional<ProfileRecording> profile = std::nullopt);

    // Returns only with the fatal error that ends monitor mode.
    Error run();

    // The sleep before the first tick: measure_interval_s, never randomised.
    void first_sleep();
    // Pause wait and catch-up, sampling, accounting, saving, interval sleep, n_ticks + 1.
    Result<void> tick();

    [[nodiscard]] const LowUsageCounts& usage_state() const { return accounting_.usage_state(); }
    [[nodiscard]] const std::optional<ProfileRecording>& profile() const { return profile_; }

private:
    void wait_out_pause();
    void interval_sleep();

    const Cfg& cfg_;
    const MonPauseTable& pauses_;
    CpuList& cpus_;
    Random& random_;
    MonitorSeams seams_;
    TickAccounting accounting_;
    std::uint64_t heavy_operation_interval_;
    double ticks_per_minute_;
    float measure_interval_f32_;
    StateSaver saver_;
    std::optional<ProfileRecording> profile_;
};

} // namespace cpuslack
