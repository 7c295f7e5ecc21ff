#pragma once

// Value renderings shared by log messages, records and the error report.
// Each is a small wrapper with an fmt formatter, so a log statement that no
// output shows never renders it, and rendering itself needs no heap (but for
// the pattern that Quoted compiles once).

#include <chrono>
#include <string_view>
#include <fmt/format.h>

namespace cpuslack {

// A float or double in the shortest decimal form that reads back as the same
// value, never with an exponent and without ".0" for whole numbers: 0, 3.5, 33.333332.
template <class F>
struct Shortest {
    F value;
};
template <class F>
Shortest(F) -> Shortest<F>;

// A duration as 1.5s, 12s, 400.000006ms, 12.5µs or 7ns.
struct DurationText {
    std::chrono::nanoseconds value;
};

// A string in double quotes with backslash escapes: \" \\ \t \r \n \0, and
// as \u{hex} every other character that does not show (the Unicode categories
// Cc, Cf, Co, Cn, Zl and Zp). Bytes that are not UTF-8 pass as they are.
struct Quoted {
    std::string_view value;
};

// Appends the renderings to a buffer; the formatters below use these.
void append_shortest(fmt::memory_buffer& out, float value);
void append_shortest(fmt::memory_buffer& out, double value);
void append_duration(fmt::memory_buffer& out, std::chrono::nanoseconds value);
void append_quoted(fmt::memory_buffer& out, std::string_view value);

namespace detail {
struct PlainFormatter {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    template <class Context>
    auto emit(const fmt::memory_buffer& text, Context& ctx) const {
        return std::copy(text.begin(), text.end(), ctx.out());
    }
};
} // namespace detail

} // namespace cpuslack

template <class F>
struct fmt::formatter<cpuslack::Shortest<F>> : cpuslack::detail::PlainFormatter {
    template <class Context>
    auto format(const cpuslack::Shortest<F>& v, Context& ctx) const {
        fmt::memory_buffer text;
        cpuslack::append_shortest(text, v.value);
        return emit(text, ctx);
    }
};

template <>
struct fmt::formatter<cpuslack::DurationText> : cpuslack::detail::PlainFormatter {
    template <class Context>
    auto format(const cpuslack::DurationText& v, Context& ctx) const {
        fmt::memory_buffer text;
        cpuslack::append_duration(text, v.value);
        return emit(text, ctx);
    }
};

template <>
struct fmt::formatter<cpuslack::Quoted> : cpuslack::detail::PlainFormatter {
    template <class Context>
    auto format(const cpuslack::Quoted& v, Context& ctx) const {
        fmt::memory_buffer text;
        cpuslack::append_quoted(text, v.value);
        return emit(text, ctx);
    }
};
