/*
 * Runs monitor mode as an endless sequence of ticks after one plain interval sleep. A tick waits
 * out any pause, samples the CPUs, passes their usages to the accounting, and hands the outcome to
 * the profile, if one is kept, and to the saver. The tick count ties the steps together: it tells
 * the refresh when to rebuild the CPU list, and it grows after a pause and at the end of a tick. A
 * failed state save ends the loop with its error.
 */
#include "monitor/monitor_loop.hpp"

#include "common/convert.hpp"
#include "common/fault.hpp"
#include "common/render.hpp"
#include "logging/log.hpp"
#include "monitor/cpu_refresh.hpp"

#include <cmath>
#include <limits>

namespace cpuslack {

namespace {

constexpr std::chrono::nanoseconds pause_sleep = std::chrono::seconds(60);

} // namespace

std::time_t wall_clock_now() { return std::time(nullptr); }

std::chrono::nanoseconds random_sleep_duration(float u, float measure_interval_s) {
    // With an interval of 10, u = 0.25 gives 5 s and u = 0.75 gives 15 s, so an evenly spread u
    // averages the interval itself.
    const float seconds = (u * 2.0f) * measure_interval_s;
    // A float's 24-bit mantissa times 10^9 (2^9 × 1953125) fits a double's 53
    // bits, so the product is exact and nearbyint rounds it once, ties to even.
    const double nanoseconds = std::nearbyint(static_cast<double>(seconds) * 1e9);
    // Written as a negation so that NaN takes this branch too; the cast below would be undefined
    // for NaN and for values from 2^63 up.
    if (!(nanoseconds < 0x1p63)) return std::chrono::nanoseconds::max();
    return std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds));
}

std::uint64_t expected_save_interval_s(std::uint64_t measure_interval_s) {
    const std::uint64_t ticks = heavy_operation_interval(measure_interval_s);
    // At most 180 ticks: their delays add up to well under a 64-bit count of nanoseconds.
    const auto delays =
        std::chrono::round<std::chrono::seconds>(static_cast<std::int64_t>(ticks) * light_refresh_delay);
    // The delays were rounded as a sum: 180 of them make 72.00000108 s and count as 72, whereas
    // rounding each one first would give 0.
    std::uint64_t seconds = 0;
    if (__builtin_mul_overflow(ticks, measure_interval_s, &seconds) ||
        __builtin_add_overflow(seconds, static_cast<std::uint64_t>(delays.count()), &seconds)) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return seconds;
}

// `loaded` is taken by value to be moved from.
// cppcheck-suppress passedByValue
MonitorLoop::MonitorLoop(const Cfg& cfg, const MonPauseTable& pauses, CpuList& cpus, ReconciledState loaded,
                         Random& random, const MonitorSeams& seams, std::optional<ProfileRecording> profile)
    : cfg_(cfg),
      pauses_(pauses),
      cpus_(cpus),
      random_(random),
      seams_(seams),
      accounting_(cfg, std::move(loaded.usage_state), loaded.prev_n_cpus),
      heavy_operation_interval_(heavy_operation_interval(cfg.measure_interval_s)),
      ticks_per_minute_(60.0 / static_cast<double>(cfg.measure_interval_s)),
      measure_interval_f32_(static_cast<float>(cfg.measure_interval_s)),
      saver_(cfg.workdir, heavy_operation_interval_, random),
      profile_(std::move(profile)) {}

Error MonitorLoop::run() {
    first_sleep();
    for (;;) {
        if (auto ticked = tick(); !ticked) {
            // The error lives inside the result, so no copy elision applies: moving avoids the copy.
            // cppcheck-suppress returnStdMoveLocal
            return std::move(ticked.error());
        }
    }
}

void MonitorLoop::first_sleep() { seams_.sleep(seconds_capped(cfg_.measure_interval_s)); }

Result<void> MonitorLoop::tick() {
    wait_out_pause();
    cpu_refresh(cpus_, heavy_operation_interval_, usage_state().n_ticks, seams_.sleep);
    const bool cpu_count_changed = accounting_.account(cpus_.usages());
    // Comes after account(), which sets the low-usage count that is recorded here.
    if (profile_) {
        profile_->record(seams_.wall_clock(), {.n_cpus = cpus_.count(), .low_usage_cpus = accounting_.low_usage_cpus()});
    }
    // Asked with the same arguments as save_state(), so that the profile follows the schedule of
    // the state.
    const bool save_due = saver_.is_due(usage_state(), cpu_count_changed);
    if (auto saved = saver_.save_state(usage_state(), cpu_count_changed); !saved) {
        return saved;
    }
    // Reached only when save_state() reported no failure, so a tick whose state save failed does
    // not write the profile.
    if (profile_ && save_due) profile_->save();
    interval_sleep();
    // Comes last, so that the refresh and the save of one tick work from the same n_ticks.
    accounting_.add_ticks(1);
    return {};
}

void MonitorLoop::wait_out_pause() {
    std::int32_t pause_minutes = 0;
    // The pause is tested again after each 60 s sleep, so its end may be noticed up to a minute
    // late.
    while (seams_.in_pause(pauses_)) {
        LOG_TRACE("Sleeping due to being in pause time");
        seams_.sleep(pause_sleep);
        // Tested before the increment, because overflow of a signed integer is undefined.
        if (pause_minutes == std::numeric_limits<std::int32_t>::max()) {
            internal_fault_overflow("pause_minutes");
        }
        ++pause_minutes;
    }
    if (pause_minutes > 0) {
        // Ticks the pause would have held, so that n_ticks keeps counting time.
        const std::uint64_t increment = truncate_to_u64(std::floor(pause_minutes * ticks_per_minute_));
        // At a 20 s interval ticks_per_minute_ is 3, so 5 minutes add 15. At 90 s it is about
        // 0.667, and 5 minutes give 3.33, floored to 3. Flooring once for the whole pause loses
        // less than one tick.
        accounting_.add_ticks(increment);
        LOG_TRACE("Updated n_ticks with increment {} after a pause period (ticks_per_minute={}", increment,
                  Shortest{ticks_per_minute_});
    }
}

void MonitorLoop::interval_sleep() {
    if (cfg_.randomize_interval) {
        const auto duration = random_sleep_duration(random_.next_unit_float(), measure_interval_f32_);
        LOG_TRACE("Random sleep duration: {}", DurationText{duration});
        seams_.sleep(duration);
    } else {
        LOG_TRACE("Non-random sleep");
        seams_.sleep(seconds_capped(cfg_.measure_interval_s));
    }
}

} // namespace cpuslack
