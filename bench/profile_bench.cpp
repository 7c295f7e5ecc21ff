// What the week-by-hour profile adds: one tick's recording (every tick) and
// the profile file's encoding (every save), against a tick's accounting in
// state_bench.cpp.

#include "monitor/profile_recording.hpp"
#include "profile/profile_json.hpp"

#include <benchmark/benchmark.h>

#include <ctime>

namespace cpuslack::bench {
namespace {

// A tick every 5 s from a Monday on, crossing hours and, every 120960 ticks, weeks.
void BM_ProfileRecordTick(benchmark::State& state) {
    const auto ncpus = static_cast<std::uint64_t>(state.range(0));
    Random random(1);
    WeekProfile loaded{.n_cpus = ncpus, .measure_interval_s = 5, .weeks = {}};
    loaded.weeks.reserve(6);
    ProfileRecording recording(std::move(loaded), 5, "/nonexistent", random);
    std::time_t now = 1'797'206'400;
    std::uint64_t low = 0;
    for (auto _ : state) {
        recording.record(now, {.n_cpus = ncpus, .low_usage_cpus = low});
        now += 5;
        low = (low + 7) % (ncpus + 1);
    }
    benchmark::DoNotOptimize(recording.profile().weeks.size());
}

// Five (packaged) and 52 weeks, every hour measured.
void BM_EncodeProfile(benchmark::State& state) {
    WeekProfile profile{.n_cpus = 64, .measure_interval_s = 5, .weeks = {}};
    for (std::int64_t week = 0; week < state.range(0); ++week) {
        ProfileWeek full{.start_day = 20801 + 7 * week, .hours = {}};
        for (std::size_t hour = 0; hour < hours_per_week; ++hour) {
            full.hours[hour] = {static_cast<std::uint32_t>(hour % 65), 720};
        }
        profile.weeks.push_back(full);
    }
    fmt::memory_buffer out;
    out.reserve(max_profile_json_size(profile.weeks.size()));
    for (auto _ : state) {
        out.clear();
        append_profile_json(out, profile);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

// The CPU count does not change the work: one cell a tick.
BENCHMARK(BM_ProfileRecordTick)->Arg(64);
BENCHMARK(BM_EncodeProfile)->Arg(5)->Arg(52);

} // namespace
} // namespace cpuslack::bench
