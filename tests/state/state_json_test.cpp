/*
 * Pins down the JSON form of LowUsageCounts in both directions, and its one-line text form.
 * Writing is compared byte for byte, with literals and by reading the result back. Reading runs
 * through tables of accepted and rejected texts, where a rejection has to give the exact message
 * with line and column. The text form doubles as the way the tables show a parsed record in a
 * failure. The last parser test nests a million brackets to show that depth does not use up the
 * stack.
 */
#include "state/state_json.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using namespace cpuslack;
using namespace std::string_view_literals;

namespace {

// 18446744073709551615, twenty digits: the largest value the reader accepts and the longest the
// writer produces.
constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

std::string written(const LowUsageCounts& state) {
    fmt::memory_buffer out;
    append_state_json(out, state);
    return fmt::to_string(out);
}

// Literals, so that a change in key order, spacing or the form of an empty list shows, which
// reading back would not notice.
TEST(StateJsonWrite, CompactDocumentsByteForByte) {
    EXPECT_EQ(written({}),
              R"({"n_ticks":0,"lowusage_counts":[],"total_lowusage_count":0,"last_measure_interval_s":0})");
    EXPECT_EQ(written({10080, {10080, 9950, 4211, 35, 0, 0, 0, 0}, 9871, 60}),
              R"({"n_ticks":10080,"lowusage_counts":[10080,9950,4211,35,0,0,0,0],)"
              R"("total_lowusage_count":9871,"last_measure_interval_s":60})");
}

// The writer appends to the caller's buffer and must neither clear it nor overwrite its start.
TEST(StateJsonWrite, AppendsAfterExistingContent) {
    fmt::memory_buffer out;
    out.append("x"sv);
    append_state_json(out, {1, {2}, 3, 4});
    EXPECT_EQ(fmt::to_string(out),
              R"(x{"n_ticks":1,"lowusage_counts":[2],"total_lowusage_count":3,"last_measure_interval_s":4})");
}

// Includes the largest values and an empty list, where a signed type or a stray comma would break
// the way back.
TEST(StateJsonWrite, ReadsBackAsTheSameRecord) {
    const LowUsageCounts records[] = {
        {},
        {10080, {10080, 9950, 4211, 35, 0, 0, 0, 0}, 9871, 60},
        {max_u64, {max_u64, 0, max_u64}, max_u64, max_u64},
        {0, {7}, 0, 1},
    };
    for (const auto& record : records) {
        const auto text = written(record);
        const auto parsed = parse_state_json(text);
        ASSERT_TRUE(parsed) << text << ": " << parsed.error().message();
        EXPECT_EQ(*parsed, record) << text;
    }
}

// The bound has to be met exactly, not just kept. Going from no count to one adds 20 digits, and
// each further count adds 21 bytes with its comma, so 5 counts take 84 bytes more than 1.
TEST(StateJsonWrite, MaximumSizeIsTheWidestDocument) {
    for (const std::size_t n : {0u, 1u, 5u, 4096u}) {
        const LowUsageCounts widest{max_u64, std::vector<std::uint64_t>(n, max_u64), max_u64, max_u64};
        EXPECT_EQ(written(widest).size(), max_state_json_size(n)) << n;
    }
}

TEST(StateJsonRead, AcceptedForms) {
    const std::pair<std::string_view, LowUsageCounts> cases[] = {
        {R"({"n_ticks":10080,"lowusage_counts":[10080,9950,4211,35,0,0,0,0],)"
         R"("total_lowusage_count":9871,"last_measure_interval_s":60})",
         {10080, {10080, 9950, 4211, 35, 0, 0, 0, 0}, 9871, 60}},
        {R"({"last_measure_interval_s":60,"lowusage_counts":[1,0],"n_ticks":3})", {3, {1, 0}, 0, 60}},
        {R"({"lowusage_counts":[]})", {}},
        {R"({"total_lowusage_count":5,"lowusage_counts":[9]})", {0, {9}, 5, 0}},
        // Unknown keys of every type, one repeated, one nesting a known name.
        {R"({"a":null,"b":true,"c":false,"d":-1.5e3,"e":"s\"}","f":[1,[2,{"g":3}]],)"
         R"("h":{"i":{"j":[]},"lowusage_counts":"x","n_ticks":{}},"lowusage_counts":[4],"a":{},"z":[]})",
         {0, {4}, 0, 0}},
        {R"({"n\u005fticks":7,"lowusage\u005fcounts":[1]})", {7, {1}, 0, 0}},
        {" \t\r\n{ \"n_ticks\" :\t1 ,\r\n\"lowusage_counts\" : [ 2 , 3 ] }\n\t \r\n", {1, {2, 3}, 0, 0}},
        {"[5,[1,2]]", {5, {1, 2}, 0, 0}},
        {"[5,[],6]", {5, {}, 6, 0}},
        {" [ 5 , [ 1 ] , 6 , 7 ] ", {5, {1}, 6, 7}},
        {R"({"n_ticks":-0,"lowusage_counts":[-0,0]})", {0, {0, 0}, 0, 0}},
        {R"({"lowusage_counts":[18446744073709551615],"total_lowusage_count":18446744073709551615})",
         {0, {max_u64}, max_u64, 0}},
    };
    for (const auto& [text, expected] : cases) {
        const auto parsed = parse_state_json(text);
        if (!parsed) {
            ADD_FAILURE() << text << "\n  fails: " << parsed.error().message();
            // Moves on to the next text, as there is no record to compare here and the other cases
            // are still worth running.
            continue;
        }
        // Compared by rendering for a readable failure.
        EXPECT_EQ(fmt::format("{}", *parsed), fmt::format("{}", expected)) << text;
    }
}

