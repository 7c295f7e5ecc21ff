#include "report/profile_text.hpp"

#include "profile/profile_json.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <string_view>

namespace cpuslack::report {

namespace {

constexpr std::array<std::string_view, 7> day_names{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// Backgrounds from the 256-colour palette, pale to strong green, under black
// digits so that every terminal theme reads them; index 0 is "none free".
constexpr std::array<std::string_view, 4> shades{"", "\x1b[30;48;5;194m", "\x1b[30;48;5;120m", "\x1b[30;48;5;40m"};
constexpr std::string_view dim = "\x1b[2m";
constexpr std::string_view reset = "\x1b[0m";

// 0 none free, 1 up to a third of the CPUs, 2 up to two thirds, 3 more.
std::size_t shade_of(std::uint64_t free, std::uint64_t n_cpus) {
    if (free == 0) return 0;
    // free × 3 <= n_cpus and free × 3 <= 2 × n_cpus, in whole numbers that
    // cannot overflow whatever a damaged file claims.
    if (free <= n_cpus / 3) return 1;
    if (free <= n_cpus / 3 * 2 + n_cpus % 3 * 2 / 3) return 2;
    return 3;
}

std::string heading(const ProfileFacts& profile, bool terminal) {
    const std::string title = terminal ? fmt::format("\x1b[1mWhen CPUs were free{}", reset) : "When CPUs were free";
    std::string text;
    if (!profile.problem.empty()) {
        text = fmt::format("the profile {} could not be read: {}. The daemon sets it aside as {}.bad when it starts, "
                           "and begins a new one.",
                           profile.file_path, profile.problem, profile.file_path);
    } else if (!profile.first_week_start_day) {
        text = fmt::format("nothing recorded yet; the daemon keeps the last {} in {}.",
                           plural(profile.weeks_kept, "week", "weeks"), profile.file_path);
    } else {
        const std::string weeks = profile.weeks_recorded == 1
                                      ? std::string("the week")
                                      : fmt::format("every one of the {} weeks", profile.weeks_recorded);
        text = fmt::format("of {}, how many were free in each hour (local time) in {} recorded since Mon {} (the "
                           "last {} are kept).",
                           plural(profile.n_cpus, "CPU", "CPUs"), weeks, IsoDate{*profile.first_week_start_day},
                           plural(profile.weeks_kept, "week", "weeks"));
    }
    // The title's escape codes take no room on the line.
    return title + ": " + wrap(text, "", std::string_view("When CPUs were free: ").size()) + "\n";
}

} // namespace

std::string profile_section(const ProfileFacts& profile, TextStyle style) {
    const bool terminal = style == TextStyle::terminal;
    std::string out = heading(profile, terminal);
    if (profile.weeks_recorded == 0) return out;

    const std::size_t width = std::max<std::size_t>(2, fmt::formatted_size("{}", profile.n_cpus));
    out += "     ";
    for (int hour = 0; hour < 24; ++hour) out += fmt::format(" {:>{}}", fmt::format("{:02}", hour), width);
    out += '\n';
    for (std::size_t day = 0; day < 7; ++day) {
        out += fmt::format("  {}", day_names[day]);
        for (std::size_t hour = 0; hour < 24; ++hour) {
            out += ' ';
            const auto& free = profile.free_cpus[day * 24 + hour];
            const std::string cell = free ? fmt::format("{:>{}}", *free, width) : fmt::format("{:>{}}", "-", width);
            std::string_view paint;
            if (terminal) paint = free ? shades[shade_of(*free, profile.n_cpus)] : dim;
            out += paint.empty() ? cell : fmt::format("{}{}{}", paint, cell, reset);
        }
        out += '\n';
    }
    out += "  Each number: CPUs free in that hour in every recorded week; - never measured.\n";
    if (terminal) {
        out += fmt::format("  Shades: none free, {} up to a third {}, {} up to two thirds {}, {} more {}.\n",
                           shades[1], reset, shades[2], reset, shades[3], reset);
    }
    return out;
}

} // namespace cpuslack::report
