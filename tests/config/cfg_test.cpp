#include "config/cfg.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace cpuslack {
// Readable failure output.
void PrintTo(const Cfg& cfg, std::ostream* os) { *os << fmt::format("{}", cfg); }
} // namespace cpuslack

using namespace cpuslack;

namespace {

constexpr std::string_view default_rendering =
    R"(Cfg { boot_time_sleep_s: 300, certainty_time_s: 604800, journal_log_level: "info", )"
    R"(margin_low_total_usage_pct: 175, measure_interval_s: 5, minimum_cpu_count: 1, mon_pauses: [], )"
    R"(randomize_interval: false, threshold_low_usage_pct: 3, workdir: "/var/spool/cpuslack" })";

using Change = void (*)(Cfg&);

// Each text must parse into the defaults with `change` applied.
void expect_parsed(const std::vector<std::pair<std::string_view, Change>>& cases) {
    for (const auto& [yaml, change] : cases) {
        Cfg expected;
        change(expected);
        const auto cfg = parse_cfg(yaml);
        if (!cfg) {
            ADD_FAILURE() << yaml << "\n  fails: " << cfg.error().message();
            continue;
        }
        EXPECT_EQ(*cfg, expected) << yaml;
    }
}

// Each text must fail with exactly the given message.
void expect_rejected(const std::vector<std::pair<std::string_view, std::string_view>>& cases) {
    for (const auto& [yaml, message] : cases) {
        const auto cfg = parse_cfg(yaml);
        if (cfg) {
            ADD_FAILURE() << yaml << "\n  parses as: " << fmt::format("{}", *cfg);
            continue;
        }
        EXPECT_EQ(cfg.error().chain(), std::vector<std::string>{std::string(message)}) << yaml;
    }
}

TEST(CfgRender, NoContentGivesTheDefaultsByteForByte) {
    const std::string_view texts[] = {
        "", "\n\n", "# only a comment\n   # and another\n", "---\n", "--- # empty document\n...\n",
        // Empty without any bytes behind it, as a default-constructed view.
        std::string_view{},
    };
    for (const auto text : texts) {
        const auto cfg = parse_cfg(text);
        ASSERT_TRUE(cfg) << text << ": " << cfg.error().message();
        EXPECT_EQ(*cfg, Cfg{}) << text;
        EXPECT_EQ(fmt::format("{}", *cfg), default_rendering) << text;
    }
}

TEST(CfgRender, EveryFieldWithListAndEscapes) {
    Cfg cfg;
    cfg.boot_time_sleep_s = 0;
    cfg.certainty_time_s = -1;
    cfg.journal_log_level = "DEBUG";
    cfg.margin_low_total_usage_pct = std::numeric_limits<std::uint64_t>::max();
    cfg.measure_interval_s = 60;
    cfg.minimum_cpu_count = 2;
    cfg.mon_pauses = {"Mon 08:00-09:00", "say \"hi\"\\"};
    cfg.randomize_interval = true;
    cfg.threshold_low_usage_pct = 10;
    cfg.workdir = "/tmp/a\tb\n";
    // Newer settings stay out of the line that operators and scripts know.
    cfg.profile_weeks = 5;
    EXPECT_EQ(fmt::format("{}", cfg),
              R"(Cfg { boot_time_sleep_s: 0, certainty_time_s: -1, journal_log_level: "DEBUG", )"
              R"(margin_low_total_usage_pct: 18446744073709551615, measure_interval_s: 60, minimum_cpu_count: 2, )"
              R"(mon_pauses: ["Mon 08:00-09:00", "say \"hi\"\\"], randomize_interval: true, )"
              R"(threshold_low_usage_pct: 10, workdir: "/tmp/a\tb\n" })");
}

