#pragma once

// The report for a person: the answer first, then why; durations in human units.

#include "report/facts.hpp"

#include <cstdint>
#include <string>

namespace cpuslack::report {

// Colour and Unicode bar glyphs for a terminal, or plain ASCII.
enum class TextStyle { plain, terminal };

// Seconds in at most two units: 0s, 45s, 12m 30s, 5h, 3d 4h.
std::string human_duration(std::uint64_t seconds);

std::string render_text(const Facts& facts, TextStyle style);

} // namespace cpuslack::report
