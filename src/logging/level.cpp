#include "logging/level.hpp"

#include <algorithm>
#include <array>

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

} // namespace cpuslack::logging
