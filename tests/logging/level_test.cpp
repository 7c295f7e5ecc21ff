/*
 * Checks which texts `parse_level` turns into a level and which it refuses.
 */
#include "logging/level.hpp"

#include <gtest/gtest.h>

namespace cpuslack::logging {
namespace {

using spdlog::level::level_enum;

// A level is given by its full name in any mix of case, or by a digit from 1 for error to 5 for
// trace.
TEST(LevelText, AcceptedTexts) {
    const struct {
        std::string_view text;
        level_enum level;
    } cases[] = {
        {"error", level_enum::err}, {"1", level_enum::err},     {"ERROR", level_enum::err},
        {"warn", level_enum::warn}, {"2", level_enum::warn},    {"wArN", level_enum::warn},
        {"info", level_enum::info}, {"3", level_enum::info},    {"Info", level_enum::info},
        {"debug", level_enum::debug}, {"4", level_enum::debug}, {"DEBUG", level_enum::debug},
        {"trace", level_enum::trace}, {"5", level_enum::trace}, {"TRACE", level_enum::trace},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_level(c.text), c.level) << c.text;
    }
}

// The whole text must match: blanks, leading zeros, prefixes and longer words are refused, and so
// are names spdlog itself knows, such as `critical` and `off`. The last case passes its length so
// that the zero byte is part of the text.
TEST(LevelText, RejectedTexts) {
    const std::string_view cases[] = {
        "",
        "0",
        "6",
        "01",
        " info",
        "info ",
        "inf",
        "infoo",
        "warning",
        "err",
        "critical",
        "off",
        "verbose",
        "cpuslack=debug",
        "\xC4\xB1nfo", // dotless i: only ASCII letters fold
        std::string_view("info\0", 5),
    };
    for (const auto text : cases) {
        EXPECT_EQ(parse_level(text), std::nullopt) << text;
    }
}

} // namespace
} // namespace cpuslack::logging
