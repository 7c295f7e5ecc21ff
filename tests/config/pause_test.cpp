#include "config/pause.hpp"

#include "logging/log.hpp"

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <tuple>

#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

namespace cpuslack {
// Readable failure output.
void PrintTo(const Dayperiod& period, std::ostream* os) { *os << fmt::format("{}", period); }
} // namespace cpuslack

using namespace cpuslack;

namespace {

using enum DayOfWeek;

Dayperiod period(DayOfWeek day, std::uint16_t begin, std::uint16_t end) {
    return Dayperiod{day, MPTime{begin}, MPTime{end}};
}

// The error chain of interpreting `strings`; empty when they are all accepted.
std::vector<std::string> failure(const std::vector<std::string>& strings) {
    auto result = interpret_mon_pause_strings(strings);
    return result ? std::vector<std::string>{} : result.error().chain();
}

MonPauseTable table_of(const std::vector<std::string>& strings) {
    auto periods = interpret_mon_pause_strings(strings);
    EXPECT_TRUE(periods.has_value());
    return build_pause_table(periods.value_or(std::vector<Dayperiod>{}));
}

std::vector<MonPauseTable::Range> ranges(std::initializer_list<std::pair<std::uint16_t, std::uint16_t>> list) {
    std::vector<MonPauseTable::Range> result;
    for (const auto& [begin, end] : list) {
        result.push_back({MPTime{begin}, MPTime{end}});
    }
    return result;
}

} // namespace

TEST(PauseRender, RecordsByteForByte) {
    EXPECT_EQ(fmt::format("{}", MPTime{480}), "MPTime { minutes_after_00: 480 }");
    EXPECT_EQ(fmt::format("{}", MPTime{0}), "MPTime { minutes_after_00: 0 }");
    EXPECT_EQ(fmt::format("{}", period(Mon, 480, 1020)),
              "Dayperiod { weekday: Mon, range: MPTime { minutes_after_00: 480 }..MPTime { minutes_after_00: 1020 } }");

    const std::pair<DayOfWeek, const char*> days[] = {
        {Mon, "Mon"}, {Tue, "Tue"}, {Wed, "Wed"}, {Thu, "Thu"}, {Fri, "Fri"}, {Sat, "Sat"}, {Sun, "Sun"},
    };
    for (const auto& [day, name] : days) {
        EXPECT_EQ(fmt::format("{}", period(day, 0, 1440)),
                  fmt::format("Dayperiod {{ weekday: {}, range: MPTime {{ minutes_after_00: 0 }}..MPTime "
                              "{{ minutes_after_00: 1440 }} }}",
                              name));
    }
}

TEST(PauseTime, MakeMptime) {
    EXPECT_EQ(make_mptime(0, 0), MPTime{0});
    EXPECT_EQ(make_mptime(8, 5), MPTime{485});
    EXPECT_EQ(make_mptime(23, 59), MPTime{1439});
    EXPECT_EQ(make_mptime(24, 0), MPTime{1440});
    for (const std::uint8_t minute : std::initializer_list<std::uint8_t>{1, 30, 59}) {
        const auto time = make_mptime(24, minute);
        ASSERT_FALSE(time.has_value());
        EXPECT_EQ(time.error().chain(),
                  std::vector<std::string>{fmt::format("if hours is 24, then minutes must be 0, not {}", minute)});
    }
    EXPECT_LT(MPTime{479}, MPTime{480});
}

