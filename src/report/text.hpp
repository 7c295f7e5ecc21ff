#pragma once

// The report for a person: the answer first, then why; durations in human units.

#include "report/facts.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cpuslack::report {

// Colour and Unicode bar glyphs for a terminal, or plain ASCII.
enum class TextStyle { plain, terminal };

// Words joined into lines of at most 78 characters, the later ones indented;
// `used` characters of the first line are taken already.
std::string wrap(std::string_view text, std::string_view indent, std::size_t used);

// "1 CPU", "2 CPUs".
std::string plural(std::uint64_t n, std::string_view one, std::string_view many);

// Seconds in at most two units: 0s, 45s, 12m 30s, 5h, 3d 4h.
std::string human_duration(std::uint64_t seconds);

std::string render_text(const Facts& facts, TextStyle style);

} // namespace cpuslack::report
