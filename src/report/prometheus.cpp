#include "report/prometheus.hpp"

#include "common/version.hpp"
#include "report/exposition.hpp"

#include <fmt/format.h>
#include <iterator>
#include <string>
#include <string_view>

namespace cpuslack::report {

namespace {

constexpr std::string_view ok_help = "Whether the configuration and the state could be read (1) or not (0).";

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): name before help, as the line reads.
void append_head(std::string& out, std::string_view name, std::string_view help) {
    fmt::format_to(std::back_inserter(out), "# HELP {} ", name);
    append_help_text(out, help);
    fmt::format_to(std::back_inserter(out), "\n# TYPE {} gauge\n", name);
}

template <class Value>
void append_gauge(std::string& out, std::string_view name, std::string_view help, Value value) {
    append_head(out, name, help);
    fmt::format_to(std::back_inserter(out), "{} {}\n", name, value);
}

void append_build_info(std::string& out) {
    append_head(out, "cpuslack_build_info", "Version of cpuslack that wrote these metrics; always 1.");
    out += "cpuslack_build_info{version=\"";
    append_label_value(out, program_version);
    out += "\"} 1\n";
}

} // namespace

std::string render_prometheus(const Facts& facts) {
    std::string out;
    out.reserve(3072);
    append_build_info(out);
    append_gauge(out, "cpuslack_recommendation_ok", ok_help, 1);
    append_gauge(out, "cpuslack_removable_cpus", "CPUs that could be removed, as \"cpuslack -r\" answers.",
                 facts.removable_cpus);
    append_gauge(out, "cpuslack_cpus", "CPUs of this machine (per-CPU lines of /proc/stat).", facts.n_cpus);
    append_gauge(out, "cpuslack_minimum_cpus", "CPUs that must remain (minimum_cpu_count).", facts.minimum_cpu_count);
    append_gauge(out, "cpuslack_certainty_seconds",
                 "How long low usage must last before CPUs count as removable (certainty_time_s).",
                 facts.certainty_time_s);
    append_gauge(out, "cpuslack_next_cpu_streak_seconds",
                 "How long at least one CPU more than qualifies now has been low without a break.",
                 facts.next_cpu.streak_s);
    append_gauge(out, "cpuslack_low_total_usage_seconds",
                 "Time in all, in one stretch or many, in which the total usage of all CPUs was very low "
                 "(total_lowusage_count).",
                 facts.low_total_usage_s);
    if (facts.state_saved_s) {
        append_gauge(out, "cpuslack_state_saved_timestamp_seconds",
                     "When the daemon last saved its state (modification time of state.json).", *facts.state_saved_s);
    }
    append_gauge(out, "cpuslack_save_interval_seconds", "How often the daemon saves its state while it monitors.",
                 facts.save_interval_s);
    append_gauge(out, "cpuslack_monitoring_paused",
                 "Whether the local time lies in a pause (mon_pauses), in which nothing is saved.",
                 facts.monitoring_paused ? 1 : 0);
    append_gauge(out, "cpuslack_boot_time_sleep_seconds",
                 "How long the daemon waits after a boot before it measures and saves (boot_time_sleep_s).",
                 facts.boot_time_sleep_s);
    append_gauge(out, "cpuslack_boot_timestamp_seconds", "When the machine booted (the clock minus /proc/uptime).",
                 facts.boot_timestamp_s);
    append_gauge(out, "cpuslack_last_pause_end_timestamp_seconds",
                 "When the latest pause (mon_pauses) that is over ended; 0 when none ended in the last week.",
                 facts.last_pause_end_s.value_or(0));
    append_gauge(out, "cpuslack_counters_reset",
                 "Whether the state's counters were recorded under another measure_interval_s and count as 0 until "
                 "the daemon restarts.",
                 facts.counters_reset ? 1 : 0);
    if (const auto& profile = facts.profile) {
        if (const auto free = profile->free_cpus[profile->current_hour]) {
            append_gauge(out, "cpuslack_profile_free_cpus",
                         "CPUs that were free in this hour of the week (local time) in every recorded week.", *free);
        }
        append_gauge(out, "cpuslack_profile_weeks_recorded",
                     "Weeks of the week-by-hour profile (profile_weeks) with at least one measured tick.",
                     profile->weeks_recorded);
    }
    // Never, in a pause: whatever time a rule compares it with, nothing is owed yet.
    append_gauge(out, "cpuslack_save_owed_since_timestamp_seconds",
                 "From when the daemon owes its next save: the latest of its last save, the end of its boot-time wait "
                 "and the end of the last pause; +Inf in a pause, when it owes none.",
                 facts.save_owed_since_s ? fmt::to_string(*facts.save_owed_since_s) : "+Inf");
    // Only while they hold: what the fleet rules select is then the few hosts in trouble.
    if (facts.save_overdue_s) {
        append_gauge(out, "cpuslack_save_overdue_seconds",
                     "How long the daemon has owed its next save, once more than three save intervals: it does not "
                     "save. Absent otherwise.",
                     *facts.save_overdue_s);
    }
    if (facts.save_ahead_s) {
        append_gauge(out, "cpuslack_save_ahead_seconds",
                     "How far the last save lies after this report's time, once more than a save interval: the clock "
                     "was set back since. Absent otherwise.",
                     *facts.save_ahead_s);
    }
    return out;
}

std::string render_prometheus_failure() {
    std::string out;
    append_build_info(out);
    append_gauge(out, "cpuslack_recommendation_ok", ok_help, 0);
    return out;
}

} // namespace cpuslack::report
