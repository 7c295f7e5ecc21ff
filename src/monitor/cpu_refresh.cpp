#include "monitor/cpu_refresh.hpp"

#include "common/render.hpp"
#include "logging/log.hpp"

namespace cpuslack {

void cpu_refresh(SystemInfo& system, std::uint64_t heavy_operation_interval, std::uint64_t n_ticks,
                 Sleeper sleep) {
    LOG_TRACE("cpu_refresh: heavy_operation_interval={}, n_ticks={}", heavy_operation_interval, n_ticks);
    const std::uint64_t remainder = n_ticks % heavy_operation_interval;
    if (remainder == heavy_operation_interval / 2) {
        LOG_TRACE("cpu_refresh: Performing heavy CPU refresh because {} % {} == {}", n_ticks,
                  heavy_operation_interval, remainder);
        system.rebuild();
    }
    LOG_TRACE("cpu_refresh: Sleeping {} before performing light CPU refresh", DurationText{light_refresh_delay});
    sleep(light_refresh_delay);
    // A usage refresh, which also builds a list that a rebuild left empty for
    // want of a readable file, so that such a tick does not see zero CPUs.
    system.full_refresh();
}

} // namespace cpuslack
