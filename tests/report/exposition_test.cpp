// What a collector reads back from HELP text and label values.

#include "report/exposition.hpp"

#include <gtest/gtest.h>

namespace cpuslack::report {
namespace {

TEST(Exposition, EscapesWhatWouldEndTheTextOrTheLine) {
    struct Case {
        std::string_view text;
        std::string_view help;
        std::string_view label_value;
    };
    const Case cases[] = {
        {"", "", ""},
        {"0.16.0", "0.16.0", "0.16.0"},
        {R"(C:\tmp)", R"(C:\\tmp)", R"(C:\\tmp)"},
        {"two\nlines", R"(two\nlines)", R"(two\nlines)"},
        {R"(as "cpuslack -r" answers)", R"(as "cpuslack -r" answers)", R"(as \"cpuslack -r\" answers)"},
        // An escape already written stays text: the backslash is doubled, not taken as one.
        {R"(\n\")", R"(\\n\\")", R"(\\n\\\")"},
        {"\\\n\"", R"(\\\n")", R"(\\\n\")"},
        // Anything else passes as it is: tabs, carriage returns, UTF-8.
        {"a\tb\rc \u00b5s", "a\tb\rc \u00b5s", "a\tb\rc \u00b5s"},
    };
    for (const auto& c : cases) {
        std::string help = "# HELP x ";
        append_help_text(help, c.text);
        EXPECT_EQ(help, "# HELP x " + std::string(c.help)) << c.text;
        std::string label_value;
        append_label_value(label_value, c.text);
        EXPECT_EQ(label_value, c.label_value) << c.text;
    }
}

} // namespace
} // namespace cpuslack::report
