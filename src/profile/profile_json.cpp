/*
 * Converts a WeekProfile to its compact JSON text and back. Writing appends to a buffer that the
 * caller owns, and max_profile_json_size gives the bound to reserve for it. Reading parses the
 * whole text into a document, then checks version, header numbers and weeks in that order and
 * stops at the first problem. Whatever passes satisfies what the recording code relies on: weeks
 * in strictly rising order, each starting on a Monday, with no peak above the CPU count.
 */
#include "profile/profile_json.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <iterator>
#include <limits>
#include <optional>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

namespace cpuslack {

namespace {

// The widest values are 4294967295, with 10 digits, and 18446744073709551615, with 20.
constexpr std::size_t max_u32_digits = 10;
constexpr std::size_t max_u64_digits = 20;

// Writes one field of all 168 hours as a list. The member pointer picks the field, so peaks and
// ticks share this loop.
void append_numbers(fmt::memory_buffer& out, const ProfileWeek& week, std::uint32_t HourCell::*field) {
    out.push_back('[');
    for (std::size_t hour = 0; hour < hours_per_week; ++hour) {
        if (hour > 0) out.push_back(',');
        fmt::format_to(std::back_inserter(out), "{}", week.hours[hour].*field);
    }
    out.push_back(']');
}

Error at_offset(std::string_view text, std::size_t offset, std::string_view what) {
    const std::string_view before = text.substr(0, std::min(offset, text.size()));
    const auto line_break = before.rfind('\n');
    const std::size_t line_start = line_break == std::string_view::npos ? 0 : line_break + 1;
    return Error(fmt::format("{} at line {} column {}", what, std::ranges::count(before, '\n') + 1,
                             before.size() - line_start + 1));
}

using Value = rapidjson::Value;

// Returns nullptr for an absent member, which the callers treat like one of the wrong type.
// `object` must already be known to be a JSON object.
const Value* member(const Value& object, const char* name) {
    const auto found = object.FindMember(name);
    return found == object.MemberEnd() ? nullptr : &found->value;
}

// Accepts exactly ten characters in the form YYYY-MM-DD that name a Monday, and returns its day
// number: "2026-12-14" gives 20801.
std::optional<std::int64_t> parse_monday(std::string_view text) {
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    const auto number = [](std::string_view digits, auto& out) {
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
        // Requiring the parse to reach the end rejects a part such as "1a", of which from_chars
        // would take only the 1.
        return ec == std::errc{} && end == digits.data() + digits.size();
    };
    // The length is tested first, so that the fixed positions after it are in range.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !number(text.substr(0, 4), year) ||
        !number(text.substr(5, 2), month) || !number(text.substr(8, 2), day)) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{month},
                                           std::chrono::day{day}};
    // Must come before the conversion to days, which carries an overlong day into the next month:
    // 2026-02-30 would become 2026-03-02, a Monday, and pass.
    if (!date.ok()) return std::nullopt;
    const std::chrono::sys_days days{date};
    if (std::chrono::weekday{days} != std::chrono::Monday) return std::nullopt;
    return days.time_since_epoch().count();
}

// 168 whole numbers into one field of every hour.
Result<void> read_hours(const Value* numbers, const char* name, std::uint64_t limit, ProfileWeek& week,
                        std::uint32_t HourCell::*field) {
    // The size is checked before any indexing, so the loop below can read all 168 entries.
    if (numbers == nullptr || !numbers->IsArray() || numbers->Size() != hours_per_week) {
        return std::unexpected(Error(fmt::format("a week's \"{}\" is not a list of {} numbers", name, hours_per_week)));
    }
    for (std::size_t hour = 0; hour < hours_per_week; ++hour) {
        const Value& number = (*numbers)[static_cast<rapidjson::SizeType>(hour)];
        // IsUint64 is false for negative numbers, fractions and other types. Both callers pass a
        // limit that fits 32 bits, so the cast below loses nothing.
        if (!number.IsUint64() || number.GetUint64() > limit) {
            return std::unexpected(Error(fmt::format("a week's \"{}\" holds a number that is not a whole number "
                                                     "from 0 to {}",
                                                     name, limit)));
        }
        week.hours[hour].*field = static_cast<std::uint32_t>(number.GetUint64());
    }
    return {};
}

// Decodes one week, and needs the profile's CPU count to bound the peaks.
Result<ProfileWeek> read_week(const Value& value, std::uint64_t n_cpus) {
    if (!value.IsObject()) return std::unexpected(Error("a week is not an object"));
    ProfileWeek week;
    const Value* start = member(value, "start");
    const auto monday = start != nullptr && start->IsString()
                            ? parse_monday({start->GetString(), start->GetStringLength()})
                            : std::nullopt;
    if (!monday) return std::unexpected(Error("a week's \"start\" is not the date of a Monday (YYYY-MM-DD)"));
    week.start_day = *monday;
    // No more CPUs can be busy than there are: with 4 CPUs a peak of 5 is refused. The cap at the
    // 32-bit maximum matches the field, where record_tick saturates larger counts.
    const std::uint64_t peak_limit = std::min<std::uint64_t>(n_cpus, std::numeric_limits<std::uint32_t>::max());
    if (auto read = read_hours(member(value, "peak_busy_cpus"), "peak_busy_cpus", peak_limit, week,
                               &HourCell::peak_busy_cpus);
        !read) {
        return std::unexpected(std::move(read.error()));
    }
    if (auto read = read_hours(member(value, "ticks"), "ticks", std::numeric_limits<std::uint32_t>::max(), week,
                               &HourCell::ticks);
        !read) {
        return std::unexpected(std::move(read.error()));
    }
    return week;
}

