#include "report/text.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <span>
#include <string_view>

namespace cpuslack::report {

namespace {

constexpr std::size_t line_width = 78;
constexpr std::size_t max_streak_rows = 12;
constexpr std::size_t bar_cells = 20;

class Painter {
public:
    explicit Painter(TextStyle style) : terminal_(style == TextStyle::terminal) {}

    [[nodiscard]] std::string bold(std::string_view text) const { return paint("\x1b[1m", text); }
    [[nodiscard]] std::string good(std::string_view text) const { return paint("\x1b[32m", text); }
    [[nodiscard]] std::string warning(std::string_view text) const { return paint("\x1b[1;33m", text); }

    // A bar of bar_cells cells, `filled` of them full.
    [[nodiscard]] std::string bar(std::size_t filled, bool complete) const {
        // Appended, not concatenated: GCC 12 at -O3 takes "[" + std::string(...)
        // for an overlapping copy (a false -Wrestrict).
        std::string cells;
        if (!terminal_) {
            cells += '[';
            cells.append(filled, '#').append(bar_cells - filled, '-');
            cells += ']';
            return cells;
        }
        for (std::size_t i = 0; i < bar_cells; ++i) cells += i < filled ? "\u2588" : "\u2591";
        // As wide as the plain bar with its brackets.
        return fmt::format(" {} ", complete ? good(cells) : cells);
    }

private:
    [[nodiscard]] std::string paint(std::string_view code, std::string_view text) const {
        return terminal_ ? fmt::format("{}{}\x1b[0m", code, text) : std::string(text);
    }

