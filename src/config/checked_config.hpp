#pragma once

// The configuration as cpuslack accepts it at start-up. cpuslack and
// cpuslack-report both read it here, so that neither accepts what the other
// rejects.

#include "common/error.hpp"
#include "config/cfg.hpp"
#include "config/pause.hpp"

#include <string>
#include <string_view>

namespace cpuslack {

struct CheckedConfig {
    Cfg cfg;
    MonPauseTable pause_table;
};

// Runs once the log levels are known to be good and before the pause strings
// are read, whose interpretation is traced: cpuslack sets up its logging here.
using LevelsChecked = Result<void> (*)(const Cfg& cfg, std::string_view console_level_text);

// Reads `cfgfile` and makes start-up's checks in their order: the file, its
// measure_interval_s and certainty_time_s, the console level (CPUSLACK_LOG or
// `console_level_text`) and journal_log_level, then `levels_checked` when
// given, then the pause strings, which become the weekly table. The first
// failure is the error.
Result<CheckedConfig> read_checked_config(const std::string& cfgfile, std::string_view console_level_text,
                                          LevelsChecked levels_checked = nullptr);

} // namespace cpuslack
