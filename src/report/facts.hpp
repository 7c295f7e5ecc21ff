#pragma once

// What cpuslack-report shows, read once the way recommend mode reads it: the
// configuration, the state file (never written) and the CPU count of /proc/stat.

#include "common/error.hpp"
#include "config/cfg.hpp"
#include "monitor/cpu_list.hpp"
#include "recommend/recommend.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cpuslack::report {

enum class Recording { no_workdir, no_state_file, empty_state_file, recorded };

// Adjacent levels whose streaks are equal; level k counts the ticks with at least k CPUs low.
struct LevelGroup {
    std::uint64_t first_level = 0;
    std::uint64_t last_level = 0;
    std::uint64_t streak_ticks = 0;

    bool operator==(const LevelGroup&) const = default;
};

// When the report is made; read by the caller so that tests can fix it.
struct Moment {
    std::int64_t now_s = 0;
    // Whether the local time lies in a configured pause, when the daemon saves nothing.
    bool monitoring_paused = false;
    // Whole seconds since the machine booted.
    std::uint64_t uptime_s = 0;
    // When the latest pause that is over ended, if one did in the last week.
    std::optional<std::int64_t> last_pause_end_s = std::nullopt;
};

// Rows of the report's level table: groups of levels, at most `max_rows` of
// them, never mixing the levels that qualify with those above them.
struct StreakRow {
    std::uint64_t first_level = 0;
    std::uint64_t last_level = 0;
    std::uint64_t longest_ticks = 0;
    std::uint64_t shortest_ticks = 0;

    bool operator==(const StreakRow&) const = default;
};

// As many rows as a person reads at a glance, whatever the number of CPUs.
inline constexpr std::size_t max_streak_rows = 12;

// What the state file's save time says of a daemon that runs and saves as configured.
enum class SaveTime {
    none,                 // no state file
    recent,               // within twice the save interval
    paused,               // older, but a pause is on
    waiting_after_boot,   // from before the boot, and the daemon may still wait or be before its first save
    resuming_after_pause, // from before a pause that ended too recently for a save
    too_old,              // the daemon does not save
    in_future,            // ahead of the clock by more than one save interval
};

struct Facts {
    std::uint64_t measure_interval_s = 0;
    std::uint64_t threshold_low_usage_pct = 0;
    std::int64_t certainty_time_s = 0;
    std::uint64_t minimum_cpu_count = 0;
    std::uint64_t boot_time_sleep_s = 0;
    // How often the daemon saves: measure_interval_s times heavy_operation_interval.
    std::uint64_t save_interval_s = 0;
    Moment moment;

    std::string state_file_path;
    Recording recording = Recording::no_workdir;
    // The state file's modification time in seconds since the epoch; none without a file.
    std::optional<std::int64_t> state_saved_s;
    // The stored counters were dropped in memory because the measure interval changed.
    bool counters_reset = false;
    // Levels in the state file before any reset; may differ from n_cpus.
    std::uint64_t recorded_levels = 0;

    std::uint64_t n_cpus = 0;
    // The counters as the recommendation sees them.
    std::vector<LevelGroup> levels;
    std::uint64_t total_lowusage_ticks = 0;
    RecommendationFigures recommendation;
};

// Reads the state for `cfg` as recommend mode does; errors are recommend mode's.
Result<Facts> gather_facts(const Cfg& cfg, CpuList& cpus, Moment moment);

// Levels as groups of equal adjacent streaks.
std::vector<LevelGroup> group_levels(const std::vector<std::uint64_t>& lowusage_counts);

std::vector<StreakRow> streak_rows(const Facts& facts, std::size_t max_rows = max_streak_rows);

// Ticks as seconds, saturating: a hostile state may hold counts near 2^64.
std::uint64_t ticks_to_s(const Facts& facts, std::uint64_t ticks);

// The streak of level k, 0 beyond the recorded levels.
std::uint64_t streak_ticks_of_level(const Facts& facts, std::uint64_t level);

// The streak of the level one above what qualifies now (before the minimum count applies).
std::uint64_t next_cpu_streak_ticks(const Facts& facts);

// Whether a level's streak is long enough.
bool qualifies(const Facts& facts, std::uint64_t streak_ticks);

// Whether the answer rests on the very-low-total count alone: no level qualifies, but it does.
bool answer_from_low_total(const Facts& facts);

// Seconds since the last save, when there is a file; below 0 for a save time ahead of the clock.
std::optional<std::int64_t> state_age_s(const Facts& facts);

// When the machine booted, in seconds since the epoch.
std::int64_t boot_timestamp_s(const Facts& facts);

// The save time against the save interval: a running daemon saves within one
// of its first tick, which comes one measure interval after its start, after
// its wait after a boot, or after a pause (checked once a minute). Twice the
// save interval from the latest of these and of the last save allows for the
// 0.4 s of each tick's sampling and a start a little after the boot.
SaveTime judge_save_time(const Facts& facts);

// The save time says the daemon does not save: too old, or in the future.
bool state_is_stale(const Facts& facts);

} // namespace cpuslack::report
