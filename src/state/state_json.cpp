#include "state/state_json.hpp"

#include "common/render.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <utility>

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace cpuslack {

namespace {

struct Field {
    std::string_view name;
    // Null for lowusage_counts, the one field that is not a number.
    std::uint64_t LowUsageCounts::*number;
};

// In the order of the array form's positions.
constexpr std::array<Field, 4> fields{{
    {"n_ticks", &LowUsageCounts::n_ticks},
    {"lowusage_counts", nullptr},
    {"total_lowusage_count", &LowUsageCounts::total_lowusage_count},
    {"last_measure_interval_s", &LowUsageCounts::last_measure_interval_s},
}};
constexpr std::size_t counts_field = 1;

// A value as the reader delivered it, kept only to be checked or named in an error.
struct Token {
    enum class Kind { null, boolean, number, string, map, sequence };
    Kind kind;
    // The raw number, the decoded string, or true/false.
    std::string_view text;

    [[nodiscard]] bool is_container() const { return kind == Kind::map || kind == Kind::sequence; }
};

bool is_integer_text(std::string_view number) {
    return number.find_first_of(".eE") == std::string_view::npos;
}

std::string describe(const Token& token) {
    switch (token.kind) {
    case Token::Kind::null: return "null";
    case Token::Kind::boolean: return fmt::format("boolean `{}`", token.text);
    case Token::Kind::number:
        return fmt::format("{} `{}`", is_integer_text(token.text) ? "integer" : "floating point", token.text);
    case Token::Kind::string: return fmt::format("string {}", Quoted{token.text});
    case Token::Kind::map: return "map";
    case Token::Kind::sequence: return "sequence";
    }
    std::unreachable();
}

// The value of a number field, or the description of why the token is none.
std::expected<std::uint64_t, std::string> to_u64(const Token& token) {
    if (token.kind != Token::Kind::number || !is_integer_text(token.text)) {
        return std::unexpected(fmt::format("invalid type: {}, expected u64", describe(token)));
    }
    if (token.text == "-0") return 0;
    std::uint64_t value = 0;
    const char* end = token.text.data() + token.text.size();
    const auto [stop, ec] = std::from_chars(token.text.data(), end, value);
    if (ec != std::errc{} || stop != end) {
        return std::unexpected(fmt::format("invalid value: {}, expected u64", describe(token)));
    }
    return value;
}

// A description and the 0-based byte it points at.
struct Failure {
    std::string description;
    std::size_t offset = 0;
};

Error error_at(std::string_view text, const Failure& failure) {
    const auto before = text.substr(0, failure.offset);
    const auto line_break = before.rfind('\n');
    const std::size_t line_start = line_break == std::string_view::npos ? 0 : line_break + 1;
    return Error(fmt::format("{} at line {} column {}", failure.description,
                             std::ranges::count(before, '\n') + 1, failure.offset - line_start + 1));
}

// A syntax error found by RapidJSON itself, worded like the other messages.
Failure syntax_failure(std::string_view text, const rapidjson::ParseResult& parsed) {
    // The reader takes a NUL byte for the end of the text, so its own words would mislead.
    if (parsed.Offset() < text.size() && text[parsed.Offset()] == '\0') {
        return {"unexpected NUL byte", parsed.Offset()};
    }
    std::string description = rapidjson::GetParseError_En(parsed.Code());
    if (description.ends_with('.')) description.pop_back();
    description[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(description[0])));
    return {std::move(description), parsed.Offset()};
}

// Fills a record from the reader's events. The iterative reader calls the handler of a
// scalar or key right after consuming it, and that of a bracket before consuming the
// bracket; an error points at the token's last byte either way.
class StateHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, StateHandler> {
public:
    explicit StateHandler(const rapidjson::MemoryStream& stream) : stream_(&stream) {}

    bool Null() { return value({Token::Kind::null, {}}); }
    bool Bool(bool b) { return value({Token::Kind::boolean, b ? "true" : "false"}); }
    bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
        return value({Token::Kind::number, {str, length}});
    }
    bool String(const char* str, rapidjson::SizeType length, bool) {
        return value({Token::Kind::string, {str, length}});
    }
    bool StartObject() { return at_bracket(value({Token::Kind::map, {}})); }
    bool StartArray() { return at_bracket(value({Token::Kind::sequence, {}})); }

    bool Key(const char* str, rapidjson::SizeType length, bool) {
        if (state_ == State::skip) return true;
        return member({str, length});
    }

    bool EndObject(rapidjson::SizeType) {
        if (state_ == State::skip) return leave_nested();
        if (!seen_[counts_field]) return at_bracket(fail("missing field `lowusage_counts`"));
        return true;
    }

    bool EndArray(rapidjson::SizeType length) {
        if (state_ == State::skip) return leave_nested();
        if (state_ == State::counts) {
            state_ = container_;
            return true;
        }
        if (length < 2 || length > fields.size()) {
            return at_bracket(
                fail(fmt::format("invalid length {}, expected struct LowUsageCounts with 4 elements", length)));
        }
        return true;
    }

    [[nodiscard]] const Failure& failure() const { return failure_; }
    LowUsageCounts take() && { return std::move(result_); }

private:
    enum class State {
        root,      // before the root value
        members,   // in the root object, between members
        field,     // before the value of the known key `field_`
        counts,    // inside lowusage_counts
        positions, // in the root array, before the value at `position_`
        skip,      // inside or before a value nobody reads, `depth_` containers deep
    };

    bool value(const Token& token) {
        switch (state_) {
        case State::root: return root(token);
        case State::field: return field_value(field_, token);
        case State::counts: return count(token);
        case State::positions: return position(token);
        case State::skip: return skip(token);
        case State::members: break; // the reader delivers only keys and the closing brace here
        }
        std::unreachable();
    }

    bool root(const Token& token) {
        if (!token.is_container()) {
            return fail(fmt::format("invalid type: {}, expected struct LowUsageCounts", describe(token)));
        }
        container_ = token.kind == Token::Kind::map ? State::members : State::positions;
        state_ = container_;
        return true;
    }

    bool member(std::string_view name) {
        const auto known = std::ranges::find(fields, name, &Field::name);
        if (known == fields.end()) {
            state_ = State::skip;
            return true;
        }
        field_ = static_cast<std::size_t>(known - fields.begin());
        if (seen_[field_]) return fail(fmt::format("duplicate field `{}`", name));
        seen_[field_] = true;
        state_ = State::field;
        return true;
    }

    bool field_value(std::size_t field, const Token& token) {
        const auto number_member = fields[field].number;
        if (number_member == nullptr) {
            if (token.kind != Token::Kind::sequence) {
                return fail(fmt::format("invalid type: {}, expected a sequence", describe(token)));
            }
            state_ = State::counts;
            return true;
        }
        const auto number = to_u64(token);
        if (!number) return fail(number.error());
        result_.*number_member = *number;
        state_ = container_;
        return true;
    }

    bool count(const Token& token) {
        const auto number = to_u64(token);
        if (!number) return fail(number.error());
        result_.lowusage_counts.push_back(*number);
        return true;
    }

    bool position(const Token& token) {
        if (position_ < fields.size()) return field_value(position_++, token);
        // Surplus values are only counted, and the reader does that for the closing bracket.
        state_ = State::skip;
        return skip(token);
    }

    bool skip(const Token& token) {
        if (token.is_container()) {
            ++depth_;
        } else if (depth_ == 0) {
            state_ = container_;
        }
        return true;
    }

    bool leave_nested() {
        if (--depth_ == 0) state_ = container_;
        return true;
    }

    bool fail(std::string description) {
        failure_ = {std::move(description), stream_->Tell() - 1};
        return false;
    }

    // The outcome of a bracket's event: a failure there points at the bracket, still unread.
    bool at_bracket(bool outcome) {
        if (!outcome) ++failure_.offset;
        return outcome;
    }

    const rapidjson::MemoryStream* stream_;
    LowUsageCounts result_;
    State state_ = State::root;
    // Where a value inside the root container returns to: members or positions.
    State container_ = State::root;
    std::size_t field_ = 0;
    std::size_t position_ = 0;
    std::size_t depth_ = 0;
    std::array<bool, fields.size()> seen_{};
    Failure failure_;
};

} // namespace

