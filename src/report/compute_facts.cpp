#include "report/compute_facts.hpp"

#include "common/convert.hpp"
#include "monitor/monitor_loop.hpp"
#include "recommend/recommend.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <vector>

namespace cpuslack::report {

namespace {

// A hostile state file may hold counts near 2^64 and any time stamp: every
// figure saturates instead of wrapping.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t difference = 0;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// A moment `seconds` later, saturating at the last representable one.
std::int64_t seconds_after(std::int64_t moment, std::uint64_t seconds) {
    std::int64_t later = 0;
    return __builtin_add_overflow(moment, seconds, &later) ? std::numeric_limits<std::int64_t>::max() : later;
}

// Whether `later` lies at most `limit` seconds after `earlier`, or not after it at all.
bool at_most_after(std::int64_t earlier, std::int64_t later, std::uint64_t limit) {
    // The difference of two 64-bit signed numbers fits 64 unsigned bits.
    return later <= earlier || static_cast<std::uint64_t>(later) - static_cast<std::uint64_t>(earlier) <= limit;
}

// Streaks, counted in ticks, against the certainty time.
struct Certainty {
    std::uint64_t measure_interval_s = 0;
    std::uint64_t needed_ticks = 0;

    [[nodiscard]] std::uint64_t seconds(std::uint64_t ticks) const { return saturating_mul(ticks, measure_interval_s); }
    // Compared as determine_recommendation compares them.
    [[nodiscard]] bool qualifies(std::uint64_t ticks) const { return ticks >= needed_ticks; }
    [[nodiscard]] std::uint64_t to_go_s(std::uint64_t ticks) const {
        return qualifies(ticks) ? 0 : seconds(needed_ticks - ticks);
    }
    // With no tick needed every streak qualifies: nothing is divided by 0.
    [[nodiscard]] double progress(std::uint64_t ticks) const {
        return qualifies(ticks) ? 1.0 : static_cast<double>(ticks) / static_cast<double>(needed_ticks);
    }
};

// Adjacent levels whose streaks are equal.
struct LevelGroup {
    std::uint64_t first_level = 0;
    std::uint64_t last_level = 0;
    std::uint64_t streak_ticks = 0;
};

std::vector<LevelGroup> group_levels(const std::vector<std::uint64_t>& lowusage_counts) {
    std::vector<LevelGroup> groups;
    for (std::uint64_t k = 1; k <= lowusage_counts.size(); ++k) {
        const std::uint64_t streak = lowusage_counts[k - 1];
        if (!groups.empty() && groups.back().streak_ticks == streak) {
            groups.back().last_level = k;
        } else {
            groups.push_back({k, k, streak});
        }
    }
    return groups;
}

void chunk_rows(std::span<const LevelGroup> groups, std::size_t rows, const Certainty& certainty,
                std::vector<StreakRow>& out) {
    rows = std::min(rows, groups.size());
    for (std::size_t i = 0; i < rows; ++i) {
        const std::size_t begin = i * groups.size() / rows;
        const auto part = groups.subspan(begin, (i + 1) * groups.size() / rows - begin);
        const auto [shortest, longest] = std::ranges::minmax(part, {}, &LevelGroup::streak_ticks);
        out.push_back({part.front().first_level, part.back().last_level, certainty.seconds(longest.streak_ticks),
                       certainty.seconds(shortest.streak_ticks), longest.streak_ticks != shortest.streak_ticks,
                       certainty.qualifies(shortest.streak_ticks),
                       certainty.qualifies(longest.streak_ticks), certainty.to_go_s(longest.streak_ticks),
                       certainty.progress(longest.streak_ticks)});
    }
}

std::vector<StreakRow> streak_rows(const std::vector<std::uint64_t>& lowusage_counts, std::uint64_t qualified_cpus,
                                   const Certainty& certainty) {
    const auto grouped = group_levels(lowusage_counts);
    const std::span<const LevelGroup> groups(grouped);
    const auto boundary = std::ranges::find_if(
        groups, [&](const LevelGroup& group) { return group.last_level > qualified_cpus; });
    const auto lower = groups.first(static_cast<std::size_t>(boundary - groups.begin()));
    const auto upper = groups.subspan(lower.size());
    // The levels that already qualify need fewer rows than those still to come.
    const std::size_t lower_rows = upper.empty() ? max_streak_rows : std::max<std::size_t>(1, max_streak_rows / 3);
    std::vector<StreakRow> rows;
    chunk_rows(lower, lower_rows, certainty, rows);
    chunk_rows(upper, max_streak_rows - std::min(rows.size(), max_streak_rows - 1), certainty, rows);
    return rows;
}

// The streak of level k, 0 beyond the recorded levels.
std::uint64_t streak_ticks_of_level(const std::vector<std::uint64_t>& lowusage_counts, std::uint64_t level) {
    return level >= 1 && level <= lowusage_counts.size() ? lowusage_counts[level - 1] : 0;
}

std::int64_t boot_timestamp_s(const Moment& moment) {
    const auto uptime = std::min<std::uint64_t>(moment.uptime_s, std::numeric_limits<std::int64_t>::max());
    return saturating_sub(moment.now_s, static_cast<std::int64_t>(uptime));
}

// The save time against the save interval: a running daemon saves within one
// of its first tick, which comes one measure interval after its start, after
// its wait after a boot, or after a pause (checked once a minute). Twice the
// save interval from the latest of these and of the last save allows for a
// late save and a start a little after the boot.
SaveTime judge_save_time(const Facts& facts, const Moment& moment) {
    if (!facts.state_saved_s) return SaveTime::none;
    const std::int64_t saved = *facts.state_saved_s;
    if (!at_most_after(moment.now_s, saved, facts.save_interval_s)) return SaveTime::in_future;
    const std::uint64_t allowance = saturating_mul(2, facts.save_interval_s);
    if (at_most_after(saved, moment.now_s, allowance)) return SaveTime::recent;
    if (moment.monitoring_paused) return SaveTime::paused;
    // A save since the boot or the pause shows that the daemon was past it. It
    // is taken as started at the boot, so its wait ends boot_time_sleep_s later.
    if (saved < facts.boot_timestamp_s && moment.uptime_s <= saturating_add(facts.boot_time_sleep_s, allowance)) {
        return SaveTime::waiting_after_boot;
    }
    if (moment.last_pause_end_s && saved < *moment.last_pause_end_s &&
        at_most_after(*moment.last_pause_end_s, moment.now_s, allowance)) {
        return SaveTime::resuming_after_pause;
    }
    return SaveTime::too_old;
}

// What the fleet rules compare with the textfile's time, so that Prometheus
// need not work out the latest of three moments for every host at every
// evaluation. A daemon saves nothing before either end, nor in a pause.
std::optional<std::int64_t> save_owed_since_s(const Facts& facts) {
    if (facts.monitoring_paused) return std::nullopt;
    std::int64_t since = seconds_after(facts.boot_timestamp_s, facts.boot_time_sleep_s);
    if (facts.state_saved_s) since = std::max(since, *facts.state_saved_s);
    if (facts.last_pause_end_s) since = std::max(since, *facts.last_pause_end_s);
    return since;
}

// The fleet's verdicts, judged here once instead of by Prometheus for every
// host at every evaluation; published only while they hold, so that a
// healthy fleet costs the rules nothing to select. Three save intervals, not
// the two of judge_save_time, so that a host's alert comes as late as the
// rules made it come before.
void add_save_verdicts(Facts& facts, const Moment& moment) {
    if (!facts.save_owed_since_s) return;
    if (!at_most_after(*facts.save_owed_since_s, moment.now_s, saturating_mul(3, facts.save_interval_s))) {
        facts.save_overdue_s = magnitude(saturating_sub(moment.now_s, *facts.save_owed_since_s));
    }
    if (facts.state_saved_s && !at_most_after(moment.now_s, *facts.state_saved_s, facts.save_interval_s)) {
        facts.save_ahead_s = magnitude(saturating_sub(*facts.state_saved_s, moment.now_s));
    }
}

void add_configuration(Facts& facts, const Cfg& cfg) {
    facts.measure_interval_s = cfg.measure_interval_s;
    facts.threshold_low_usage_pct = cfg.threshold_low_usage_pct;
    facts.certainty_time_s = cfg.certainty_time_s;
    facts.minimum_cpu_count = cfg.minimum_cpu_count;
    facts.boot_time_sleep_s = cfg.boot_time_sleep_s;
    facts.save_interval_s = expected_save_interval_s(cfg.measure_interval_s);
}

void add_state_file(Facts& facts, const Moment& moment, const StateReading& state) {
    facts.state_file_path = state.state_file_path;
    facts.recording = state.recording;
    facts.state_saved_s = state.state_saved_s;
    if (state.state_saved_s) facts.state_age_s = saturating_sub(moment.now_s, *state.state_saved_s);
    facts.counters_reset = state.counters_reset;
    facts.recorded_levels = state.recorded_levels;

    facts.monitoring_paused = moment.monitoring_paused;
    facts.uptime_s = moment.uptime_s;
    facts.boot_timestamp_s = boot_timestamp_s(moment);
    facts.last_pause_end_s = moment.last_pause_end_s;
    facts.since_last_pause_end_s =
        magnitude(saturating_sub(moment.now_s, moment.last_pause_end_s.value_or(moment.now_s)));
    facts.save_time = judge_save_time(facts, moment);
    facts.state_stale = facts.save_time == SaveTime::too_old || facts.save_time == SaveTime::in_future;
    facts.save_owed_since_s = save_owed_since_s(facts);
    add_save_verdicts(facts, moment);
}

void add_answer(Facts& facts, const Cfg& cfg, const StateReading& state) {
    const bool recorded = state.recording == Recording::recorded;
    const LowUsageCounts nothing;
    const LowUsageCounts& counters = recorded ? state.counters : nothing;
    // As recommend mode: nothing recorded is the answer 0, whatever the configuration.
    const auto figures = recorded ? recommendation_figures(cfg, state.n_cpus, counters)
                                  : RecommendationFigures{ticks_for_certainty(cfg), 0, 0};
    const auto& counts = counters.lowusage_counts;
    const Certainty certainty{cfg.measure_interval_s, static_cast<std::uint64_t>(figures.n_ticks_for_certainty)};

    facts.certainty_ticks = figures.n_ticks_for_certainty;
    facts.n_cpus = state.n_cpus;
    facts.removable_cpus = figures.lucc_after_correction;
    facts.qualified_cpus = figures.lucc;
    facts.remaining_cpus = state.n_cpus - figures.lucc_after_correction;
    facts.held_back_by_minimum = figures.lucc_after_correction < figures.lucc;
    // With a certainty below one tick every recorded level qualifies; without levels none does.
    facts.answer_from_low_total_usage =
        recorded && figures.lucc == 1 && (counts.empty() || !certainty.qualifies(counts.front()));
    facts.qualified_streak_s = certainty.seconds(streak_ticks_of_level(counts, figures.lucc));

    // lucc is at most the number of levels, or 1: the next level never wraps.
    const std::uint64_t next_level = figures.lucc + 1;
    const std::uint64_t next_streak = streak_ticks_of_level(counts, next_level);
    facts.next_cpu = {next_level, certainty.seconds(next_streak), certainty.to_go_s(next_streak),
                      next_level <= state.recorded_levels && !state.counters_reset};

    facts.low_total_usage_s = certainty.seconds(counters.total_lowusage_count);
    facts.low_total_usage_to_go_s = certainty.to_go_s(counters.total_lowusage_count);
    facts.streak_rows = streak_rows(counts, figures.lucc, certainty);
}

} // namespace

Facts compute_facts(const Cfg& cfg, const Moment& moment, const StateReading& state) {
    Facts facts;
    add_configuration(facts, cfg);
    add_state_file(facts, moment, state);
    add_answer(facts, cfg, state);
    return facts;
}

} // namespace cpuslack::report
