#pragma once

#include "report/facts.hpp"

#include <string>

namespace cpuslack::report {

// The facts as one compact JSON object with a line break after it: stable
// keys, numbers as numbers, seconds as whole numbers, null for what is unknown.
std::string render_json(const Facts& facts);

} // namespace cpuslack::report