void append_state_json(fmt::memory_buffer& out, const LowUsageCounts& state) {
    fmt::format_to(std::back_inserter(out),
                   R"({{"n_ticks":{},"lowusage_counts":[{}],)"
                   R"("total_lowusage_count":{},"last_measure_interval_s":{}}})",
                   state.n_ticks, fmt::join(state.lowusage_counts, ","), state.total_lowusage_count,
                   state.last_measure_interval_s);
}

std::size_t max_state_json_size(std::size_t n_counts) {
    constexpr std::string_view punctuation =
        R"({"n_ticks":,"lowusage_counts":[],"total_lowusage_count":,"last_measure_interval_s":})";
    constexpr std::size_t widest_number = std::numeric_limits<std::uint64_t>::digits10 + 1;
    const std::size_t commas = n_counts == 0 ? 0 : n_counts - 1;
    return punctuation.size() + (3 + n_counts) * widest_number + commas;
}

Result<LowUsageCounts> parse_state_json(std::string_view text) {
    // Bounded by the length, as the view has no terminating NUL. The reader still takes a NUL
    // inside the text for the end, so whatever follows where it stopped is checked here.
    rapidjson::MemoryStream stream(text.data(), text.size());
    StateHandler handler(stream);
    rapidjson::Reader reader;
    // Iterative: the recursive parser takes a stack frame per nesting level, so a
    // deeply nested document would overflow the stack instead of being read or refused.
    const auto parsed = reader.Parse<rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseStopWhenDoneFlag |
                                     rapidjson::kParseIterativeFlag>(stream, handler);
    if (parsed.Code() == rapidjson::kParseErrorTermination) {
        return std::unexpected(error_at(text, handler.failure()));
    }
    if (parsed.IsError()) return std::unexpected(error_at(text, syntax_failure(text, parsed)));

    const auto rest = text.find_first_not_of(" \t\n\r", stream.Tell());
    if (rest != std::string_view::npos) return std::unexpected(error_at(text, {"trailing characters", rest}));
    return std::move(handler).take();
}

} // namespace cpuslack
