#include "config/pause.hpp"

#include "common/fault.hpp"
#include "logging/log.hpp"

#include <algorithm>
#include <ctime>
#include <memory>
#include <new>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace cpuslack {

namespace {

constexpr std::array<std::string_view, 7> day_names = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// \p{White_Space} rather than \s: under UCP, \s also matches U+180E, which is not white space.
// \d under UCP is any decimal digit; the conversion below rejects all but ASCII ones.
constexpr std::string_view dayperiod_pattern =
    R"(\p{White_Space}*(Mon|Tue|Wed|Thu|Fri|Sat|Sun)\p{White_Space}+)"
    R"((\d\d?)\p{White_Space}*:\p{White_Space}*(\d\d?))"
    R"(\p{White_Space}*-\p{White_Space}*)"
    R"((\d\d?)\p{White_Space}*:\p{White_Space}*(\d\d?))";

struct CodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using Regex = std::unique_ptr<pcre2_code, CodeFree>;
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataFree>;

Result<Regex> compile_dayperiod_regex() {
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(dayperiod_pattern.data()),
                                     dayperiod_pattern.size(), PCRE2_UTF | PCRE2_UCP, &error_code,
                                     &error_offset, nullptr);
    if (code == nullptr) {
        std::array<PCRE2_UCHAR, 256> message{};
        pcre2_get_error_message(error_code, message.data(), message.size());
        return std::unexpected(
            Error(reinterpret_cast<const char*>(message.data())).context("Could compile regex(?!)"));
    }
    return Regex(code);
}

Result<std::uint8_t> ascii_number(std::string_view digits) {
    // The pattern allows at most two digits, so the value fits.
    unsigned value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::unexpected(Error("invalid digit found in string"));
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return static_cast<std::uint8_t>(value);
}

// A day's place in the week's arrays.
std::size_t index_of(DayOfWeek day) { return static_cast<std::size_t>(std::to_underlying(day)); }

std::unexpected<Error> invalid(const std::string& s, std::string_view what) {
    return std::unexpected(Error(fmt::format("In dayperiod '{}', {}", s, what)));
}

Result<Dayperiod> interpret_one(const pcre2_code* regex, const std::string& s) {
    const MatchData match(pcre2_match_data_create_from_pattern(regex, nullptr));
    if (!match) {
        throw std::bad_alloc();
    }
    const int matched = pcre2_match(regex, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), 0, 0,
                                    match.get(), nullptr);
    // The configuration reader passes only valid UTF-8, so any failure here is "no match".
    if (matched < 0) {
        return std::unexpected(Error(fmt::format("Could not match '{}' as Dayperiod", s)));
    }
    const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(match.get());
    const auto group = [&](std::size_t i) {
        return std::string_view(s).substr(offsets[2 * i], offsets[2 * i + 1] - offsets[2 * i]);
    };

    const auto day = static_cast<DayOfWeek>(std::ranges::find(day_names, group(1)) - day_names.begin());
    std::array<std::uint8_t, 4> numbers{};
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        auto number = ascii_number(group(i + 2));
        if (!number) {
            return std::unexpected(std::move(number).error());
        }
        numbers[i] = *number;
    }
    const auto [from_hour, from_minute, to_hour, to_minute] = numbers;

    if (from_hour > 23) {
        return invalid(s, "from-hour is invalid");
    }
    if (from_minute > 59) {
        return invalid(s, "from-minute is invalid");
    }
    if (to_hour > 24) {
        return invalid(s, "to-hour is invalid");
    }
    if (to_minute > 59) {
        return invalid(s, "to-minute is invalid");
    }
    if (to_hour == 24 && to_minute != 0) {
        return invalid(s, "end-time is later than 24:00");
    }

    auto begin = make_mptime(from_hour, from_minute);
    if (!begin) {
        return std::unexpected(std::move(begin).error());
    }
    auto end = make_mptime(to_hour, to_minute);
    if (!end) {
        return std::unexpected(std::move(end).error());
    }
    if (!(*begin < *end)) {
        return invalid(s, "begin-time is not earlier than end-time");
    }
    return Dayperiod{day, *begin, *end};
}

} // namespace

std::string_view day_name(DayOfWeek day) { return day_names[index_of(day)]; }

Result<MPTime> make_mptime(std::uint8_t hour, std::uint8_t minute) {
    if (hour == 24 && minute != 0) {
        return std::unexpected(
            Error(fmt::format("if hours is 24, then minutes must be 0, not {}", unsigned{minute})));
    }
    return MPTime{static_cast<std::uint16_t>(hour * 60 + minute)};
}

