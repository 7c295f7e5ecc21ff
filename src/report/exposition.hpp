#pragma once

// The escapes of the Prometheus text exposition format. Without them a line
// break or a backslash in a text, or a double quote in a label value, would
// end it early and break the whole file for the collector.

#include <string>
#include <string_view>

namespace cpuslack::report {

// A backslash as \\ and a line feed as \n.
void append_help_text(std::string& out, std::string_view text);

// As HELP text, and a double quote as \", since the value stands between quotes.
void append_label_value(std::string& out, std::string_view text);

} // namespace cpuslack::report
