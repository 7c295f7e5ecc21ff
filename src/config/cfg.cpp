#include "config/cfg.hpp"

#include "common/render.hpp"

#include <algorithm>
#include <ranges>

namespace cpuslack {

Result<void> validate_cfg(const Cfg& cfg) {
    if (cfg.measure_interval_s == 0) {
        return std::unexpected(Error("Configuration item measure_interval_s needs to be heigher than 0"));
    }
    if (cfg.certainty_time_s <= 0) {
        return std::unexpected(Error("Configuration item certainty_time_s needs to be higher than 0"));
    }
    if (cfg.profile_weeks > max_profile_weeks) {
        return std::unexpected(Error(
            fmt::format("Configuration item profile_weeks needs to be between 0 and {}", max_profile_weeks)));
    }
    return {};
}

std::uint64_t heavy_operation_interval(std::uint64_t measure_interval_s) {
    return std::max<std::uint64_t>(2, 180 / measure_interval_s);
}

} // namespace cpuslack

fmt::format_context::iterator fmt::formatter<cpuslack::Cfg>::format(const cpuslack::Cfg& cfg,
                                                                     fmt::format_context& ctx) const {
    const auto quoted_pauses = cfg.mon_pauses | std::views::transform([](const std::string& pause) {
                                   return cpuslack::Quoted{pause};
                               });
    return fmt::format_to(
        ctx.out(),
        "Cfg {{ boot_time_sleep_s: {}, certainty_time_s: {}, journal_log_level: {}, "
        "margin_low_total_usage_pct: {}, measure_interval_s: {}, minimum_cpu_count: {}, "
        "mon_pauses: [{}], randomize_interval: {}, threshold_low_usage_pct: {}, workdir: {} }}",
        cfg.boot_time_sleep_s, cfg.certainty_time_s, cpuslack::Quoted{cfg.journal_log_level},
        cfg.margin_low_total_usage_pct, cfg.measure_interval_s, cfg.minimum_cpu_count,
        fmt::join(quoted_pauses.begin(), quoted_pauses.end(), ", "), cfg.randomize_interval,
        cfg.threshold_low_usage_pct, cpuslack::Quoted{cfg.workdir});
}
