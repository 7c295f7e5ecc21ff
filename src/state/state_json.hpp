#pragma once

#include "common/error.hpp"
#include "state/usage_state.hpp"

#include <cstddef>
#include <string_view>

#include <fmt/format.h>

namespace cpuslack {

// Appends the compact written form, keys in declaration order, no line break:
// {"n_ticks":0,"lowusage_counts":[],"total_lowusage_count":0,"last_measure_interval_s":0}
void append_state_json(fmt::memory_buffer& out, const LowUsageCounts& state);

// The length of the longest written form with `n_counts` counters: every number
// at its widest. Reserving it lets a buffer be reused without ever growing.
std::size_t max_state_json_size(std::size_t n_counts);

// Decodes the non-empty text of a state file: an object with the keys in any
// order (unknown keys skipped), or an array of two to four values by position.
// The error is the reader's description ending in " at line L column C".
Result<LowUsageCounts> parse_state_json(std::string_view text);

} // namespace cpuslack