TEST(PauseStrings, ValidForms) {
    const std::pair<std::string, Dayperiod> cases[] = {
        {"Mon 08:00-17:00", period(Mon, 480, 1020)},
        {"Mon 8:5-9:0", period(Mon, 485, 540)},
        {"Tue 23:59-24:00", period(Tue, 1439, 1440)},
        {"Sun 0:00-24:00", period(Sun, 0, 1440)},
        {"Wed 00:00-00:01", period(Wed, 0, 1)},
        {"Thu 1:2-3:4", period(Thu, 62, 184)},
        {"Fri 10:00-11:00", period(Fri, 600, 660)},
        {"Sat 10:00-11:00", period(Sat, 600, 660)},
        // White space: around the colons and the hyphen, several kinds, Unicode ones included.
        {"Mon 08:00 - 17:00", period(Mon, 480, 1020)},
        {"Mon  08 : 00-17:00", period(Mon, 480, 1020)},
        {" \t Mon\t8 :\t00\n-\r\n17: 00", period(Mon, 480, 1020)},
        {"Mon\u30008\u3000:\u300000\u3000-\u300017:00", period(Mon, 480, 1020)},
        {"\u00a0Mon\u00a008:00\u00a0-17:00", period(Mon, 480, 1020)},
        {"Mon\u2028\u0085\u000b08:00-17:00", period(Mon, 480, 1020)},
        // Text around the first match is ignored, even when glued to it.
        {"pause on Mon 08:00-17:00 for backups", period(Mon, 480, 1020)},
        {"xMon 08:00-17:00x", period(Mon, 480, 1020)},
        {"Mon 08:00-17:005", period(Mon, 480, 1020)},
        {"Monday, or rather Mon 08:00-17:00", period(Mon, 480, 1020)},
        // Only the first match counts.
        {"Mon 08:00-17:00, Tue 09:00-10:00", period(Mon, 480, 1020)},
    };
    for (const auto& [text, expected] : cases) {
        const auto periods = interpret_mon_pause_strings({text});
        ASSERT_TRUE(periods.has_value()) << text << ": " << periods.error().message();
        EXPECT_EQ(*periods, std::vector{expected}) << text;
    }
}

TEST(PauseStrings, NoMatch) {
    const std::string cases[] = {
        "",
        "mon 08:00-17:00",
        "MON 08:00-17:00",
        "Monday 08:00-17:00",
        "Mon08:00-17:00",
        "Mon 08:00",
        "Mon 08:00-17",
        "Mon 08.00-17.00",
        "Mon 008:00-17:00",
        "Mon 08:00\u201317:00",       // en dash
        "Mon\u180e08:00-17:00",       // MONGOLIAN VOWEL SEPARATOR is not white space
        "Mon 08:00\u180e-17:00",
        "Mon\u200b08:00-17:00",       // nor is ZERO WIDTH SPACE
    };
    for (const std::string& text : cases) {
        EXPECT_EQ(failure({text}), std::vector<std::string>{"Could not match '" + text + "' as Dayperiod"}) << text;
    }
}

TEST(PauseStrings, ChecksInOrder) {
    const std::pair<std::string, const char*> cases[] = {
        {"Mon 24:00-24:00", "from-hour is invalid"},
        {"Mon 99:99-99:99", "from-hour is invalid"},
        {"Mon 24:60-25:60", "from-hour is invalid"},
        {"Mon 08:60-09:00", "from-minute is invalid"},
        {"Mon 23:60-25:60", "from-minute is invalid"},
        {"Mon 23:00-25:00", "to-hour is invalid"},
        {"Mon 23:00-25:60", "to-hour is invalid"},
        {"Mon 23:00-23:60", "to-minute is invalid"},
        {"Mon 23:00-24:60", "to-minute is invalid"},
        {"Mon 23:00-24:30", "end-time is later than 24:00"},
        {"Mon 23:00-24:01", "end-time is later than 24:00"},
        {"Mon 17:00-08:00", "begin-time is not earlier than end-time"},
        {"Mon 08:00-08:00", "begin-time is not earlier than end-time"},
        {"Mon 08:01-08:00", "begin-time is not earlier than end-time"},
        {"Mon 0:00-0:00", "begin-time is not earlier than end-time"},
        // The first match is checked even when a later one would be valid.
        {"Mon 25:00-26:00 Tue 01:00-02:00", "from-hour is invalid"},
    };
    for (const auto& [text, what] : cases) {
        EXPECT_EQ(failure({text}), std::vector<std::string>{"In dayperiod '" + text + "', " + what}) << text;
    }
}

TEST(PauseStrings, OnlyAsciiDigitsConvert) {
    // Under UCP these match the pattern's \d; their conversion fails before any range check.
    const std::string cases[] = {
        "Mon \u0661:00-2:00",                              // ARABIC-INDIC DIGIT ONE
        "Mon \uff10\uff18:\uff10\uff10-\uff11\uff17:\uff10\uff10", // fullwidth
        "Mon 08:00-1\u0967:00",                            // DEVANAGARI DIGIT ONE
        "Mon 08:00-17:0\u0660",
        "Mon 99:00-17:\u0660\u0660",
    };
    for (const std::string& text : cases) {
        EXPECT_EQ(failure({text}), std::vector<std::string>{"invalid digit found in string"}) << text;
    }
}

