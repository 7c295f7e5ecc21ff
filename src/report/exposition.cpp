#include "report/exposition.hpp"

namespace cpuslack::report {

namespace {

void append_escaped(std::string& out, std::string_view text, bool quoted) {
    for (const char c : text) {
        if (c == '\\') {
            out += R"(\\)";
        } else if (c == '\n') {
            out += R"(\n)";
        } else if (c == '"' && quoted) {
            out += R"(\")";
        } else {
            out += c;
        }
    }
}

} // namespace

void append_help_text(std::string& out, std::string_view text) { append_escaped(out, text, false); }

void append_label_value(std::string& out, std::string_view text) { append_escaped(out, text, true); }

} // namespace cpuslack::report
