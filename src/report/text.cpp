#include "report/text.hpp"

#include "common/convert.hpp"
#include "report/profile_text.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <string_view>

namespace cpuslack::report {

namespace {

constexpr std::size_t line_width = 78;
constexpr std::size_t bar_cells = 20;

class Painter {
public:
    explicit Painter(TextStyle style) : terminal_(style == TextStyle::terminal) {}

    [[nodiscard]] std::string bold(std::string_view text) const { return paint("\x1b[1m", text); }
    [[nodiscard]] std::string good(std::string_view text) const { return paint("\x1b[32m", text); }
    [[nodiscard]] std::string warning(std::string_view text) const { return paint("\x1b[1;33m", text); }

    // A bar of bar_cells cells, filled as far as `progress` (0 to 1) goes.
    [[nodiscard]] std::string bar(double progress, bool complete) const {
        const auto filled = static_cast<std::size_t>(progress * static_cast<double>(bar_cells));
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

std::string answer_line(const Facts& facts, const Painter& paint) {
    return paint.bold(fmt::format("{} of {} could be removed.", facts.removable_cpus,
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
    const std::string certainty = human_duration(static_cast<std::uint64_t>(facts.certainty_time_s));
    std::string why;
    if (facts.counters_reset) {
        why += fmt::format("The state was recorded with a measure interval other than the configured {}, so its "
                           "counters count as 0 (the file stays as it is until the daemon saves). ",
                           human_duration(facts.measure_interval_s));
    }
    if (facts.answer_from_low_total_usage) {
        why += fmt::format("No level has lasted long enough, but the total usage of all CPUs has been very low for "
                           "{} in all, at least the certainty time of {}: that alone gives 1.",
                           human_duration(facts.low_total_usage_s), certainty);
    } else if (facts.qualified_cpus > 0) {
        why += fmt::format("At least {} been below {}% usage for {} without a break, at least the certainty time "
                           "of {}.",
                           plural(facts.qualified_cpus, "CPU has", "CPUs have"), facts.threshold_low_usage_pct,
                           human_duration(facts.qualified_streak_s), certainty);
    } else {
        why += fmt::format("No CPU has been below {}% usage for the certainty time of {} without a break.",
                           facts.threshold_low_usage_pct, certainty);
    }
    if (facts.recorded_levels > facts.n_cpus) {
        why += fmt::format(" The counters were recorded when this machine had {}.",
                           plural(facts.recorded_levels, "CPU", "CPUs"));
    }
    if (facts.held_back_by_minimum) {
        why += facts.n_cpus < facts.minimum_cpu_count
                   ? fmt::format(" This machine has fewer CPUs than the minimum CPU count of {}, so none can go.",
                                 facts.minimum_cpu_count)
                   : fmt::format(" The minimum CPU count of {} holds the answer back from {} to {}.",
                                 facts.minimum_cpu_count, facts.qualified_cpus, facts.removable_cpus);
    } else if (facts.removable_cpus > 0) {
        why += fmt::format(" {} (minimum {}).", plural(facts.remaining_cpus, "CPU remains", "CPUs remain"),
                           facts.minimum_cpu_count);
    }
    if (const auto& next = facts.next_cpu; next.shown) {
        why += fmt::format(" Next: at least {} low for {} so far, {} to go.", plural(next.level, "CPU", "CPUs"),
                           human_duration(next.streak_s), human_duration(next.to_go_s));
    }
    return why;
}

std::string streak_table(const Facts& facts, const Painter& paint) {
    std::string out = fmt::format("Low-usage streaks: how long at least k CPUs have been below {}% at once\n",
                                  facts.threshold_low_usage_pct);
    out += fmt::format("  {:<11} {:<15} {:<22} {}\n", "k", "streak", "progress", "status");
    for (const auto& row : facts.streak_rows) {
        const std::string levels = row.first_level == row.last_level
                                       ? fmt::format("{}", row.first_level)
                                       : fmt::format("{}-{}", row.first_level, row.last_level);
        const std::string longest = human_duration(row.longest_s);
        const std::string streak =
            row.streaks_differ ? fmt::format("{}-{}", longest, human_duration(row.shortest_s)) : longest;
        std::string status;
        if (row.shortest_qualifies) {
            status = paint.good("qualifies");
        } else if (row.longest_qualifies) {
            status = "partly qualifies";
        } else {
            status = human_duration(row.longest_to_go_s) + " to go";
        }
        out += fmt::format("  {:<11} {:<15} {} {}\n", levels, streak,
                           paint.bar(row.longest_progress, row.longest_qualifies), status);
    }
    std::string total_note;
    if (facts.answer_from_low_total_usage) {
        total_note = "this makes the answer 1";
    } else if (facts.qualified_cpus > 0) {
        total_note = "counts only while no level qualifies";
    } else {
        total_note = human_duration(facts.low_total_usage_to_go_s) + " short of giving the answer 1";
    }
    out += fmt::format("Very low total usage: {} in all; {}.\n", human_duration(facts.low_total_usage_s), total_note);
    return out;
}

// A line below the answer when the save time needs explaining: a warning when
// it says the daemon does not save, a note when a pause or a boot explains its age.
std::string save_time_note(const Facts& facts, const Painter& paint) {
    const auto warning = [&](const std::string& text) {
        return paint.warning("Warning:") + " " + wrap(text, "", 9) + "\n";
    };
    const auto note = [](const std::string& text) { return wrap(text, "", 0) + "\n"; };
    const std::uint64_t age = magnitude(facts.state_age_s.value_or(0));
    const std::string save_interval = human_duration(facts.save_interval_s);
    switch (facts.save_time) {
    case SaveTime::too_old:
        return warning(fmt::format("the state was saved {} ago, more than twice the save interval of {}: cpuslack "
                                   "does not seem to be running, or cannot save.",
                                   human_duration(age), save_interval));
    case SaveTime::in_future:
        return warning(fmt::format("the state's save time lies {} in the future: the clock was set back, or the "
                                   "file was copied from elsewhere. cpuslack has not saved since, so it does not "
                                   "seem to be running, or cannot save.",
                                   human_duration(age)));
    case SaveTime::waiting_after_boot:
        return note(fmt::format("The machine booted {} ago: after a boot the daemon waits {} (boot_time_sleep_s) "
                                "before it measures, then saves within about {}; the state is from before the boot.",
                                human_duration(facts.uptime_s), human_duration(facts.boot_time_sleep_s),
                                save_interval));
    case SaveTime::resuming_after_pause:
        return note(fmt::format("Monitoring resumed {} ago after a pause (mon_pauses): the daemon saves again within "
                                "about {}; the state is from before the pause.",
                                human_duration(facts.since_last_pause_end_s), save_interval));
    default: break;
    }
    if (facts.monitoring_paused) {
        return note("Monitoring is paused now (mon_pauses): the daemon measures and saves nothing until the pause "
                    "ends.");
    }
    return "";
}

std::string state_lines(const Facts& facts) {
    std::string saved = "none yet";
    if (const auto age = facts.state_age_s) {
        saved = *age < 0 ? fmt::format("saved {} in the future", human_duration(magnitude(*age)))
                         : fmt::format("saved {} ago", human_duration(magnitude(*age)));
    }
    return fmt::format("State:   {}\n         {}; the daemon saves every {}\n", facts.state_file_path, saved,
                       human_duration(facts.save_interval_s));
}

} // namespace

namespace {

// Where the first word ends: at a space, but not inside a duration such as
// "3m 14s", whose parts read as one.
std::size_t word_end(std::string_view text) {
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    for (auto space = text.find(' '); space != std::string_view::npos; space = text.find(' ', space + 1)) {
        const bool inside_duration = space >= 2 && is_digit(text[space - 2]) &&
                                     std::string_view("dhms").find(text[space - 1]) != std::string_view::npos &&
                                     space + 1 < text.size() && is_digit(text[space + 1]);
        if (!inside_duration) return space;
    }
    return std::string_view::npos;
}

} // namespace

std::string wrap(std::string_view text, std::string_view indent, std::size_t used) {
    std::string out;
    std::size_t line_length = used;
    while (!text.empty()) {
        const auto space = word_end(text);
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

std::string plural(std::uint64_t n, std::string_view one, std::string_view many) {
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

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

std::string render_text(const Facts& facts, TextStyle style) {
    const Painter paint(style);
    std::string out = answer_line(facts, paint) + "\n";

    out += save_time_note(facts, paint);

    const bool recorded = facts.recording == Recording::recorded;
    out += "\nWhy: ";
    out += wrap(recorded ? recorded_reason(facts) : nothing_recorded_reason(facts), "     ", 5);
    out += '\n';
    if (!facts.streak_rows.empty()) {
        out += '\n';
        out += streak_table(facts, paint);
    }

    out += fmt::format("\nMachine: {}, measured every {}, low below {}%, certainty {}, minimum {}\n",
                       plural(facts.n_cpus, "CPU", "CPUs"), human_duration(facts.measure_interval_s),
                       facts.threshold_low_usage_pct,
                       human_duration(static_cast<std::uint64_t>(facts.certainty_time_s)),
                       plural(facts.minimum_cpu_count, "CPU", "CPUs"));
    out += state_lines(facts);
    if (facts.profile) {
        out += '\n';
        out += profile_section(*facts.profile, style);
    }
    return out;
}

} // namespace cpuslack::report
