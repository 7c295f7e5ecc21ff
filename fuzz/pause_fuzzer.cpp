// The pause strings, one per line of the input, the weekly table built from
// them, and the pause test, checked against the periods themselves.

#include "config/pause.hpp"
#include "trace_sink.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace cpuslack;

namespace {

// Splits the input into lines, has them interpreted as pause periods and builds the weekly table
// from these. The table's answers are then compared with covered, which scans the periods
// directly. Rejected input is a normal outcome as long as it carries a message; a broken
// expectation ends here, where the abort makes the fuzzer report a crash.
[[noreturn]] void fault(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        lines.emplace_back(text.substr(0, newline));
        // A final line break adds no empty string, but a blank line in between does: "a\n\nb\n"
        // gives "a", "" and "b".
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    }
    return lines;
}

bool covered(const std::vector<Dayperiod>& periods, DayOfWeek day, MPTime now) {
    return std::ranges::any_of(periods, [&](const Dayperiod& p) {
        // The end is exclusive, so a period up to 1440 still covers minute 1439, the day's last.
        return p.weekday == day && p.begin <= now && now < p.end;
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::trace_to_nowhere();
    const auto strings = lines_of(std::string_view(reinterpret_cast<const char*>(data), size));

    const auto periods = interpret_mon_pause_strings(strings);
    if (!periods) {
        if (periods.error().message().empty()) fault("a rejection without a message");
        return 0;
    }
    if (periods->size() != strings.size()) fault("not one period per string");
    for (const Dayperiod& p : *periods) {
        if (std::to_underlying(p.weekday) > 6 || !(p.begin < p.end) || p.end.minutes_after_00 > 1440) {
            fault(fmt::format("impossible period {}", p));
        }
    }

    const MonPauseTable table = build_pause_table(*periods);
    // The minutes where the answer can change, and the ends of the day.
    std::vector<std::uint16_t> probes{0, 1, 719, 1438, 1439};
    for (const Dayperiod& p : *periods) {
        // A period from 60 to 120 gives 59, 60, 119 and 120, the minutes on both sides of each
        // edge. Adding 0 promotes to int, so the list has one element type.
        for (const int m : {p.begin.minutes_after_00 - 1, p.begin.minutes_after_00 + 0,
                            p.end.minutes_after_00 - 1, p.end.minutes_after_00 + 0}) {
            // Drops the -1 from a period starting at 0 and the 1440 from one ending at midnight.
            if (m >= 0 && m < 1440) probes.push_back(static_cast<std::uint16_t>(m));
        }
    }
    // Probes all seven days, so a period that leaks into another day of the table shows up too.
    for (int d = 0; d < 7; ++d) {
        const auto day = static_cast<DayOfWeek>(d);
        for (const std::uint16_t minute : probes) {
            if (is_in_pause_time(table, day, MPTime{minute}) != covered(*periods, day, MPTime{minute})) {
                fault(fmt::format("table and periods disagree on {} minute {}", day_name(day), minute));
            }
        }
    }
    return 0;
}