// Absent, zero, negative and fractional values all give nullopt, so the caller needs one test for
// all of them.
std::optional<std::uint64_t> positive(const Value* value) {
    if (value == nullptr || !value->IsUint64() || value->GetUint64() == 0) return std::nullopt;
    return value->GetUint64();
}

} // namespace

// Doubled braces in the format strings stand for one literal brace. The caller clears `out` first
// if it wants only this profile in it.
void append_profile_json(fmt::memory_buffer& out, const WeekProfile& profile) {
    fmt::format_to(std::back_inserter(out), R"({{"version":{},"n_cpus":{},"measure_interval_s":{},"weeks":[)",
                   profile_format_version, profile.n_cpus, profile.measure_interval_s);
    for (std::size_t i = 0; i < profile.weeks.size(); ++i) {
        const ProfileWeek& week = profile.weeks[i];
        fmt::format_to(std::back_inserter(out), R"({}{{"start":"{}","peak_busy_cpus":)", i > 0 ? "," : "",
                       IsoDate{week.start_day});
        append_numbers(out, week, &HourCell::peak_busy_cpus);
        fmt::format_to(std::back_inserter(out), R"(,"ticks":)");
        append_numbers(out, week, &HourCell::ticks);
        out.push_back('}');
    }
    fmt::format_to(std::back_inserter(out), "]}}");
}

// Adds up the fixed text and the widest numbers. One list takes 168 numbers of 10 digits and 167
// commas, 1847 characters, and a week has two. The leading comma is counted for the first week
// too, so the bound is slightly generous. A change to the text written by append_profile_json must
// be repeated in these literals.
std::size_t max_profile_json_size(std::size_t n_weeks) {
    constexpr std::size_t head = std::string_view(R"({"version":,"n_cpus":,"measure_interval_s":,"weeks":[]})").size() +
                                 3 * max_u64_digits;
    // Years beyond four digits widen a date: a sign and six digits at most.
    constexpr std::size_t week = std::string_view(R"(,{"start":"","peak_busy_cpus":[],"ticks":[]})").size() + 13 +
                                 2 * (hours_per_week * (max_u32_digits + 1) - 1);
    return head + n_weeks * week;
}

// Nothing partly decoded gets out: an error anywhere discards the whole profile.
Result<WeekProfile> parse_profile_json(std::string_view text) {
    rapidjson::Document document;
    // A view of nothing may have no bytes behind it.
    document.Parse<rapidjson::kParseValidateEncodingFlag>(text.empty() ? "" : text.data(), text.size());
    // Invalid UTF-8 and further text after the root value also end up here.
    if (document.HasParseError()) {
        return std::unexpected(at_offset(text, document.GetErrorOffset(),
                                         rapidjson::GetParseError_En(document.GetParseError())));
    }
    // Valid JSON may still be a list or a bare number, and member() needs an object.
    if (!document.IsObject()) return std::unexpected(Error("the profile is not a JSON object"));
    const Value* version = member(document, "version");
    if (version == nullptr || !version->IsUint64() || version->GetUint64() != profile_format_version) {
        return std::unexpected(Error(fmt::format("the profile's \"version\" is not {}", profile_format_version)));
    }
    WeekProfile profile;
    const auto n_cpus = positive(member(document, "n_cpus"));
    const auto interval = positive(member(document, "measure_interval_s"));
    if (!n_cpus || !interval) {
        return std::unexpected(Error("the profile's \"n_cpus\" or \"measure_interval_s\" is not a whole number above 0"));
    }
    profile.n_cpus = *n_cpus;
    profile.measure_interval_s = *interval;
    const Value* weeks = member(document, "weeks");
    if (weeks == nullptr || !weeks->IsArray()) return std::unexpected(Error("the profile's \"weeks\" is not a list"));
    // Holds just the stored weeks; load_profile makes room for later ones.
    profile.weeks.reserve(weeks->Size());
    for (const Value& value : weeks->GetArray()) {
        auto week = read_week(value, profile.n_cpus);
        if (!week) return std::unexpected(std::move(week.error()));
        // Strictly rising starts also rule out duplicates. record_tick searches by order and takes
        // the last week as the newest, so it depends on this.
        if (!profile.weeks.empty() && week->start_day <= profile.weeks.back().start_day) {
            return std::unexpected(Error("the profile's weeks are not in order of their start"));
        }
        profile.weeks.push_back(*week);
    }
    return profile;
}

} // namespace cpuslack

// Year, month and day are cast to plain integers so that the zero-padded widths apply: month 3 is
// written as "03".
fmt::format_context::iterator fmt::formatter<cpuslack::IsoDate>::format(const cpuslack::IsoDate& date,
                                                                        fmt::format_context& ctx) const {
    const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{date.day}}};
    return fmt::format_to(ctx.out(), "{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                          static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}
