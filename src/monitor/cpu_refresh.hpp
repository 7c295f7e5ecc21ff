#pragma once

#include "common/sleep.hpp"
#include "monitor/cpu_list.hpp"

#include <chrono>
#include <cstdint>

namespace cpuslack {

// 0.4 s taken as a single-precision number of seconds, to the nearest nanosecond.
inline constexpr std::chrono::nanoseconds light_refresh_delay{400'000'006};

// One tick's sampling: a rebuild of the CPU list when n_ticks leaves the
// remainder heavy_operation_interval / 2, then always a pause and a new
// sample of every CPU (building the list first if it is empty).
void cpu_refresh(CpuList& cpus, std::uint64_t heavy_operation_interval, std::uint64_t n_ticks,
                 Sleeper sleep = &sleep_full);

} // namespace cpuslack
