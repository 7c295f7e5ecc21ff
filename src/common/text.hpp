#pragma once

#include "common/error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace cpuslack {

// The cause given for bytes that are not UTF-8.
inline constexpr std::string_view invalid_utf8_message = "stream did not contain valid UTF-8";

// The UTF-8 sequence at the start of a non-empty text: a whole character, or
// the longest prefix of one that is cut short or malformed (at least 1 byte).
struct Utf8Sequence {
    std::size_t length;
    bool valid;
};
Utf8Sequence next_utf8_sequence(std::string_view text);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Each maximal invalid sequence replaced by U+FFFD.
std::string to_lossy_utf8(std::string_view text);

// The value of an environment variable that is set to UTF-8; none otherwise.
std::optional<std::string_view> utf8_environment(const char* name);

// Reads a whole file as UTF-8 text; the error is the operating system's or the UTF-8 one.
Result<std::string> read_text_file(const std::string& path);

} // namespace cpuslack
