// The configuration as both executables accept it: every check in start-up's
// order, and the caller's step between the level checks and the pause strings.

#include "config/checked_config.hpp"

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace cpuslack {
namespace {

// Sets or unsets CPUSLACK_LOG for one scope.
class ScopedConsoleLevel {
public:
    explicit ScopedConsoleLevel(const std::optional<std::string>& value) {
        if (const char* current = std::getenv("CPUSLACK_LOG")) previous_ = current;
        if (value) {
            setenv("CPUSLACK_LOG", value->c_str(), 1);
        } else {
            unsetenv("CPUSLACK_LOG");
        }
    }
    ~ScopedConsoleLevel() {
        if (previous_) {
            setenv("CPUSLACK_LOG", previous_->c_str(), 1);
        } else {
            unsetenv("CPUSLACK_LOG");
        }
    }
    ScopedConsoleLevel(const ScopedConsoleLevel&) = delete;
    ScopedConsoleLevel& operator=(const ScopedConsoleLevel&) = delete;

private:
    std::optional<std::string> previous_;
};

int levels_checked_calls = 0;
Result<void> count_levels_checked(const Cfg& /*cfg*/, std::string_view /*console_level_text*/) {
    ++levels_checked_calls;
    return {};
}

TEST(CheckedConfig, EveryStartUpCheckInItsOrder) {
    const test::TempDir dir;
    struct Case {
        const char* name;
        std::string yaml;
        std::optional<std::string> cpuslack_log;
        std::vector<std::string> chain; // empty: accepted
        int levels_checked;
    };
    const Case cases[] = {
        {"accepted", "mon_pauses: [Mon 08:00-17:00]\n", std::nullopt, {}, 1},
        {"valid CPUSLACK_LOG", "", "TRACE", {}, 1},
        {"CPUSLACK_LOG not UTF-8 is ignored", "", "\xff", {}, 1},
        {"interval before everything else", "measure_interval_s: 0\njournal_log_level: verbose\nmon_pauses: [x]\n",
         "x", {"Configuration item measure_interval_s needs to be heigher than 0"}, 0},
        {"console level before the journal's", "journal_log_level: verbose\n", "cpuslack=debug",
         {"Unknown console log level: cpuslack=debug"}, 0},
        {"journal level before the pauses", "journal_log_level: verbose\nmon_pauses: [x]\n", std::nullopt,
         {"Unknown journald log level"}, 0},
        {"pauses after the caller's step", "mon_pauses: [Mon 10:00-9:00]\n", std::nullopt,
         {"In dayperiod 'Mon 10:00-9:00', begin-time is not earlier than end-time"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedConsoleLevel level(c.cpuslack_log);
        levels_checked_calls = 0;
        const auto checked = read_checked_config(dir.write("cpuslack.yaml", c.yaml), "warn", &count_levels_checked);
        EXPECT_EQ(levels_checked_calls, c.levels_checked);
        if (c.chain.empty()) {
            ASSERT_TRUE(checked) << checked.error().message();
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().chain(), c.chain);
        }
    }

    // The pause table is built; the console level given is checked as CPUSLACK_LOG would be.
    const ScopedConsoleLevel unset(std::nullopt);
    const auto cfgfile = dir.write("cpuslack.yaml", "mon_pauses: [Mon 08:00-17:00]\n");
    const auto checked = read_checked_config(cfgfile, "warn");
    ASSERT_TRUE(checked);
    EXPECT_TRUE(is_in_pause_time(checked->pause_table, DayOfWeek::Mon, MPTime{480}));
    const auto rejected = read_checked_config(cfgfile, "loud");
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error().message(), "Unknown console log level: loud");
}

} // namespace
} // namespace cpuslack
