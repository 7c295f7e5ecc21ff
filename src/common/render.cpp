#include "common/render.hpp"

#include <array>
#include <charconv>
#include <cstdint>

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
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto byte = static_cast<unsigned char>(value[i]);
        switch (byte) {
        case '"': out.append(std::string_view("\\\"")); continue;
        case '\\': out.append(std::string_view("\\\\")); continue;
        case '\t': out.append(std::string_view("\\t")); continue;
        case '\r': out.append(std::string_view("\\r")); continue;
        case '\n': out.append(std::string_view("\\n")); continue;
        case '\0': out.append(std::string_view("\\0")); continue;
        default: break;
        }
        if (byte < 0x20 || byte == 0x7f) {
            fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", byte);
        } else if (byte == 0xc2 && i + 1 < value.size() &&
                   static_cast<unsigned char>(value[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(value[i + 1]) <= 0x9f) {
            // C1 control characters, U+0080 to U+009F, encoded as C2 80..9F.
            fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}",
                           static_cast<unsigned char>(value[i + 1]));
            ++i;
        } else {
            out.push_back(value[i]);
        }
    }
    out.push_back('"');
}

} // namespace cpuslack
