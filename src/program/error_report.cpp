/*
 * Turns an error chain into the text shown when the program fails, and gives the exit status that
 * goes with it. The first message becomes the headline and the rest are listed as causes.
 */
#include "program/error_report.hpp"

#include <cstdio>
#include <fmt/format.h>
#include <string_view>

namespace cpuslack {

namespace {

// Writes a message whose lines after the first are indented like its first.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the indent is always a literal of spaces.
void append_indented(std::string& out, std::string_view message, std::string_view continuation) {
    std::size_t start = 0;
    for (;;) {
        const auto end = message.find('\n', start);
        // On the last line `end` is npos, and substr cuts the oversized length to what is left.
        out.append(message.substr(start, end - start));
        if (end == std::string_view::npos) break;
        out.push_back('\n');
        out.append(continuation);
        start = end + 1;
    }
}

} // namespace

// The chain must hold at least one message. A single cause is only indented; two or more are
// numbered from 0.
std::string render_error_report(const Error& error) {
    const auto& chain = error.chain();
    std::string out = "Error: " + chain.front();
    if (chain.size() > 1) {
        out += "\n\nCaused by:";
        const bool numbered = chain.size() > 2;
        for (std::size_t i = 1; i < chain.size(); ++i) {
            out.push_back('\n');
            if (numbered) {
                // The number padded to five, the colon and the space make seven columns, the width
                // of the continuation indent.
                out += fmt::format("{:>5}: ", i - 1);
                append_indented(out, chain[i], "       ");
            } else {
                out += "    ";
                append_indented(out, chain[i], "    ");
            }
        }
    }
    out.push_back('\n');
    return out;
}

int write_error_report(const Error& error) {
    // Flushed first, so that buffered output comes before the error when both streams go to the
    // same place.
    std::fflush(stdout);
    std::fputs(render_error_report(error).c_str(), stderr);
    return 1;
}

} // namespace cpuslack