TEST(CfgParse, AcceptedIntegerForms) {
    expect_parsed({
        {"measure_interval_s: 7", [](Cfg& c) { c.measure_interval_s = 7; }},
        {"measure_interval_s: +7", [](Cfg& c) { c.measure_interval_s = 7; }},
        {"measure_interval_s: 0", [](Cfg& c) { c.measure_interval_s = 0; }},
        {"measure_interval_s: 0x10", [](Cfg& c) { c.measure_interval_s = 16; }},
        {"measure_interval_s: 0xfF", [](Cfg& c) { c.measure_interval_s = 255; }},
        {"measure_interval_s: 0o17", [](Cfg& c) { c.measure_interval_s = 15; }},
        {"measure_interval_s: 0b101", [](Cfg& c) { c.measure_interval_s = 5; }},
        {"measure_interval_s: 9 # seconds", [](Cfg& c) { c.measure_interval_s = 9; }},
        {"boot_time_sleep_s: 18446744073709551615",
         [](Cfg& c) { c.boot_time_sleep_s = std::numeric_limits<std::uint64_t>::max(); }},
        {"minimum_cpu_count: 0xFFFFFFFFFFFFFFFF",
         [](Cfg& c) { c.minimum_cpu_count = std::numeric_limits<std::uint64_t>::max(); }},
        {"certainty_time_s: -5", [](Cfg& c) { c.certainty_time_s = -5; }},
        {"profile_weeks: 52", [](Cfg& c) { c.profile_weeks = 52; }},
        {"certainty_time_s: 0", [](Cfg& c) { c.certainty_time_s = 0; }},
        {"certainty_time_s: -0x10", [](Cfg& c) { c.certainty_time_s = -16; }},
        {"certainty_time_s: 9223372036854775807",
         [](Cfg& c) { c.certainty_time_s = std::numeric_limits<std::int64_t>::max(); }},
        {"certainty_time_s: -9223372036854775808",
         [](Cfg& c) { c.certainty_time_s = std::numeric_limits<std::int64_t>::min(); }},
    });
}

TEST(CfgParse, AcceptedBooleanStringAndListForms) {
    expect_parsed({
        {"randomize_interval: true", [](Cfg& c) { c.randomize_interval = true; }},
        {"randomize_interval: True", [](Cfg& c) { c.randomize_interval = true; }},
        {"randomize_interval: TRUE", [](Cfg& c) { c.randomize_interval = true; }},
        {"randomize_interval: False", [](Cfg& c) { c.randomize_interval = false; }},
        {"workdir: 3", [](Cfg& c) { c.workdir = "3"; }},
        {"workdir: true", [](Cfg& c) { c.workdir = "true"; }},
        {"workdir: '/srv/my dir'", [](Cfg& c) { c.workdir = "/srv/my dir"; }},
        {"workdir: \"a\\tb\"", [](Cfg& c) { c.workdir = "a\tb"; }},
        {"workdir:", [](Cfg& c) { c.workdir = ""; }},
        {"workdir: &w /srv", [](Cfg& c) { c.workdir = "/srv"; }},
        {"journal_log_level: \"DEBUG\"", [](Cfg& c) { c.journal_log_level = "DEBUG"; }},
        {"journal_log_level: 4", [](Cfg& c) { c.journal_log_level = "4"; }},
        {"mon_pauses:", [](Cfg&) {}},
        {"mon_pauses: []", [](Cfg&) {}},
        {"mon_pauses: [Mon 08:00-09:00, 'Tue 10:00-11:00', 7]",
         [](Cfg& c) { c.mon_pauses = {"Mon 08:00-09:00", "Tue 10:00-11:00", "7"}; }},
        {"mon_pauses:\n  - Sun 00:00-24:00\n  - \"\"\n",
         [](Cfg& c) { c.mon_pauses = {"Sun 00:00-24:00", ""}; }},
    });
}

