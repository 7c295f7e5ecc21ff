#pragma once

#include "common/error.hpp"

#include <string>

namespace cpuslack {

// "Error: " and the error chain as written to standard error, ending in a newline.
std::string render_error_report(const Error& error);

// Writes the report after what standard output holds, and returns the failure's exit status, 1.
int write_error_report(const Error& error);

} // namespace cpuslack
