#pragma once

// The metrics in the Prometheus text exposition format, for node_exporter's
// textfile collector: gauges with HELP and TYPE, no timestamps, a fixed set
// of series whatever the CPU count.

#include "report/facts.hpp"

#include <string>

namespace cpuslack::report {

// Series in this order: build_info, recommendation_ok, removable_cpus, cpus,
// minimum_cpus, certainty_seconds, next_cpu_streak_seconds,
// low_total_usage_seconds, state_saved_timestamp_seconds (left out without a
// state file), save_interval_seconds, monitoring_paused, boot_time_sleep_seconds,
// boot_timestamp_seconds, last_pause_end_timestamp_seconds, counters_reset.
std::string render_prometheus(const Facts& facts);

// What is published when the configuration or the state cannot be read:
// build_info and recommendation_ok 0.
std::string render_prometheus_failure();

} // namespace cpuslack::report