TEST(CfgParse, KeysMatchExactlyAndUnknownOnesAreSkippedWithTheirValue) {
    expect_parsed({
        {"Workdir: /elsewhere", [](Cfg&) {}},
        {"workdir : /a\n\"measure_interval_s\": 9\n'randomize_interval': true",
         [](Cfg& c) { c.workdir = "/a"; c.measure_interval_s = 9; c.randomize_interval = true; }},
        {"extra:\n"
         "  nested: {a: [1, {b: c}]}\n"
         "  list:\n"
         "    - workdir: /nested\n"
         "    - [measure_interval_s, 1]\n"
         "extra: again\n"
         "anchored: &a {k: v}\n"
         "referred: *a\n"
         "undefined: *nowhere\n"
         "? [complex, key]\n"
         ": value\n"
         "workdir: /w\n",
         [](Cfg& c) { c.workdir = "/w"; }},
        {"{measure_interval_s: 7, other: [x]}", [](Cfg& c) { c.measure_interval_s = 7; }},
        {"---\nmeasure_interval_s: 7\n...\n", [](Cfg& c) { c.measure_interval_s = 7; }},
        {"# cpuslack\n"
         "boot_time_sleep_s: 60\n"
         "certainty_time_s: 86400\n"
         "journal_log_level: warn\n"
         "margin_low_total_usage_pct: 150\n"
         "measure_interval_s: 10\n"
         "minimum_cpu_count: 2\n"
         "mon_pauses:\n"
         "  - Mon 08:00-09:00\n"
         "randomize_interval: true\n"
         "threshold_low_usage_pct: 5\n"
         "workdir: /var/lib/cpuslack\n",
         [](Cfg& c) {
             c = Cfg{60, 86400, "warn", 150, 10, 2, {"Mon 08:00-09:00"}, true, 5, "/var/lib/cpuslack"};
         }},
    });
}

TEST(CfgParse, RejectedIntegerForms) {
    expect_rejected({
        {"measure_interval_s: \"5\"",
         R"(measure_interval_s: invalid type: quoted string "5", expected an unsigned 64-bit integer at line 1 column 21)"},
        {"workdir: /w\n# note\nmeasure_interval_s: abc",
         R"(measure_interval_s: invalid value "abc", expected an unsigned 64-bit integer at line 3 column 21)"},
        {"measure_interval_s:",
         R"(measure_interval_s: invalid value "", expected an unsigned 64-bit integer at line 1 column 20)"},
        {"measure_interval_s: 08",
         R"(measure_interval_s: invalid value "08", expected an unsigned 64-bit integer at line 1 column 21)"},
        {"measure_interval_s: -1",
         R"(measure_interval_s: invalid value "-1", expected an unsigned 64-bit integer at line 1 column 21)"},
        {"boot_time_sleep_s: 18446744073709551616",
         R"(boot_time_sleep_s: invalid value "18446744073709551616", expected an unsigned 64-bit integer at line 1 column 20)"},
        {"certainty_time_s: 9223372036854775808",
         R"(certainty_time_s: invalid value "9223372036854775808", expected a signed 64-bit integer at line 1 column 19)"},
        {"certainty_time_s: -9223372036854775809",
         R"(certainty_time_s: invalid value "-9223372036854775809", expected a signed 64-bit integer at line 1 column 19)"},
        {"certainty_time_s: '-5'",
         R"(certainty_time_s: invalid type: quoted string "-5", expected a signed 64-bit integer at line 1 column 19)"},
        {"minimum_cpu_count: [1]",
         R"(minimum_cpu_count: invalid type: sequence, expected an unsigned 64-bit integer at line 1 column 20)"},
    });
    // The same message shape for every other malformed number; only the acceptance matters here.
    const std::string_view malformed[] = {
        "00", "+", "++5", "+-5", "1.5", "1e3", "1_000", "0x", "0X10", "0x1g", "0o8", "0b102", "0B1",
        "012", "0x10000000000000000", "5 seconds", "~", "null",
    };
    for (const auto value : malformed) {
        EXPECT_FALSE(parse_cfg(fmt::format("threshold_low_usage_pct: {}", value))) << value;
    }
    for (const auto value : {"--5", "-", "-08", "-0b2", "+-5"}) {
        EXPECT_FALSE(parse_cfg(fmt::format("certainty_time_s: {}", value))) << value;
    }
}

