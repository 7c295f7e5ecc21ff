#pragma once

// What cpuslack-report shows, read once the way recommend mode reads it: the
// configuration, the state file (never written) and the CPU count of /proc/stat.
// Every figure is worked out here, durations in seconds, so that the text, the
// JSON and the metrics only format them and cannot disagree.

#include "common/error.hpp"
#include "config/cfg.hpp"
#include "monitor/cpu_list.hpp"
#include "report/profile_facts.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cpuslack::report {

enum class Recording { no_workdir, no_state_file, empty_state_file, recorded };

// When the report is made; read by the caller so that tests can fix it.
struct Moment {
    std::int64_t now_s = 0;
    // Whether the local time lies in a configured pause, when the daemon saves nothing.
    bool monitoring_paused = false;
    // Whole seconds since the machine booted.
    std::uint64_t uptime_s = 0;
    // When the latest pause that is over ended, if one did in the last week.
    std::optional<std::int64_t> last_pause_end_s = std::nullopt;
    // The local hour of the week, Monday 00:00-01:00 being 0.
    std::size_t hour_of_week = 0;
};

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

// A row of the report's level table: adjacent levels, at most max_streak_rows
// rows whatever the number of CPUs, never mixing the levels that qualify with
// those above them. Level k is how long at least k CPUs have been low at once.
struct StreakRow {
    std::uint64_t first_level = 0;
    std::uint64_t last_level = 0;
    std::uint64_t longest_s = 0;
    std::uint64_t shortest_s = 0;
    // Whether the streaks differ, which their seconds do not show once they saturate.
    bool streaks_differ = false;
    // The shortest qualifying means every level of the row does.
    bool shortest_qualifies = false;
    bool longest_qualifies = false;
    // 0 once the longest qualifies.
    std::uint64_t longest_to_go_s = 0;
    // The longest streak against the certainty time, 1 once it qualifies.
    double longest_progress = 0;

    bool operator==(const StreakRow&) const = default;
};

// As many rows as a person reads at a glance, whatever the number of CPUs.
inline constexpr std::size_t max_streak_rows = 12;

// The level one above what qualifies now (before the minimum count applies).
struct NextCpu {
    std::uint64_t level = 0;
    // 0 beyond the recorded levels.
    std::uint64_t streak_s = 0;
    std::uint64_t to_go_s = 0;
    // Only a level the state file holds, in counters still valid, has a streak worth telling a person.
    bool shown = false;

    bool operator==(const NextCpu&) const = default;
};

struct Facts {
    // The configuration.
    std::uint64_t measure_interval_s = 0;
    std::uint64_t threshold_low_usage_pct = 0;
    std::int64_t certainty_time_s = 0;
    // certainty_time_s in measure intervals, rounded down as the recommendation counts it.
    std::int64_t certainty_ticks = 0;
    std::uint64_t minimum_cpu_count = 0;
    std::uint64_t boot_time_sleep_s = 0;
    // How often the daemon saves: expected_save_interval_s, its real cadence.
    std::uint64_t save_interval_s = 0;

    // The answer and why.
    std::uint64_t n_cpus = 0;
    // What cpuslack -r prints.
    std::uint64_t removable_cpus = 0;
    // Before the minimum count applies.
    std::uint64_t qualified_cpus = 0;
    std::uint64_t remaining_cpus = 0;
    bool held_back_by_minimum = false;
    // No level qualifies, but the very-low-total count does and gives 1.
    bool answer_from_low_total_usage = false;
    // The streak of level qualified_cpus; 0 when none qualifies.
    std::uint64_t qualified_streak_s = 0;
    NextCpu next_cpu;
    std::uint64_t low_total_usage_s = 0;
    // Until the very-low-total count would give 1; 0 once it does.
    std::uint64_t low_total_usage_to_go_s = 0;
    // Empty when nothing is recorded or no level is.
    std::vector<StreakRow> streak_rows;

    // The state file.
    std::string state_file_path;
    Recording recording = Recording::no_workdir;
    // The state file's modification time in seconds since the epoch; none without a file.
    std::optional<std::int64_t> state_saved_s;
    // Below 0 for a save time ahead of the clock; none without a file.
    std::optional<std::int64_t> state_age_s;
    SaveTime save_time = SaveTime::none;
    // The save time says the daemon does not save: too old, or in the future.
    bool state_stale = false;
    // From when the daemon owes its next save: the latest of its last save, the
    // end of its boot-time wait and the end of the last pause; later than now
    // in the wait, none in a pause.
    std::optional<std::int64_t> save_owed_since_s;
    // How long the next save has been owed, once more than three save
    // intervals: the daemon does not save. None in a pause.
    std::optional<std::uint64_t> save_overdue_s;
    // How far the last save lies after now, once more than a save interval:
    // the clock was set back since. None in a pause.
    std::optional<std::uint64_t> save_ahead_s;
    // The stored counters were dropped in memory because the measure interval changed.
    bool counters_reset = false;
    // Levels in the state file before any reset; may differ from n_cpus.
    std::uint64_t recorded_levels = 0;

    // The machine and its clock.
    bool monitoring_paused = false;
    std::uint64_t uptime_s = 0;
    // When the machine booted, in seconds since the epoch.
    std::int64_t boot_timestamp_s = 0;
    std::optional<std::int64_t> last_pause_end_s;
    // 0 when no pause ended in the last week.
    std::uint64_t since_last_pause_end_s = 0;

    // The week-by-hour profile; none when profile_weeks is 0.
    std::optional<ProfileFacts> profile;

    bool operator==(const Facts&) const = default;
};

// Reads the state for `cfg` as recommend mode does; errors are recommend mode's.
Result<Facts> gather_facts(const Cfg& cfg, CpuList& cpus, Moment moment);

} // namespace cpuslack::report