// Columns count from 1 in the raw text. For a scalar of the wrong type the place is its last
// character, so -5 at the start is column 2. For a nested list it is the opening bracket. A
// repeated key is reported at its closing quote: column 22 when written plainly, 27 with the
// escape, which is five characters longer.
TEST(StateJsonRead, RejectedWithPlace) {
    // string_view on both sides because some texts contain NUL bytes. Those carry the sv suffix,
    // as a plain literal would be cut at the first NUL. A NUL after the complete value counts as
    // trailing characters, one before that as an unexpected byte.
    const std::pair<std::string_view, std::string_view> cases[] = {
        // Root values that are no record.
        {"5", "invalid type: integer `5`, expected struct LowUsageCounts at line 1 column 1"},
        {"-5", "invalid type: integer `-5`, expected struct LowUsageCounts at line 1 column 2"},
        {"-1.5", "invalid type: floating point `-1.5`, expected struct LowUsageCounts at line 1 column 4"},
        {R"("abc")", R"(invalid type: string "abc", expected struct LowUsageCounts at line 1 column 5)"},
        {"true", "invalid type: boolean `true`, expected struct LowUsageCounts at line 1 column 4"},
        {"null", "invalid type: null, expected struct LowUsageCounts at line 1 column 4"},

        // Object form.
        {"{}", "missing field `lowusage_counts` at line 1 column 2"},
        {R"({"n_ticks":3})", "missing field `lowusage_counts` at line 1 column 13"},
        {R"({"n_ticks":1,"n_ticks":2,"lowusage_counts":[]})", "duplicate field `n_ticks` at line 1 column 22"},
        {R"({"n_ticks":1,"n\u005fticks":2,"lowusage_counts":[]})",
         "duplicate field `n_ticks` at line 1 column 27"},
        {R"({"lowusage_counts":[],"lowusage_counts":[]})",
         "duplicate field `lowusage_counts` at line 1 column 39"},
        {R"({"lowusage_counts":7})", "invalid type: integer `7`, expected a sequence at line 1 column 20"},
        {R"({"lowusage_counts":{}})", "invalid type: map, expected a sequence at line 1 column 20"},
        {R"({"lowusage_counts":[1,"2"]})", R"(invalid type: string "2", expected u64 at line 1 column 25)"},
        {R"({"lowusage_counts":[[]]})", "invalid type: sequence, expected u64 at line 1 column 21"},
        {R"({"n_ticks":true})", "invalid type: boolean `true`, expected u64 at line 1 column 15"},
        {R"({"n_ticks":null})", "invalid type: null, expected u64 at line 1 column 15"},

        // Numbers.
        {R"({"n_ticks":-5,"lowusage_counts":[]})", "invalid value: integer `-5`, expected u64 at line 1 column 13"},
        {R"({"lowusage_counts":[1.5]})", "invalid type: floating point `1.5`, expected u64 at line 1 column 23"},
        {R"({"n_ticks":1e3,"lowusage_counts":[]})",
         "invalid type: floating point `1e3`, expected u64 at line 1 column 14"},
        {R"({"lowusage_counts":[18446744073709551616]})",
         "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 40"},

        // Array form.
        {"[]", "invalid length 0, expected struct LowUsageCounts with 4 elements at line 1 column 2"},
        {"[5]", "invalid length 1, expected struct LowUsageCounts with 4 elements at line 1 column 3"},
        {R"([1,[2],3,4,{"x":[]}])",
         "invalid length 5, expected struct LowUsageCounts with 4 elements at line 1 column 20"},
        {"[1,[2],3,4,5,6]", "invalid length 6, expected struct LowUsageCounts with 4 elements at line 1 column 15"},
        {R"(["1",[]])", R"(invalid type: string "1", expected u64 at line 1 column 4)"},
        {"[1,2]", "invalid type: integer `2`, expected a sequence at line 1 column 4"},
        {"[1,[2,-3]]", "invalid value: integer `-3`, expected u64 at line 1 column 8"},

        // Syntax, and what surrounds the value.
        {R"({"lowusage_counts":[1,]})", "invalid value at line 1 column 23"},
        {R"({"lowusage_counts":[])", "missing a comma or '}' after an object member at line 1 column 22"},
        {R"({"lowusage_counts":[]} x)", "trailing characters at line 1 column 24"},
        {R"({"lowusage_counts":[]}{})", "trailing characters at line 1 column 23"},
        {"{\"lowusage_counts\":[]}\0xyz"sv, "trailing characters at line 1 column 23"},
        {"{\"lowusage_counts\":[]}\n\0"sv, "trailing characters at line 2 column 1"},
        {"{\"lowusage_counts\":[\0]}"sv, "unexpected NUL byte at line 1 column 21"},
        {"{\"a\0\":1}"sv, "unexpected NUL byte at line 1 column 4"},
        {"\0"sv, "unexpected NUL byte at line 1 column 1"},
        {" \t\r ", "the document is empty at line 1 column 5"},
        {"\n", "the document is empty at line 2 column 1"},

        // Places past the first line.
        {"{\n  \"n_ticks\": 3,\n  \"lowusage_counts\": \"x\"\n}",
         R"(invalid type: string "x", expected a sequence at line 3 column 24)"},
        {"{\n  \"n_ticks\": 3,\n  \"lowusage_counts\" []\n}",
         "missing a colon after a name of object member at line 3 column 21"},
        {"{\r\n\"lowusage_counts\":[]\r\n}\r\n\r\nx", "trailing characters at line 5 column 1"},
    };
    for (const auto& [text, message] : cases) {
        const auto parsed = parse_state_json(text);
        if (parsed) {
            ADD_FAILURE() << text << "\n  parses as: " << fmt::format("{}", *parsed);
            continue;
        }
        // The whole chain is compared, so the parser must give a single message and leave it to
        // callers to add context.
        EXPECT_EQ(parsed.error().chain(), std::vector<std::string>{std::string(message)}) << text;
    }
}