TEST(CfgParse, RejectedBooleanStringAndListForms) {
    expect_rejected({
        {"randomize_interval: yes",
         R"(randomize_interval: invalid value "yes", expected a boolean (true or false) at line 1 column 21)"},
        {"randomize_interval: \"true\"",
         R"(randomize_interval: invalid type: quoted string "true", expected a boolean (true or false) at line 1 column 21)"},
        {"randomize_interval:",
         R"(randomize_interval: invalid value "", expected a boolean (true or false) at line 1 column 20)"},
        {"workdir: [a, b]", "workdir: invalid type: sequence, expected a string at line 1 column 10"},
        {"journal_log_level:\n  level: info",
         "journal_log_level: invalid type: mapping, expected a string at line 2 column 3"},
        {"mon_pauses: Mon 08:00-09:00",
         R"(mon_pauses: invalid type: string "Mon 08:00-09:00", expected a sequence of strings at line 1 column 13)"},
        {"mon_pauses: ''",
         R"(mon_pauses: invalid type: quoted string "", expected a sequence of strings at line 1 column 13)"},
        {"mon_pauses: {Mon: 08:00-09:00}",
         "mon_pauses: invalid type: mapping, expected a sequence of strings at line 1 column 13"},
        {"mon_pauses:\n  - Mon 08:00-09:00\n  - [Tue]",
         "mon_pauses: invalid type: sequence, expected a string for each item at line 3 column 5"},
        {"mon_pauses: [{a: b}]",
         "mon_pauses: invalid type: mapping, expected a string for each item at line 1 column 14"},
    });
    for (const auto value : {"no", "on", "1", "'True'", "tRUE", "~"}) {
        EXPECT_FALSE(parse_cfg(fmt::format("randomize_interval: {}", value))) << value;
    }
}

TEST(CfgParse, RejectedStructure) {
    expect_rejected({
        {"workdir: /a\nmeasure_interval_s: 5\nWorkdir: /c\nworkdir: /b", "duplicate field `workdir` at line 4 column 1"},
        {"mon_pauses: []\nother: 1\n'mon_pauses':", "duplicate field `mon_pauses` at line 3 column 1"},
        {"workdir: /a\n---\nworkdir: /b", "the configuration file holds more than one document at line 2 column 1"},
        {"---\n---\n", "the configuration file holds more than one document at line 2 column 1"},
        {"- workdir: /a", "invalid type: sequence, expected a mapping of configuration fields at line 1 column 1"},
        {"/var/spool", R"(invalid type: string "/var/spool", expected a mapping of configuration fields at line 1 column 1)"},
        {"--- ''", R"(invalid type: quoted string "", expected a mapping of configuration fields at line 1 column 5)"},
        {"x: &v 5\nmeasure_interval_s: *v", "measure_interval_s: aliases are not supported at line 2 column 21"},
        {"x: &v a\nmon_pauses: [*v]", "mon_pauses: aliases are not supported at line 2 column 14"},
        {"x: &k workdir\n*k : /a", "aliases are not supported as keys at line 2 column 1"},
    });
}

TEST(CfgParse, SyntaxErrorsGiveTheParsersProblemAndPosition) {
    expect_rejected({
        {"workdir: /a\nmeasure_interval_s: 5: 6", "mapping values are not allowed in this context at line 2 column 22"},
        {"workdir: \"unterminated", "found unexpected end of stream at line 1 column 23"},
        {"workdir: /a\n\tmeasure_interval_s: 5", "found a tab character that violates indentation at line 2 column 1"},
        {"{workdir: /a", "did not find expected ',' or '}' at line 2 column 1"},
        // Unreadable characters are placed by counting characters, not bytes.
        {"workdir: /ä\x7f", "control characters are not allowed at line 1 column 12"},
        {std::string_view("a: 1\nb: \0", 10), "control characters are not allowed at line 2 column 4"},
    });
}

