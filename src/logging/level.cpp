#include "logging/level.hpp"

#include "common/text.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace cpuslack::logging {

namespace {

struct LevelText {
    std::string_view name;
    std::string_view digit;
    spdlog::level::level_enum level;
};

constexpr std::array<LevelText, 5> level_texts{{
    {"error", "1", spdlog::level::err},
    {"warn", "2", spdlog::level::warn},
    {"info", "3", spdlog::level::info},
    {"debug", "4", spdlog::level::debug},
    {"trace", "5", spdlog::level::trace},
}};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view text, std::string_view lower_name) {
    return std::ranges::equal(text, lower_name, {}, ascii_lower);
}

} // namespace

std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
    for (const auto& entry : level_texts) {
        if (text == entry.digit || equals_ignoring_case(text, entry.name)) {
            return entry.level;
        }
    }
    return std::nullopt;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the order of the declaration, console first.
Result<LogLevels> check_log_levels(std::string_view console_level_text, std::string_view journal_level_text) {
    const std::string_view console_text = utf8_environment("CPUSLACK_LOG").value_or(console_level_text);
    const auto console = parse_level(console_text);
    if (!console) {
        return std::unexpected(Error(fmt::format("Unknown console log level: {}", console_text)));
    }
    const auto journal = parse_level(journal_level_text);
    if (!journal) {
        return std::unexpected(Error("Unknown journald log level"));
    }
    return LogLevels{*console, *journal};
}

} // namespace cpuslack::logging
