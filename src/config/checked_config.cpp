#include "config/checked_config.hpp"

#include "logging/level.hpp"

#include <utility>

namespace cpuslack {

Result<CheckedConfig> read_checked_config(const std::string& cfgfile, std::string_view console_level_text,
                                          LevelsChecked levels_checked) {
    auto cfg = read_cfg(cfgfile);
    if (!cfg) return std::unexpected(std::move(cfg.error()));
    if (auto valid = validate_cfg(*cfg); !valid) return std::unexpected(std::move(valid.error()));
    if (auto levels = logging::check_log_levels(console_level_text, cfg->journal_log_level); !levels) {
        return std::unexpected(std::move(levels.error()));
    }
    if (levels_checked != nullptr) {
        if (auto done = levels_checked(*cfg, console_level_text); !done) {
            return std::unexpected(std::move(done.error()));
        }
    }
    auto dayperiods = interpret_mon_pause_strings(cfg->mon_pauses);
    if (!dayperiods) return std::unexpected(std::move(dayperiods.error()));
    return CheckedConfig{std::move(*cfg), build_pause_table(*dayperiods)};
}

} // namespace cpuslack
