#include "common/render.hpp"

#include <gtest/gtest.h>

using namespace cpuslack;
using namespace std::chrono_literals;

TEST(Render, ShortestFloatsWithoutExponent) {
    const std::pair<float, const char*> floats[] = {
        {0.0f, "0"}, {3.5f, "3.5"}, {100.0f, "100"}, {100.0f / 3.0f, "33.333332"},
        {1e-6f, "0.000001"}, {16777216.0f, "16777216"}, {1e10f, "10000000000"},
    };
    for (const auto& [value, text] : floats) {
        EXPECT_EQ(fmt::format("{}", Shortest{value}), text) << text;
    }
    EXPECT_EQ(fmt::format("{}", Shortest{60.0 / 7.0}), "8.571428571428571");
    EXPECT_EQ(fmt::format("{}", Shortest{1.0}), "1");
    EXPECT_EQ(fmt::format("{}", Shortest{0.5}), "0.5");
}

TEST(Render, Durations) {
    const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
        {400'000'006ns, "400.000006ms"}, {1500ms, "1.5s"}, {12s, "12s"},
        {12500ns, "12.5µs"}, {7ns, "7ns"}, {0ns, "0ns"}, {1ms, "1ms"},
        {1s + 1ns, "1.000000001s"}, {999ns, "999ns"}, {1000ns, "1µs"},
        {std::chrono::nanoseconds(std::chrono::nanoseconds::max()), "9223372036.854775807s"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(fmt::format("{}", DurationText{value}), text) << text;
    }
}

TEST(Render, QuotedStrings) {
    const std::pair<std::string_view, const char*> cases[] = {
        {"/var/spool/cpuslack", R"("/var/spool/cpuslack")"},
        {"", R"("")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"t\tr\rn\n", R"("t\tr\rn\n")"},
        {std::string_view("nul\0x", 5), R"("nul\0x")"},
        {"\x1b[0m\x7f", R"("\u{1b}[0m\u{7f}")"},
        {"\xc2\x85", R"("\u{85}")"},
        {"Grüße ✓ 'single'", R"("Grüße ✓ 'single'")"},
        // Characters that do not show: format (soft hyphen, zero-width space, byte-order
        // mark, a tag), line and paragraph separators, private use, unassigned.
        {"soft\u00adhy\u200bphen\ufeff\U000e0041", R"("soft\u{ad}hy\u{200b}phen\u{feff}\u{e0041}")"},
        {"\u2028\u2029", R"("\u{2028}\u{2029}")"},
        {"\ue000\U000f0000\U0010fffd", R"("\u{e000}\u{f0000}\u{10fffd}")"},
        {"\u0378\uffff\U0010ffff", R"("\u{378}\u{ffff}\u{10ffff}")"},
        // Space separators show as space; marks, symbols and other scripts show as themselves.
        {"a\u00a0b\u2003c\u3000d", "\"a\u00a0b\u2003c\u3000d\""},
        {"e\u0301 \ufffd \U0001f600 \u05d0", "\"e\u0301 \ufffd \U0001f600 \u05d0\""},
        // Bytes that are not UTF-8 pass as they are, even where the rest would be escaped.
        {"\xff\xe2\x80\xc2\x85\xed\xa0\x80", "\"\xff\xe2\x80\\u{85}\xed\xa0\x80\""},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(fmt::format("{}", Quoted{value}), text) << text;
    }
}
