/*
 * Ends the process with a message on stderr; the overflow form only words the message.
 */
#include "common/fault.hpp"

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>

namespace cpuslack {

void internal_fault(std::string_view what) {
    // Flushed first, so that earlier output comes before the message where both streams share a
    // destination.
    std::fflush(stdout);
    fmt::print(stderr, "cpuslack: internal fault: {}\n", what);
    std::exit(101);
}

void internal_fault_overflow(std::string_view counter) { internal_fault(fmt::format("{} overflowed", counter)); }

} // namespace cpuslack
