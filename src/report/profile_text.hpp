#pragma once

#include "report/profile_facts.hpp"
#include "report/text.hpp"

#include <string>

namespace cpuslack::report {

// "When CPUs were free": a Monday-to-Sunday by 00-23 grid of the CPUs free in
// every recorded week, shaded on a terminal, with what it covers above it and
// a legend below.
std::string profile_section(const ProfileFacts& profile, TextStyle style);

} // namespace cpuslack::report