    bool terminal_;
};

std::string plural(std::uint64_t n, std::string_view one, std::string_view many) {
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

// Words joined into lines of at most line_width, the later ones indented;
// `used` characters of the first line are taken already.
std::string wrap(std::string_view text, std::string_view indent, std::size_t used) {
    std::string out;
    std::size_t line_length = used;
    while (!text.empty()) {
        const auto space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
        if (!out.empty() && line_length + 1 + word.size() > line_width) {
            out += '\n';
            out += indent;
            line_length = indent.size();
        } else if (!out.empty()) {
            out += ' ';
            ++line_length;
        }
        out += word;
        line_length += word.size();
    }
    return out;
}

std::uint64_t needed_ticks(const Facts& facts) {
    return static_cast<std::uint64_t>(facts.recommendation.n_ticks_for_certainty);
}

std::string to_go(const Facts& facts, std::uint64_t streak_ticks) {
    return human_duration(ticks_to_s(facts, needed_ticks(facts) - streak_ticks));
}

std::size_t filled_cells(const Facts& facts, std::uint64_t streak_ticks) {
    if (qualifies(facts, streak_ticks)) return bar_cells;
    return static_cast<std::size_t>(static_cast<double>(streak_ticks) / static_cast<double>(needed_ticks(facts)) *
                                    static_cast<double>(bar_cells));
}

void chunk_rows(std::span<const LevelGroup> groups, std::size_t rows, std::vector<StreakRow>& out) {
    rows = std::min(rows, groups.size());
    for (std::size_t i = 0; i < rows; ++i) {
        const auto part = groups.subspan(i * groups.size() / rows, (i + 1) * groups.size() / rows - i * groups.size() / rows);
        const auto [shortest, longest] = std::ranges::minmax(part, {}, &LevelGroup::streak_ticks);
        out.push_back({part.front().first_level, part.back().last_level, longest.streak_ticks, shortest.streak_ticks});
    }
}

std::string answer_line(const Facts& facts, const Painter& paint) {
    return paint.bold(fmt::format("{} of {} could be removed.", facts.recommendation.lucc_after_correction,
                                  plural(facts.n_cpus, "CPU", "CPUs")));
}

std::string nothing_recorded_reason(const Facts& facts) {
    std::string why = "Nothing has been recorded yet: ";
    switch (facts.recording) {
    case Recording::no_workdir:
        why += fmt::format("there is no state file at {} (its directory does not exist).", facts.state_file_path);
        break;
    case Recording::no_state_file: why += fmt::format("there is no state file at {}.", facts.state_file_path); break;
    default:
        why += fmt::format("the state file {} is empty (the daemon has started, but not saved yet).",
                           facts.state_file_path);
        break;
    }
    if (facts.n_cpus <= facts.minimum_cpu_count) {
        return why + fmt::format(" With a minimum CPU count of {}, this machine can give up none in any case.",
                                 facts.minimum_cpu_count);
    }
    return why + fmt::format(" While cpuslack monitors, an answer can come once low usage has lasted the certainty "
                             "time of {}, and the next save (every {}) has recorded it.",
                             human_duration(static_cast<std::uint64_t>(facts.certainty_time_s)),
                             human_duration(facts.save_interval_s));
}

std::string recorded_reason(const Facts& facts) {
    const auto& figures = facts.recommendation;
    const std::string certainty = human_duration(static_cast<std::uint64_t>(facts.certainty_time_s));
    std::string why;
    if (facts.counters_reset) {
        why += fmt::format("The state was recorded with a measure interval other than the configured {}, so its "
                           "counters count as 0 (the file stays as it is until the daemon saves). ",
                           human_duration(facts.measure_interval_s));
    }
    if (answer_from_low_total(facts)) {
        why += fmt::format("No level has lasted long enough, but the total usage of all CPUs has been very low for "
                           "{} in all, at least the certainty time of {}: that alone gives 1.",
                           human_duration(ticks_to_s(facts, facts.total_lowusage_ticks)), certainty);
    } else if (figures.lucc > 0) {
        why += fmt::format("At least {} been below {}% usage for {} without a break, at least the certainty time "
                           "of {}.",
                           plural(figures.lucc, "CPU has", "CPUs have"), facts.threshold_low_usage_pct,
                           human_duration(ticks_to_s(facts, streak_ticks_of_level(facts, figures.lucc))), certainty);
    } else {
        why += fmt::format("No CPU has been below {}% usage for the certainty time of {} without a break.",
                           facts.threshold_low_usage_pct, certainty);
    }
    if (facts.recorded_levels > facts.n_cpus) {
        why += fmt::format(" The counters were recorded when this machine had {}.",
                           plural(facts.recorded_levels, "CPU", "CPUs"));
    }
    if (figures.lucc_after_correction < figures.lucc) {
        why += facts.n_cpus < facts.minimum_cpu_count
                   ? fmt::format(" This machine has fewer CPUs than the minimum CPU count of {}, so none can go.",
                                 facts.minimum_cpu_count)
                   : fmt::format(" The minimum CPU count of {} holds the answer back from {} to {}.",
                                 facts.minimum_cpu_count, figures.lucc, figures.lucc_after_correction);
    } else if (figures.lucc_after_correction > 0) {
        why += fmt::format(" {} (minimum {}).",
                           plural(facts.n_cpus - figures.lucc_after_correction, "CPU remains", "CPUs remain"),
                           facts.minimum_cpu_count);
    }
    const std::uint64_t next_level = figures.lucc + 1;
    if (next_level <= facts.recorded_levels && !facts.counters_reset) {
        const std::uint64_t streak = next_cpu_streak_ticks(facts);
        why += fmt::format(" Next: at least {} low for {} so far, {} to go.", plural(next_level, "CPU", "CPUs"),
                           human_duration(ticks_to_s(facts, streak)), to_go(facts, streak));
    }
    return why;
}

std::string streak_table(const Facts& facts, const Painter& paint) {
    std::string out = fmt::format("Low-usage streaks: how long at least k CPUs have been below {}% at once\n",
                                  facts.threshold_low_usage_pct);
    out += fmt::format("  {:<11} {:<15} {:<22} {}\n", "k", "streak", "progress", "status");
    for (const auto& row : streak_rows(facts, max_streak_rows)) {
        const std::string levels = row.first_level == row.last_level
                                       ? fmt::format("{}", row.first_level)
                                       : fmt::format("{}-{}", row.first_level, row.last_level);
        const std::string longest = human_duration(ticks_to_s(facts, row.longest_ticks));
        const std::string streak = row.longest_ticks == row.shortest_ticks
                                       ? longest
                                       : fmt::format("{}-{}", longest, human_duration(ticks_to_s(facts, row.shortest_ticks)));
        std::string status;
        if (qualifies(facts, row.shortest_ticks)) {
            status = paint.good("qualifies");
        } else if (qualifies(facts, row.longest_ticks)) {
            status = "partly qualifies";
        } else {
            status = to_go(facts, row.longest_ticks) + " to go";
        }
        out += fmt::format("  {:<11} {:<15} {} {}\n", levels, streak,
                           paint.bar(filled_cells(facts, row.longest_ticks), qualifies(facts, row.longest_ticks)),
                           status);
    }
    const std::uint64_t total = facts.total_lowusage_ticks;
    std::string total_note;
    if (answer_from_low_total(facts)) {
        total_note = "this makes the answer 1";
    } else if (facts.recommendation.lucc > 0) {
        total_note = "counts only while no level qualifies";
    } else {
        total_note = to_go(facts, total) + " short of giving the answer 1";
    }
    out += fmt::format("Very low total usage: {} in all; {}.\n", human_duration(ticks_to_s(facts, total)), total_note);
    return out;
}

std::string state_lines(const Facts& facts) {
    std::string saved = "none yet";
    if (const auto age = state_age_s(facts)) {
        saved = fmt::format("saved {} ago", human_duration(static_cast<std::uint64_t>(std::max<std::int64_t>(*age, 0))));
    }
    return fmt::format("State:   {}\n         {}; the daemon saves every {}\n", facts.state_file_path, saved,
                       human_duration(facts.save_interval_s));
}

} // namespace

std::string human_duration(std::uint64_t seconds) {
    struct Unit {
        std::uint64_t seconds;
        std::string_view symbol;
    };
    constexpr std::array<Unit, 4> units{{{86400, "d"}, {3600, "h"}, {60, "m"}, {1, "s"}}};
    for (std::size_t i = 0; i + 1 < units.size(); ++i) {
        if (seconds < units[i].seconds) continue;
        const std::uint64_t major = seconds / units[i].seconds;
        const std::uint64_t minor = seconds % units[i].seconds / units[i + 1].seconds;
        return minor == 0 ? fmt::format("{}{}", major, units[i].symbol)
                          : fmt::format("{}{} {}{}", major, units[i].symbol, minor, units[i + 1].symbol);
    }
    return fmt::format("{}s", seconds);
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

std::string render_text(const Facts& facts, TextStyle style) {
    const Painter paint(style);
    std::string out = answer_line(facts, paint) + "\n";

    if (facts.moment.monitoring_paused) {
        out += wrap("Monitoring is paused now (mon_pauses): the daemon measures and saves nothing until the pause "
                    "ends.",
                    "", 0) +
               "\n";
    } else if (const auto age = state_age_s(facts); age && state_is_stale(facts)) {
        out += paint.warning("Warning:") + " " +
               wrap(fmt::format("the state was saved {} ago, more than twice the save interval of {}: cpuslack "
                                "does not seem to be running, or cannot save.",
                                human_duration(static_cast<std::uint64_t>(*age)),
                                human_duration(facts.save_interval_s)),
                    "", 9) +
               "\n";
    }

    const bool recorded = facts.recording == Recording::recorded;
    out += "\nWhy: ";
    out += wrap(recorded ? recorded_reason(facts) : nothing_recorded_reason(facts), "     ", 5);
    out += '\n';
    if (recorded && !facts.levels.empty()) {
        out += '\n';
        out += streak_table(facts, paint);
    }

    out += fmt::format("\nMachine: {}, measured every {}, low below {}%, certainty {}, minimum {}\n",
                       plural(facts.n_cpus, "CPU", "CPUs"), human_duration(facts.measure_interval_s),
                       facts.threshold_low_usage_pct,
                       human_duration(static_cast<std::uint64_t>(facts.certainty_time_s)),
                       plural(facts.minimum_cpu_count, "CPU", "CPUs"));
    out += state_lines(facts);
    return out;
}

} // namespace cpuslack::report
