#pragma once

// The report for a person: the answer first, then why; durations in human units.

#include "report/facts.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace cpuslack::report {

// Colour and Unicode bar glyphs for a terminal, or plain ASCII.
enum class TextStyle { plain, terminal };

// Seconds in at most two units: 0s, 45s, 12m 30s, 5h, 3d 4h.
std::string human_duration(std::uint64_t seconds);

// Rows of the streak table: groups of levels, at most `max_rows` of them,
// never mixing the levels that qualify with those above them.
struct StreakRow {
    std::uint64_t first_level = 0;
    std::uint64_t last_level = 0;
    std::uint64_t longest_ticks = 0;
    std::uint64_t shortest_ticks = 0;

    bool operator==(const StreakRow&) const = default;
};
std::vector<StreakRow> streak_rows(const Facts& facts, std::size_t max_rows);

std::string render_text(const Facts& facts, TextStyle style);

} // namespace cpuslack::report