Result<std::vector<Dayperiod>> interpret_mon_pause_strings(const std::vector<std::string>& mon_pauses) {
    // Most configurations have no pauses: spare their start-up the regex compiler.
    if (mon_pauses.empty()) return std::vector<Dayperiod>{};
    static const Result<Regex> regex = compile_dayperiod_regex();

    std::vector<Dayperiod> periods;
    for (const std::string& s : mon_pauses) {
        if (!regex) {
            return std::unexpected(regex.error());
        }
        auto period = interpret_one(regex->get(), s);
        if (!period) {
            return std::unexpected(std::move(period).error());
        }
        LOG_TRACE("interpret_mon_pause_strings: Dayperiod string={} => dayper={}", s, *period);
        periods.push_back(*period);
    }
    return periods;
}

MonPauseTable build_pause_table(const std::vector<Dayperiod>& periods) {
    MonPauseTable table;
    for (const Dayperiod& period : periods) {
        table.days[index_of(period.weekday)].push_back({period.begin, period.end});
    }
    for (auto& ranges : table.days) {
        std::ranges::sort(ranges);
        const auto [first, last] = std::ranges::unique(ranges);
        ranges.erase(first, last);
    }
    return table;
}

std::pair<DayOfWeek, MPTime> local_mptime_now() { return local_mptime_at(std::time(nullptr)); }

std::pair<DayOfWeek, MPTime> local_mptime_at(std::time_t time) {
    std::tm local{};
    if (localtime_r(&time, &local) == nullptr) {
        internal_fault("the system clock cannot be converted to local time");
    }
    // tm_wday counts from Sunday.
    const auto day = static_cast<DayOfWeek>((local.tm_wday + 6) % 7);
    return {day, MPTime{static_cast<std::uint16_t>(local.tm_hour * 60 + local.tm_min)}};
}

bool is_in_pause_time(const MonPauseTable& table, DayOfWeek day, MPTime now) {
    return std::ranges::any_of(table.days[index_of(day)], [now](const MonPauseTable::Range& range) {
        return range.begin <= now && now < range.end;
    });
}

bool is_in_pause_time(const MonPauseTable& table) {
    // Most configurations have no pauses: their ticks need not read the local time.
    if (std::ranges::all_of(table.days, [](const auto& ranges) { return ranges.empty(); })) return false;
    const auto [day, now] = local_mptime_now();
    return is_in_pause_time(table, day, now);
}

std::optional<std::time_t> last_pause_end(const MonPauseTable& table, std::time_t now) {
    constexpr std::time_t week = std::time_t{7} * 86400;
    const auto paused_at = [&table](std::time_t time) {
        const auto [day, minute] = local_mptime_at(time);
        return is_in_pause_time(table, day, minute);
    };
    std::tm today{};
    if (localtime_r(&now, &today) == nullptr) {
        internal_fault("the system clock cannot be converted to local time");
    }
    // Before any end that counts: none found yet.
    std::time_t latest = now - week - 1;
    for (int days_back = 0; days_back <= 7; ++days_back) {
        // tm_wday counts from Sunday.
        const auto day = static_cast<DayOfWeek>((today.tm_wday - days_back + 13) % 7);
        for (const auto& range : table.days[index_of(day)]) {
            std::tm end = today;
            end.tm_mday -= days_back;
            end.tm_hour = range.end.minutes_after_00 / 60;
            end.tm_min = range.end.minutes_after_00 % 60;
            end.tm_sec = 0;
            end.tm_isdst = -1;
            const std::time_t at = std::mktime(&end);
            if (at == -1 || at > now || at < now - week) continue;
            // The clock leaves the pauses only where no overlapping range or the
            // next day's 0:00 carries on. An end in the hour that a change to or
            // from summer time skips or repeats may be missed or an hour early.
            if (paused_at(at) || !paused_at(at - 60)) continue;
            latest = std::max(latest, at);
        }
    }
    if (latest < now - week) return std::nullopt;
    return latest;
}

} // namespace cpuslack

fmt::format_context::iterator fmt::formatter<cpuslack::MPTime>::format(const cpuslack::MPTime& time,
                                                                       fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "MPTime {{ minutes_after_00: {} }}", time.minutes_after_00);
}

fmt::format_context::iterator fmt::formatter<cpuslack::Dayperiod>::format(const cpuslack::Dayperiod& period,
                                                                          fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "Dayperiod {{ weekday: {}, range: {}..{} }}",
                          cpuslack::day_name(period.weekday), period.begin, period.end);
}
