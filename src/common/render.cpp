#include "common/render.hpp"

#include "common/fault.hpp"
#include "common/text.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <utility>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace cpuslack {

namespace {

template <class F>
void append_shortest_fixed(fmt::memory_buffer& out, F value) {
    // Large enough for the longest fixed form of a double (denormals need ~330 digits).
    std::array<char, 400> digits;
    auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), value,
                                   std::chars_format::fixed);
    if (ec != std::errc{}) {
        end = fmt::format_to(digits.data(), "{}", value);
    }
    out.append(digits.data(), end);
}

// Whole part, then the fraction (of `fraction_digits` digits) without trailing zeros.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): whole before fraction, as they are written.
void append_decimal(fmt::memory_buffer& out, std::uint64_t whole, std::uint64_t fraction,
                    int fraction_digits, std::string_view unit) {
    fmt::format_to(std::back_inserter(out), "{}", whole);
    if (fraction != 0) {
        while (fraction % 10 == 0) {
            fraction /= 10;
            --fraction_digits;
        }
        fmt::format_to(std::back_inserter(out), ".{:0{}}", fraction, fraction_digits);
    }
    out.append(unit);
}

// The escape of a character that has a short one, or nothing.
std::string_view short_escape(std::string_view character) {
    if (character.size() != 1) return {};
    switch (character[0]) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\t': return "\\t";
    case '\r': return "\\r";
    case '\n': return "\\n";
    case '\0': return "\\0";
    default: return {};
    }
}

// The code point of one valid UTF-8 sequence.
std::uint32_t code_point(std::string_view character) {
    const auto lead = static_cast<unsigned char>(character[0]);
    if (character.size() == 1) return lead;
    // The lead byte carries 7 - length bits, each further byte 6.
    std::uint32_t value = lead & (0x7fu >> character.size());
    for (const char next : character.substr(1)) {
        value = (value << 6) | (static_cast<unsigned char>(next) & 0x3fu);
    }
    return value;
}

// Whether an operator reading a log would not see the character: controls,
// format characters, private use, unassigned code points and the line and
// paragraph separators, by the Unicode tables that PCRE2 keeps. Compiled on
// first use and kept: strings are quoted only in traces and error reports.
bool is_hidden(std::string_view character) {
    static const auto matcher = [] {
        constexpr std::string_view pattern = R"([\p{Cc}\p{Cf}\p{Co}\p{Cn}\p{Zl}\p{Zp}])";
        int error_code = 0;
        PCRE2_SIZE error_offset = 0;
        pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                         PCRE2_UTF | PCRE2_ANCHORED, &error_code, &error_offset, nullptr);
        pcre2_match_data* match = code == nullptr ? nullptr : pcre2_match_data_create_from_pattern(code, nullptr);
        if (match == nullptr) internal_fault("could not compile the pattern of hidden characters");
        return std::pair{code, match};
    }();
    // The character is one whole UTF-8 sequence, checked already.
    return pcre2_match(matcher.first, reinterpret_cast<PCRE2_SPTR>(character.data()), character.size(), 0,
                       PCRE2_NO_UTF_CHECK, matcher.second, nullptr) > 0;
}

} // namespace

void append_shortest(fmt::memory_buffer& out, float value) { append_shortest_fixed(out, value); }
void append_shortest(fmt::memory_buffer& out, double value) { append_shortest_fixed(out, value); }

void append_duration(fmt::memory_buffer& out, std::chrono::nanoseconds value) {
    const auto total = static_cast<std::uint64_t>(value.count() < 0 ? 0 : value.count());
    const std::uint64_t seconds = total / 1'000'000'000;
    const std::uint64_t nanos = total % 1'000'000'000;
    if (seconds > 0) {
        append_decimal(out, seconds, nanos, 9, "s");
    } else if (nanos >= 1'000'000) {
        append_decimal(out, nanos / 1'000'000, nanos % 1'000'000, 6, "ms");
    } else if (nanos >= 1'000) {
        append_decimal(out, nanos / 1'000, nanos % 1'000, 3, "µs");
    } else {
        append_decimal(out, nanos, 0, 0, "ns");
    }
}

void append_quoted(fmt::memory_buffer& out, std::string_view value) {
    out.push_back('"');
    while (!value.empty()) {
        const auto sequence = next_utf8_sequence(value);
        const std::string_view character = value.substr(0, sequence.length);
        value.remove_prefix(sequence.length);
        if (const auto escape = short_escape(character); !escape.empty()) {
            out.append(escape);
        } else if (sequence.valid && is_hidden(character)) {
            fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", code_point(character));
        } else {
            // A character that shows, or bytes that are not UTF-8: as they are.
            out.append(character);
        }
    }
    out.push_back('"');
}

} // namespace cpuslack
