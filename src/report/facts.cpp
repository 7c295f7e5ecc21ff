#include "report/facts.hpp"

#include "program/load_state.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <sys/stat.h>
#include <variant>

namespace cpuslack::report {

namespace {

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// A hostile state file may carry any time stamp.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t difference = 0;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Whether `later` lies at most `limit` seconds after `earlier`, or not after it at all.
bool at_most_after(std::int64_t earlier, std::int64_t later, std::uint64_t limit) {
    // The difference of two 64-bit signed numbers fits 64 unsigned bits.
    return later <= earlier || static_cast<std::uint64_t>(later) - static_cast<std::uint64_t>(earlier) <= limit;
}

void chunk_rows(std::span<const LevelGroup> groups, std::size_t rows, std::vector<StreakRow>& out) {
    rows = std::min(rows, groups.size());
    for (std::size_t i = 0; i < rows; ++i) {
        const std::size_t begin = i * groups.size() / rows;
        const auto part = groups.subspan(begin, (i + 1) * groups.size() / rows - begin);
        const auto [shortest, longest] = std::ranges::minmax(part, {}, &LevelGroup::streak_ticks);
        out.push_back({part.front().first_level, part.back().last_level, longest.streak_ticks, shortest.streak_ticks});
    }
}

std::optional<std::int64_t> modification_time_s(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return std::nullopt;
    return static_cast<std::int64_t>(status.st_mtim.tv_sec);
}

} // namespace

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

Result<Facts> gather_facts(const Cfg& cfg, CpuList& cpus, Moment moment) {
    Facts facts;
    facts.measure_interval_s = cfg.measure_interval_s;
    facts.threshold_low_usage_pct = cfg.threshold_low_usage_pct;
    facts.certainty_time_s = cfg.certainty_time_s;
    facts.minimum_cpu_count = cfg.minimum_cpu_count;
    facts.boot_time_sleep_s = cfg.boot_time_sleep_s;
    facts.save_interval_s = saturating_mul(cfg.measure_interval_s, heavy_operation_interval(cfg.measure_interval_s));
    facts.moment = moment;
    facts.state_file_path = state_file_path(cfg.workdir);

    auto outcome = read_recorded_state(cfg, cpus);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    facts.state_saved_s = modification_time_s(facts.state_file_path);

    LowUsageCounts counts;
    if (const auto* nothing = std::get_if<NothingRecorded>(&*outcome)) {
        // Recommend mode stops before reading /proc/stat when there is no work directory.
        cpus.build_if_empty();
        cpus.sample_if_due();
        facts.n_cpus = cpus.count();
        if (*nothing == NothingRecorded::no_workdir) {
            facts.recording = Recording::no_workdir;
        } else {
            facts.recording = facts.state_saved_s ? Recording::empty_state_file : Recording::no_state_file;
        }
        // As recommend mode: nothing recorded is the answer 0, whatever the configuration.
        facts.recommendation = RecommendationFigures{};
        facts.recommendation.n_ticks_for_certainty = ticks_for_certainty(cfg);
        return facts;
    }

    auto& loaded = std::get<ReconciledState>(*outcome);
    facts.recording = Recording::recorded;
    facts.counters_reset = loaded.counters_reset;
    facts.recorded_levels = loaded.prev_n_cpus;
    facts.n_cpus = loaded.n_cpus;
    facts.levels = group_levels(loaded.usage_state.lowusage_counts);
    facts.total_lowusage_ticks = loaded.usage_state.total_lowusage_count;
    facts.recommendation = recommendation_figures(cfg, loaded.n_cpus, loaded.usage_state);
    return facts;
}

std::vector<StreakRow> streak_rows(const Facts& facts, std::size_t max_rows) {
    const std::span<const LevelGroup> groups(facts.levels);
    const auto boundary = std::ranges::find_if(
        groups, [&](const LevelGroup& group) { return group.last_level > facts.recommendation.lucc; });
    const auto lower = groups.first(static_cast<std::size_t>(boundary - groups.begin()));
    const auto upper = groups.subspan(lower.size());
    // The levels that already qualify need fewer rows than those still to come.
    const std::size_t lower_rows = upper.empty() ? max_rows : std::max<std::size_t>(1, max_rows / 3);
    std::vector<StreakRow> rows;
    chunk_rows(lower, lower_rows, rows);
    chunk_rows(upper, max_rows - std::min(rows.size(), max_rows - 1), rows);
    return rows;
}

std::uint64_t ticks_to_s(const Facts& facts, std::uint64_t ticks) { return saturating_mul(ticks, facts.measure_interval_s); }

std::uint64_t streak_ticks_of_level(const Facts& facts, std::uint64_t level) {
    for (const auto& group : facts.levels) {
        if (group.first_level <= level && level <= group.last_level) return group.streak_ticks;
    }
    return 0;
}

std::uint64_t next_cpu_streak_ticks(const Facts& facts) {
    const std::uint64_t lucc = facts.recommendation.lucc;
    return lucc == std::numeric_limits<std::uint64_t>::max() ? 0 : streak_ticks_of_level(facts, lucc + 1);
}

bool qualifies(const Facts& facts, std::uint64_t streak_ticks) {
    // Compared as determine_recommendation compares them.
    return streak_ticks >= static_cast<std::uint64_t>(facts.recommendation.n_ticks_for_certainty);
}

bool answer_from_low_total(const Facts& facts) {
    // With a certainty below one tick every recorded level qualifies; without levels none does.
    return facts.recording == Recording::recorded && facts.recommendation.lucc == 1 &&
           (facts.levels.empty() || !qualifies(facts, facts.levels.front().streak_ticks));
}

std::optional<std::int64_t> state_age_s(const Facts& facts) {
    if (!facts.state_saved_s) return std::nullopt;
    return saturating_sub(facts.moment.now_s, *facts.state_saved_s);
}

std::int64_t boot_timestamp_s(const Facts& facts) {
    const auto uptime = std::min<std::uint64_t>(facts.moment.uptime_s, std::numeric_limits<std::int64_t>::max());
    return saturating_sub(facts.moment.now_s, static_cast<std::int64_t>(uptime));
}

SaveTime judge_save_time(const Facts& facts) {
    if (!facts.state_saved_s) return SaveTime::none;
    const std::int64_t saved = *facts.state_saved_s;
    const Moment& moment = facts.moment;
    if (!at_most_after(moment.now_s, saved, facts.save_interval_s)) return SaveTime::in_future;
    const std::uint64_t allowance = saturating_mul(2, facts.save_interval_s);
    if (at_most_after(saved, moment.now_s, allowance)) return SaveTime::recent;
    if (moment.monitoring_paused) return SaveTime::paused;
    // A save since the boot or the pause shows that the daemon was past it. It
    // is taken as started at the boot, so its wait ends boot_time_sleep_s later.
    if (saved < boot_timestamp_s(facts) && moment.uptime_s <= saturating_add(facts.boot_time_sleep_s, allowance)) {
        return SaveTime::waiting_after_boot;
    }
    if (moment.last_pause_end_s && saved < *moment.last_pause_end_s &&
        at_most_after(*moment.last_pause_end_s, moment.now_s, allowance)) {
        return SaveTime::resuming_after_pause;
    }
    return SaveTime::too_old;
}

bool state_is_stale(const Facts& facts) {
    const SaveTime verdict = judge_save_time(facts);
    return verdict == SaveTime::too_old || verdict == SaveTime::in_future;
}

} // namespace cpuslack::report