TEST(PauseStrings, ListsKeepOrderAndStopAtTheFirstFailure) {
    EXPECT_EQ(interpret_mon_pause_strings({}), std::vector<Dayperiod>{});
    EXPECT_EQ(interpret_mon_pause_strings({"Wed 1:00-2:00", "Mon 08:00-17:00", "Wed 1:00-2:00"}),
              (std::vector{period(Wed, 60, 120), period(Mon, 480, 1020), period(Wed, 60, 120)}));

    EXPECT_EQ(failure({"Mon 08:00-17:00", "Tue 17:00-08:00", "bogus"}),
              std::vector<std::string>{"In dayperiod 'Tue 17:00-08:00', begin-time is not earlier than end-time"});
    EXPECT_EQ(failure({"Mon 08:00-17:00", "bogus", "Tue 25:00-26:00"}),
              std::vector<std::string>{"Could not match 'bogus' as Dayperiod"});
    EXPECT_EQ(failure({"Mon \u0661:00-2:00", "bogus"}), std::vector<std::string>{"invalid digit found in string"});
}

TEST(PauseStrings, TracesEachAcceptedPeriod) {
    std::ostringstream out;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_st>(out);
    sink->set_pattern("%v");
    auto& logger = logging::logger();
    const auto previous_level = logger.level();
    logger.sinks().push_back(sink);
    logger.set_level(spdlog::level::trace);

    const auto result = interpret_mon_pause_strings({"Mon 08:00-17:00", " Sun\t0:0-24:0 x", "bad", "Tue 1:00-2:00"});

    logger.sinks().pop_back();
    logger.set_level(previous_level);
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(out.str(),
              "interpret_mon_pause_strings: Dayperiod string=Mon 08:00-17:00 => dayper=Dayperiod { weekday: Mon, "
              "range: MPTime { minutes_after_00: 480 }..MPTime { minutes_after_00: 1020 } }\n"
              "interpret_mon_pause_strings: Dayperiod string= Sun\t0:0-24:0 x => dayper=Dayperiod { weekday: Sun, "
              "range: MPTime { minutes_after_00: 0 }..MPTime { minutes_after_00: 1440 } }\n");
}

TEST(PauseTable, IdenticalRangesCountOnce) {
    const MonPauseTable table = table_of({
        "Mon 08:00-17:00", "Wed 10:00-14:00", "Mon 08:00-17:00", " Mon 8:0 - 17:0 ",
        "Wed 08:00-12:00", "Tue 08:00-17:00",
    });
    EXPECT_EQ(table.days[0], ranges({{480, 1020}}));
    EXPECT_EQ(table.days[1], ranges({{480, 1020}}));
    EXPECT_EQ(table.days[2], ranges({{480, 720}, {600, 840}}));
    for (std::size_t day = 3; day < 7; ++day) {
        EXPECT_TRUE(table.days[day].empty()) << day;
    }
}

TEST(PauseTable, PredicateAtBoundaries) {
    struct Case {
        std::vector<std::string> pauses;
        std::vector<std::tuple<DayOfWeek, std::uint16_t, bool>> probes;
    };
    const Case cases[] = {
        {{"Mon 08:00-17:00"},
         {{Mon, 479, false}, {Mon, 480, true}, {Mon, 1019, true}, {Mon, 1020, false},
          {Tue, 480, false}, {Wed, 600, false}, {Sun, 600, false}}},
        {{"Sun 0:00-24:00"},
         {{Sun, 0, true}, {Sun, 720, true}, {Sun, 1439, true}, {Mon, 0, false}, {Sat, 1439, false}}},
        {{"Mon 22:00-24:00", "Tue 0:00-06:00"},
         {{Mon, 1319, false}, {Mon, 1320, true}, {Mon, 1439, true}, {Tue, 0, true}, {Tue, 359, true},
          {Tue, 360, false}, {Mon, 0, false}, {Tue, 1439, false}, {Sun, 1439, false}}},
        {{"Wed 08:00-12:00", "Wed 10:00-14:00"},
         {{Wed, 479, false}, {Wed, 480, true}, {Wed, 719, true}, {Wed, 720, true}, {Wed, 839, true},
          {Wed, 840, false}}},
        {{"Fri 9:00-10:00", "Fri 9:00-10:00"}, {{Fri, 540, true}, {Fri, 599, true}, {Fri, 600, false}}},
        {{},
         {{Mon, 0, false}, {Wed, 720, false}, {Sun, 1439, false}}},
    };
    for (const auto& [pauses, probes] : cases) {
        const MonPauseTable table = table_of(pauses);
        for (const auto& [day, minute, expected] : probes) {
            EXPECT_EQ(is_in_pause_time(table, day, MPTime{minute}), expected)
                << fmt::format("{} at {} {}", fmt::join(pauses, " | "), day_name(day), minute);
        }
    }
}

