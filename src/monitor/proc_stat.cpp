#include "monitor/proc_stat.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace cpuslack {

namespace {

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) { return b > u64_max - a ? u64_max : a + b; }

std::uint64_t sub_floor(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The byte after the line that `p` lies in: past its '\n', or `end`.
const char* next_line(const char* p, const char* end) {
    const void* newline = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    return newline == nullptr ? end : static_cast<const char*>(newline) + 1;
}

constexpr std::uint64_t CpuTimes::*counters[] = {
    &CpuTimes::user,    &CpuTimes::nice,    &CpuTimes::system, &CpuTimes::idle,  &CpuTimes::iowait,
    &CpuTimes::irq,     &CpuTimes::softirq, &CpuTimes::steal,  &CpuTimes::guest, &CpuTimes::guest_nice,
};

// A field of more than 19 digits, which may not fit: read again strictly.
[[gnu::noinline]] std::uint64_t long_field_value(const char* first, const char* last) {
    std::uint64_t value = 0;
    const auto [stop, ec] = std::from_chars(first, last, value);
    return ec == std::errc{} && stop == last ? value : 0;
}

// Scanning a line, byte by byte. In text that ends in '\n', as the kernel's
// does, no scan needs a test for the end of the text: each stops at a line's
// last byte at the latest. Text whose last line is cut short is read `Checked`.
// These loops are the hot path of a tick, about 80 bytes per CPU, so they do no
// more than they must.
template <bool Checked>
struct Scan {
    const char* end;

    [[nodiscard]] bool at_end(const char* p) const { return Checked && p == end; }
    [[nodiscard]] bool line_over(const char* p) const { return at_end(p) || *p == '\n'; }
    [[nodiscard]] bool field_over(const char* p) const { return at_end(p) || *p == ' ' || *p == '\n' || *p == '\t'; }

    const char* skip_digits(const char* p) const {
        while (!at_end(p) && is_digit(*p)) ++p;
        return p;
    }
    const char* skip_blanks(const char* p) const {
        while (!at_end(p) && is_blank(*p)) ++p;
        return p;
    }

    // Past the label when `p` starts a per-CPU line ("cpu" and at least one
    // digit, then a blank or the end of the line), else null.
    const char* past_cpu_label(const char* p) const {
        if (end - p < 4 || p[0] != 'c' || p[1] != 'p' || p[2] != 'u' || !is_digit(p[3])) return nullptr;
        p = skip_digits(p + 4);
        return field_over(p) ? p : nullptr;
    }

    // The digits from `p` on as a number, leaving `p` past them; it wraps
    // after 19 digits, which callers check for. One test per byte both finds
    // and converts a digit: std::from_chars checks for overflow at every digit,
    // which doubled the time per line.
    std::uint64_t digits_value(const char*& p) const {
        std::uint64_t value = 0;
        for (; !at_end(p); ++p) {
            const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
            if (digit > 9) break;
            value = value * 10 + digit;
        }
        return value;
    }

    // The counters after a per-CPU label from counter I on; returns where the
    // line's fields end. `p` is at the byte that ended the label or the
    // previous field. A field that is not a whole u64 in decimal (junk, a sign,
    // or above 2^64-1) counts as 0, so that the fields after it keep their
    // places. Unrolled, so that each counter's place is a constant and each
    // field's branches are predicted on their own.
    template <std::size_t I = 0>
    const char* fields(const char* p, CpuTimes& times) const {
        if constexpr (I < std::size(counters)) {
            if (line_over(p)) return p;
            // The kernel separates fields by one blank, so that is the path to keep short.
            ++p;
            const char* first = p;
            std::uint64_t value = digits_value(p);
            if (p == first) [[unlikely]] {
                p = skip_blanks(p);
                if (line_over(p)) return p;
                first = p;
                value = digits_value(p);
            }
            if (!field_over(p)) [[unlikely]] {
                while (!field_over(p)) ++p;
                value = 0;
            } else if (p - first > 19) [[unlikely]] {
                value = long_field_value(first, p);
            }
            times.*counters[I] = value;
            return fields<I + 1>(p, times);
        } else {
            return p;
        }
    }
};

} // namespace

CpuSample to_sample(const CpuTimes& t) {
    std::uint64_t busy = sub_floor(t.user, t.guest);
    for (const std::uint64_t part : {sub_floor(t.nice, t.guest_nice), t.system, t.irq, t.softirq, t.steal,
                                     t.guest, t.guest_nice}) {
        busy = add_sat(busy, part);
    }
    return {busy, add_sat(add_sat(busy, t.idle), t.iowait)};
}

float usage_percent(CpuSample previous, CpuSample current) {
    const std::uint64_t dbusy = sub_floor(current.busy, previous.busy);
    const std::uint64_t dtotal = std::max<std::uint64_t>(sub_floor(current.total, previous.total), 1);
    return std::min((100.0f * static_cast<float>(dbusy)) / static_cast<float>(dtotal), 100.0f);
}

bool CpuLines::next(CpuTimes& times) {
    const char* p = rest_.data();
    const char* const end = p + rest_.size();
    // Only the last line can lack its '\n', and then the text ends with another byte.
    const bool checked = p != end && end[-1] != '\n';
    const Scan<false> line_ended{end};
    const Scan<true> cut_short{end};
    while (p != end) {
        const char* at = checked ? cut_short.past_cpu_label(p) : line_ended.past_cpu_label(p);
        if (at == nullptr) {
            p = next_line(p, end);
            continue;
        }
        times = CpuTimes{};
        at = checked ? cut_short.fields(at, times) : line_ended.fields(at, times);
        // A line mostly ends right after its tenth field.
        rest_ = {at != end && *at == '\n' ? at + 1 : next_line(at, end), end};
        return true;
    }
    rest_ = {};
    return false;
}

} // namespace cpuslack
