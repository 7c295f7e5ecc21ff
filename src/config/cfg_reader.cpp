#include "config/cfg.hpp"

#include "common/render.hpp"
#include "common/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <limits>
#include <new>
#include <optional>
#include <variant>

#include <yaml.h>

namespace cpuslack {

namespace {

std::string at(const yaml_mark_t& mark) {
    return fmt::format(" at line {} column {}", mark.line + 1, mark.column + 1);
}

// libyaml places an unreadable character by its byte offset only; count lines and
// characters as its marks do.
std::string at_offset(std::string_view text, std::size_t offset) {
    const auto before = text.substr(0, offset);
    const auto line_break = before.rfind('\n');
    const auto line = before.substr(line_break == std::string_view::npos ? 0 : line_break + 1);
    const auto is_lead_byte = [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; };
    return fmt::format(" at line {} column {}", std::ranges::count(before, '\n') + 1,
                       std::ranges::count_if(line, is_lead_byte) + 1);
}

// libyaml's event stream over one text; owns the parser and the current event.
class EventStream {
public:
    explicit EventStream(std::string_view text) : text_(text) {
        if (yaml_parser_initialize(&parser_) == 0) throw std::bad_alloc();
        // libyaml asserts a non-null input, which an empty view need not have.
        const char* const data = text.empty() ? "" : text.data();
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(data), text.size());
    }
    ~EventStream() {
        yaml_event_delete(&event_);
        yaml_parser_delete(&parser_);
    }
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    Result<void> advance() {
        yaml_event_delete(&event_);
        if (yaml_parser_parse(&parser_, &event_) == 0) return std::unexpected(syntax_error());
        return {};
    }

    const yaml_event_t& event() const { return event_; }

private:
    Error syntax_error() const {
        switch (parser_.error) {
        case YAML_MEMORY_ERROR: throw std::bad_alloc();
        case YAML_READER_ERROR:
            return Error(fmt::format("{}{}", parser_.problem, at_offset(text_, parser_.problem_offset)));
        default: return Error(fmt::format("{}{}", parser_.problem, at(parser_.problem_mark)));
        }
    }