TEST(PauseTable, PredicateReadsTheLocalClock) {
    std::vector<std::string> whole_week;
    for (const char* day : {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}) {
        whole_week.push_back(fmt::format("{} 0:00-24:00", day));
    }
    EXPECT_TRUE(is_in_pause_time(table_of(whole_week)));
    EXPECT_FALSE(is_in_pause_time(table_of({})));
}

namespace {

// Sets TZ for one test and restores it afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* current = std::getenv("TZ")) {
            previous_ = current;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (previous_) {
            ::setenv("TZ", previous_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> previous_;
};

} // namespace

TEST(PauseTime, LocalMptimeNowUsesTheLocalZone) {
    // Five and a half hours east of UTC, so the minute and possibly the day differ from UTC.
    const ScopedTimeZone zone("<+0530>-05:30");
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::time_t before = std::time(nullptr);
        const auto [day, time] = local_mptime_now();
        const std::time_t after = std::time(nullptr);
        if (before / 60 != after / 60) {
            continue; // a minute boundary passed during the call
        }
        const std::time_t local = before + 5 * 3600 + 30 * 60;
        // 1 January 1970 was a Thursday.
        EXPECT_EQ(static_cast<int>(day), static_cast<int>((local / 86400 + 3) % 7));
        EXPECT_EQ(time.minutes_after_00, local % 86400 / 60);
        return;
    }
    FAIL() << "the clock kept crossing minute boundaries";
}

TEST(PauseTime, LastPauseEndAsTheClockLeftThePauses) {
    const ScopedTimeZone zone("UTC");
    // Monday 2026-12-14 12:00 UTC.
    const std::time_t now = 1'797'249'600;
    constexpr std::time_t hour = 3600;
    constexpr std::time_t day = 24 * hour;
    struct Case {
        const char* name;
        std::vector<std::string> pauses;
        std::optional<std::time_t> end;
    };
    std::vector<std::string> whole_week;
    for (const char* weekday : {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}) {
        whole_week.push_back(fmt::format("{} 0:00-24:00", weekday));
    }
    const Case cases[] = {
        {"no pauses", {}, std::nullopt},
        {"ended this morning", {"Mon 08:00-10:00"}, now - 2 * hour},
        {"ends this very minute", {"Mon 11:00-12:00"}, now},
        {"on now: the one a week ago", {"Mon 08:00-17:00"}, now - 7 * day + 5 * hour},
        {"starts now: the one a week ago", {"Mon 12:00-13:00"}, now - 7 * day + hour},
        {"later today: the one a week ago", {"Mon 13:00-14:00"}, now - 7 * day + 2 * hour},
        {"over midnight: the second part's end", {"Sun 22:00-24:00", "Mon 0:00-06:00"}, now - 6 * hour},
        {"overlapping: the union's end", {"Sat 08:00-12:00", "Sat 10:00-14:00"}, now - 2 * day + 2 * hour},
        {"the latest of several", {"Fri 9:00-10:00", "Sat 9:00-10:00", "Thu 9:00-10:00"}, now - 2 * day - 2 * hour},
        {"never left", whole_week, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(last_pause_end(table_of(c.pauses), now), c.end);
    }
}

TEST(PauseTime, LastPauseEndInLocalTimeAcrossAChangeOfTheClock) {
    // Central European time, which leaves summer time on Sunday 2026-10-25 at 03:00.
    const ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // Monday 2026-10-26 12:00 CET.
    const std::time_t now = 1'793'012'400;
    // Saturday 10:00 CEST and Monday 10:00 CET, each 08:00 and 09:00 UTC.
    EXPECT_EQ(last_pause_end(table_of({"Sat 08:00-10:00"}), now), 1'792'828'800);
    EXPECT_EQ(last_pause_end(table_of({"Sat 08:00-10:00", "Mon 08:00-10:00"}), now), 1'793'005'200);
}