// Three ways through deep nesting: skipped under an unknown key, refused where a number belongs,
// and cut off before its end.
TEST(StateJsonRead, DeepNestingIsReadOrRefusedWithoutRunningOutOfStack) {
    // A million levels: far beyond what one stack frame per level fits in.
    constexpr std::size_t depth = 1'000'000;
    const std::string open(depth, '['), close(depth, ']');

    // The value of an unknown key is passed over whatever its depth, and the field after it must
    // still be found.
    const auto skipped = parse_state_json(R"({"unknown":)" + open + close + R"(,"lowusage_counts":[3]})");
    ASSERT_TRUE(skipped) << skipped.error().message();
    EXPECT_EQ(*skipped, (LowUsageCounts{0, {3}, 0, 0}));

    const auto refused = parse_state_json(R"({"lowusage_counts":[)" + open + close + "]}");
    ASSERT_FALSE(refused);
    // Column 21 is the first bracket inside the list, so the error concerns the outermost wrong
    // value and not something deeper down.
    EXPECT_EQ(refused.error().message(), "invalid type: sequence, expected u64 at line 1 column 21");

    const auto unclosed = parse_state_json(R"({"unknown":)" + open);
    ASSERT_FALSE(unclosed);
    // {"unknown": takes 11 characters and the brackets a million more, so the text ends at column
    // 1000011 and the error is placed one past it, at 1000012.
    EXPECT_EQ(unclosed.error().message(), fmt::format("invalid value at line 1 column {}", 12 + depth));
}

// Unlike the JSON, this form has spaces after colons and commas. An empty list still shows as [].
TEST(LowUsageCountsText, RendersEveryFieldInOrder) {
    EXPECT_EQ(fmt::format("{}", LowUsageCounts{}),
              "LowUsageCounts { n_ticks: 0, lowusage_counts: [], total_lowusage_count: 0, last_measure_interval_s: 0 }");
    EXPECT_EQ(fmt::format("{}", LowUsageCounts{4320, {4320, 917, 0, 0}, 4102, 60}),
              "LowUsageCounts { n_ticks: 4320, lowusage_counts: [4320, 917, 0, 0], total_lowusage_count: 4102, "
              "last_measure_interval_s: 60 }");
}

} // namespace