TEST(CfgValidate, ChecksInOrderWithTheirTexts) {
    constexpr std::string_view measure = "Configuration item measure_interval_s needs to be heigher than 0";
    constexpr std::string_view certainty = "Configuration item certainty_time_s needs to be higher than 0";
    constexpr std::string_view weeks = "Configuration item profile_weeks needs to be between 0 and 52";
    const struct {
        std::uint64_t measure_interval_s;
        std::int64_t certainty_time_s;
        std::uint64_t profile_weeks;
        std::string_view error; // empty when the record passes
    } cases[] = {
        {5, 604800, 0, ""},
        {1, 1, 52, ""},
        {0, 604800, 0, measure},
        {5, 0, 0, certainty},
        {5, -5, 0, certainty},
        {5, std::numeric_limits<std::int64_t>::min(), 0, certainty},
        {0, 0, 0, measure},
        {5, 604800, 53, weeks},
        {5, 604800, std::numeric_limits<std::uint64_t>::max(), weeks},
        {5, 0, 53, certainty},
    };
    for (const auto& c : cases) {
        Cfg cfg;
        cfg.measure_interval_s = c.measure_interval_s;
        cfg.certainty_time_s = c.certainty_time_s;
        cfg.profile_weeks = c.profile_weeks;
        const auto checked = validate_cfg(cfg);
        if (c.error.empty()) {
            EXPECT_TRUE(checked) << c.measure_interval_s << " " << c.certainty_time_s << " " << c.profile_weeks;
        } else {
            ASSERT_FALSE(checked) << c.measure_interval_s << " " << c.certainty_time_s << " " << c.profile_weeks;
            EXPECT_EQ(checked.error().chain(), std::vector<std::string>{std::string(c.error)});
        }
    }
    // A negative certainty time is a valid number and only fails the check.
    const auto parsed = parse_cfg("certainty_time_s: -5");
    ASSERT_TRUE(parsed);
    ASSERT_FALSE(validate_cfg(*parsed));
    EXPECT_EQ(validate_cfg(*parsed).error().message(), certainty);
}

TEST(CfgHeavyOperationInterval, WholeTicksInThreeMinutesAtLeastTwo) {
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {1, 180}, {5, 36}, {7, 25}, {45, 4}, {60, 3}, {61, 2}, {90, 2}, {91, 2}, {180, 2}, {181, 2},
        {std::numeric_limits<std::uint64_t>::max(), 2},
    };
    for (const auto& [interval, ticks] : cases) {
        EXPECT_EQ(heavy_operation_interval(interval), ticks) << interval;
    }
}

class CfgRead : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = std::filesystem::temp_directory_path() / "cfg_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string write(std::string_view name, std::string_view content) {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::filesystem::path dir_;
};

TEST_F(CfgRead, ParsesTheFile) {
    const auto cfg = read_cfg(write("cpuslack.yaml", "measure_interval_s: 10\nworkdir: /srv/cpuslack\n"));
    ASSERT_TRUE(cfg) << cfg.error().message();
    Cfg expected;
    expected.measure_interval_s = 10;
    expected.workdir = "/srv/cpuslack";
    EXPECT_EQ(*cfg, expected);
}

TEST_F(CfgRead, ErrorsNameThePathOverTheirCause) {
    const std::string missing = dir_ / "missing.yaml";
    const std::string not_utf8 = write("latin1.yaml", "workdir: /srv/caf\xe9\n");
    const std::string quoted = write("quoted.yaml", "# interval\nmeasure_interval_s: '5'\n");
    const std::string second = write("two.yaml", "workdir: /a\n---\nworkdir: /b\n");
    const std::string directory = dir_;
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {missing, {"Could not read from config file at path " + missing, "No such file or directory (os error 2)"}},
        {not_utf8, {"Could not read from config file at path " + not_utf8, "stream did not contain valid UTF-8"}},
        {directory, {"Could not read from config file at path " + directory, "Is a directory (os error 21)"}},
        {quoted,
         {"Invalid content in config file at path " + quoted,
          R"(measure_interval_s: invalid type: quoted string "5", expected an unsigned 64-bit integer at line 2 column 21)"}},
        {second,
         {"Invalid content in config file at path " + second,
          "the configuration file holds more than one document at line 2 column 1"}},
    };
    for (const auto& [path, chain] : cases) {
        const auto cfg = read_cfg(path);
        ASSERT_FALSE(cfg) << path;
        EXPECT_EQ(cfg.error().chain(), chain);
    }
}

} // namespace
