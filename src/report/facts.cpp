#include "report/facts.hpp"

#include "main/load_state.hpp"

#include <limits>
#include <sys/stat.h>
#include <variant>

namespace cpuslack::report {

namespace {

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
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
    return facts.moment.now_s - *facts.state_saved_s;
}

bool state_is_stale(const Facts& facts) {
    const auto age = state_age_s(facts);
    return age && *age > 0 && static_cast<std::uint64_t>(*age) > saturating_mul(2, facts.save_interval_s);
}

} // namespace cpuslack::report
