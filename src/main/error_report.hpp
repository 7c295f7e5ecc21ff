#pragma once

#include "common/error.hpp"

#include <string>

namespace cpuslack {

// "Error: " and the error chain as written to standard error, ending in a newline.
std::string render_error_report(const Error& error);

} // namespace cpuslack
