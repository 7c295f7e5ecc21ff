#pragma once

#include <string_view>

namespace cpuslack {

// Ends the process with status 101 for a state the program treats as impossible
// (a counter overflow, no randomness from the operating system).
[[noreturn]] void internal_fault(std::string_view what);

} // namespace cpuslack