    std::string_view text_;
    yaml_parser_t parser_{};
    yaml_event_t event_{};
};

std::string_view scalar_text(const yaml_event_t& event) {
    return {reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length};
}

bool is_plain_scalar(const yaml_event_t& event) {
    return event.type == YAML_SCALAR_EVENT && event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
}

// A key or document with nothing after it.
bool is_empty_value(const yaml_event_t& event) {
    return is_plain_scalar(event) && event.data.scalar.length == 0;
}

// Whatever node starts at `event` when `expected` was wanted; `key` is empty for the root.
Error wrong_node(std::string_view key, const yaml_event_t& event, std::string_view expected) {
    const std::string subject = key.empty() ? "" : fmt::format("{}: ", key);
    switch (event.type) {
    case YAML_ALIAS_EVENT:
        return Error(fmt::format("{}aliases are not supported{}", subject, at(event.start_mark)));
    case YAML_SEQUENCE_START_EVENT:
    case YAML_MAPPING_START_EVENT:
        return Error(fmt::format("{}invalid type: {}, expected {}{}", subject,
                                 event.type == YAML_SEQUENCE_START_EVENT ? "sequence" : "mapping",
                                 expected, at(event.start_mark)));
    default:
        return Error(fmt::format("{}invalid type: {} {}, expected {}{}", subject,
                                 is_plain_scalar(event) ? "string" : "quoted string",
                                 Quoted{scalar_text(event)}, expected, at(event.start_mark)));
    }
}

// The digits after an optional sign: 0x, 0o or 0b and digits in that base, or decimal
// digits where a leading zero may only stand alone (08 is not a number).
std::optional<std::uint64_t> parse_magnitude(std::string_view text) {
    int base = 10;
    if (text.size() >= 2 && text[0] == '0') {
        switch (text[1]) {
        case 'x': base = 16; break;
        case 'o': base = 8; break;
        case 'b': base = 2; break;
        default: return std::nullopt;
        }
        text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    return parse_magnitude(text);
}

std::optional<std::int64_t> parse_signed(std::string_view text) {
    const bool negative = text.starts_with('-');
    if (negative || text.starts_with('+')) text.remove_prefix(1);
    const auto magnitude = parse_magnitude(text);
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!magnitude || *magnitude > max + (negative ? 1u : 0u)) return std::nullopt;
    // Negating in unsigned arithmetic reaches INT64_MIN without overflow.
    return static_cast<std::int64_t>(negative ? 0 - *magnitude : *magnitude);
}

std::optional<bool> parse_bool(std::string_view text) {
    if (text == "true" || text == "True" || text == "TRUE") return true;
    if (text == "false" || text == "False" || text == "FALSE") return false;
    return std::nullopt;
}

// Numbers and booleans are plain scalars only: a quoted "5" is meant as text.
template <class T>
Result<void> convert_plain(const yaml_event_t& event, std::string_view key, std::string_view expected,
                           std::optional<T> (*parse)(std::string_view), T& out) {
    if (!is_plain_scalar(event)) return std::unexpected(wrong_node(key, event, expected));
    const auto text = scalar_text(event);
    const auto value = parse(text);
    if (!value) {
        return std::unexpected(Error(fmt::format("{}: invalid value {}, expected {}{}", key, Quoted{text},
                                                 expected, at(event.start_mark))));
    }
    out = *value;
    return {};
}

Result<void> read_value(EventStream& stream, std::string_view key, std::uint64_t& out) {
    return convert_plain(stream.event(), key, "an unsigned 64-bit integer", parse_unsigned, out);
}

Result<void> read_value(EventStream& stream, std::string_view key, std::int64_t& out) {
    return convert_plain(stream.event(), key, "a signed 64-bit integer", parse_signed, out);
}

Result<void> read_value(EventStream& stream, std::string_view key, bool& out) {
    return convert_plain(stream.event(), key, "a boolean (true or false)", parse_bool, out);
}

Result<void> read_value(EventStream& stream, std::string_view key, std::string& out) {
    const auto& event = stream.event();
    if (event.type != YAML_SCALAR_EVENT) return std::unexpected(wrong_node(key, event, "a string"));
    out = scalar_text(event);
    return {};
}

// A sequence of scalars, or nothing at all for an empty list.
Result<void> read_value(EventStream& stream, std::string_view key, std::vector<std::string>& out) {
    if (is_empty_value(stream.event())) return {};
    if (stream.event().type != YAML_SEQUENCE_START_EVENT) {
        return std::unexpected(wrong_node(key, stream.event(), "a sequence of strings"));
    }
    for (;;) {
        if (auto advanced = stream.advance(); !advanced) return advanced;
        const auto& item = stream.event();
        if (item.type == YAML_SEQUENCE_END_EVENT) return {};
        if (item.type != YAML_SCALAR_EVENT) {
            return std::unexpected(wrong_node(key, item, "a string for each item"));
        }
        out.emplace_back(scalar_text(item));
    }
}

// Moves past the node that starts at the current event, however deeply nested.
Result<void> skip_node(EventStream& stream) {
    std::size_t depth = 0;
    for (;;) {
        switch (stream.event().type) {
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: ++depth; break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: --depth; break;
        default: break;
        }
        if (depth == 0) return {};
        if (auto advanced = stream.advance(); !advanced) return advanced;
    }
}

struct Field {
    std::string_view name;
    std::variant<std::uint64_t Cfg::*, std::int64_t Cfg::*, bool Cfg::*, std::string Cfg::*,
                 std::vector<std::string> Cfg::*>
        member;
};

constexpr std::array<Field, 11> fields{{
    {"boot_time_sleep_s", &Cfg::boot_time_sleep_s},
    {"certainty_time_s", &Cfg::certainty_time_s},
    {"journal_log_level", &Cfg::journal_log_level},
    {"margin_low_total_usage_pct", &Cfg::margin_low_total_usage_pct},
    {"measure_interval_s", &Cfg::measure_interval_s},
    {"minimum_cpu_count", &Cfg::minimum_cpu_count},
    {"mon_pauses", &Cfg::mon_pauses},
    {"randomize_interval", &Cfg::randomize_interval},
    {"threshold_low_usage_pct", &Cfg::threshold_low_usage_pct},
    {"workdir", &Cfg::workdir},
    {"profile_weeks", &Cfg::profile_weeks},
}};

const Field* find_field(const yaml_event_t& key) {
    if (key.type != YAML_SCALAR_EVENT) return nullptr;
    const auto found = std::ranges::find(fields, scalar_text(key), &Field::name);
    return found == fields.end() ? nullptr : &*found;
}

// The root mapping, from the event after its start to its end.
Result<void> read_fields(EventStream& stream, Cfg& cfg) {
    std::array<bool, fields.size()> seen{};
    for (;;) {
        if (auto advanced = stream.advance(); !advanced) return advanced;
        const auto& key = stream.event();
        if (key.type == YAML_MAPPING_END_EVENT) return {};
        if (key.type == YAML_ALIAS_EVENT) {
            // An alias might stand for a field's name; ignoring it could drop a setting unseen.
            return std::unexpected(
                Error(fmt::format("aliases are not supported as keys{}", at(key.start_mark))));
        }
        const Field* field = find_field(key);
        if (field == nullptr) {
            if (auto skipped = skip_node(stream); !skipped) return skipped;
            if (auto advanced = stream.advance(); !advanced) return advanced;
            if (auto skipped = skip_node(stream); !skipped) return skipped;
            continue;
        }
        const auto index = static_cast<std::size_t>(field - fields.data());
        if (seen[index]) {
            return std::unexpected(
                Error(fmt::format("duplicate field `{}`{}", field->name, at(key.start_mark))));
        }
        seen[index] = true;
        if (auto advanced = stream.advance(); !advanced) return advanced;
        auto read = std::visit([&](auto member) { return read_value(stream, field->name, cfg.*member); },
                               field->member);
        if (!read) return read;
    }
}

// The whole stream: no document, or one whose root is a mapping or empty.
Result<void> read_stream(EventStream& stream, Cfg& cfg) {
    // Past the stream start to the first document, if there is one.
    for (int i = 0; i < 2; ++i) {
        if (auto advanced = stream.advance(); !advanced) return advanced;
    }
    if (stream.event().type == YAML_STREAM_END_EVENT) return {};

    if (auto advanced = stream.advance(); !advanced) return advanced;
    const auto& root = stream.event();
    if (root.type == YAML_MAPPING_START_EVENT) {
        if (auto read = read_fields(stream, cfg); !read) return read;
    } else if (!is_empty_value(root)) {
        return std::unexpected(wrong_node("", root, "a mapping of configuration fields"));
    }

    // Past the document end to what follows it.
    for (int i = 0; i < 2; ++i) {
        if (auto advanced = stream.advance(); !advanced) return advanced;
    }
    if (stream.event().type == YAML_DOCUMENT_START_EVENT) {
        return std::unexpected(Error(fmt::format("the configuration file holds more than one document{}",
                                                 at(stream.event().start_mark))));
    }
    return {};
}

} // namespace

Result<Cfg> parse_cfg(std::string_view text) {
    EventStream stream(text);
    Cfg cfg;
    if (auto read = read_stream(stream, cfg); !read) return std::unexpected(std::move(read.error()));
    return cfg;
}

Result<Cfg> read_cfg(const std::string& path) {
    auto text = read_text_file(path);
    if (!text) {
        return std::unexpected(
            std::move(text.error()).context(fmt::format("Could not read from config file at path {}", path)));
    }
    auto cfg = parse_cfg(*text);
    if (!cfg) {
        return std::unexpected(
            std::move(cfg.error()).context(fmt::format("Invalid content in config file at path {}", path)));
    }
    return cfg;
}

} // namespace cpuslack
