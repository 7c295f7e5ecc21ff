#include "monitor/cpu_refresh.hpp"

#include "common/render.hpp"
#include "logging/log.hpp"

namespace cpuslack {

void cpu_refresh(CpuList& cpus, std::uint64_t heavy_operation_interval, std::uint64_t n_ticks,
                 Sleeper sleep) {
    LOG_TRACE("cpu_refresh: heavy_operation_interval={}, n_ticks={}", heavy_operation_interval, n_ticks);
    const std::uint64_t remainder = n_ticks % heavy_operation_interval;
    if (remainder == heavy_operation_interval / 2) {
        LOG_TRACE("cpu_refresh: Performing heavy CPU refresh because {} % {} == {}", n_ticks,
                  heavy_operation_interval, remainder);
        cpus.rebuild();
    }
    LOG_TRACE("cpu_refresh: Sleeping {} before performing light CPU refresh", DurationText{light_refresh_delay});
    sleep(light_refresh_delay);
    // The light CPU refresh. A rebuild that found no readable file left the list
    // empty; building it now keeps such a tick from seeing zero CPUs.
    cpus.build_if_empty();
    cpus.sample_if_due();
}

} // namespace cpuslack
