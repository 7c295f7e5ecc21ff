// The profile as the report shows it: its figures, the text grid, the JSON
// object and the metrics, from a profile with known busy hours.

#include "report/json.hpp"
#include "report/profile_facts.hpp"
#include "report/profile_text.hpp"
#include "report/prometheus.hpp"

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <string>

namespace cpuslack::report {
namespace {

// Days since 1970-01-01. It has to be a Monday, because hour 0 of a week stands for Monday 00:00
// in these tests, and the other weeks are reached by adding or subtracting 7.
constexpr std::int64_t first_monday = 20794; // 2026-12-07
// The expected texts below spell this path out in full, so a change here has to be made there too.
constexpr std::string_view path = "/var/spool/cpuslack/profile.json";

// Index into a week's hours, with day 0 as Monday: Thursday 09:00 is 3 * 24 + 9 = 81. Nothing
// checks the range, so callers keep day below 7 and hour below 24.
constexpr std::size_t hour_of(std::size_t day, std::size_t hour) { return day * 24 + hour; }

// 4 CPUs. The first week began on Wednesday at 10:00; both weeks are busy on
// weekdays from 09:00 to 17:00, the second a little more on Thursday at 09:00;
// Sunday 03:00 was never measured (a pause). A third, older week dropped out
// of the two kept and must not count.
WeekProfile busy_office_hours() {
    WeekProfile profile{.n_cpus = 4, .measure_interval_s = 60, .weeks = {}};
    // Oldest week first. With two weeks kept, the first pass is the one that drops out and
    // first_monday becomes the earliest week that counts.
    for (const std::int64_t start : {first_monday - 7, first_monday, first_monday + 7}) {
        ProfileWeek week{.start_day = start, .hours = {}};
        for (std::size_t hour = 0; hour < hours_per_week; ++hour) {
            const std::size_t day = hour / 24;
            const std::size_t hour_of_day = hour % 24;
            // Hours 0 to 57 of this week keep the empty value from hours = {}, which has no ticks;
            // hour 58, Wednesday 10:00, is the first one filled.
            if (start == first_monday && hour < hour_of(2, 10)) continue;
            if (hour == hour_of(6, 3)) continue;
            // The end is exclusive: 17:00 is no longer busy, which leaves the 8 office hours from
            // 09 to 16.
            const bool office = day < 5 && hour_of_day >= 9 && hour_of_day < 17;
            // The peak of busy CPUs, then the ticks measured. Of 4 CPUs, 3 busy leave 1 free and 1
            // busy leaves 3; 60 ticks of 60 seconds fill the hour.
            week.hours[hour] = {office ? 3u : 1u, 60};
        }
        // Overwrites the skipped Sunday hour as well. If this week counted, the whole grid would
        // show 0 free and no hour would be left unmeasured.
        if (start == first_monday - 7) week.hours.fill({4, 60});
        // Has to come after the loop, which has just written a peak of 3 for this hour.
        if (start == first_monday + 7) week.hours[hour_of(3, 9)] = {4, 60};
        profile.weeks.push_back(week);
    }
    return profile;
}

// Keeps 2 of the 3 weeks. The current hour matters to the metrics test, which passes its own; the
// other tests use the default.
ProfileFacts office_facts(std::size_t current_hour = hour_of(3, 9)) {
    return compute_profile_facts(busy_office_hours(), 2, std::string(path), current_hour);
}

// Free CPUs follow from the highest peak of the kept weeks, while ticks are added up. Thursday
// 09:00 had peaks of 3 and 4, so 4 - 4 = 0 are free, over 60 + 60 = 120 ticks.
TEST(ProfileFacts, EachHourIsItsWorstWeekAndUnmeasuredHoursStayUnknown) {
    const ProfileFacts facts = office_facts();
    EXPECT_EQ(facts.weeks_recorded, 2u);
    EXPECT_EQ(facts.first_week_start_day, first_monday);
    EXPECT_EQ(facts.n_cpus, 4u);
    const struct {
        std::size_t hour;
        std::optional<std::uint64_t> free;
        std::uint64_t ticks;
    } cases[] = {
        {hour_of(0, 3), 3, 60},    // only the second week saw Monday night
        {hour_of(0, 10), 1, 60},
        {hour_of(2, 10), 1, 120},  // the first week's first hour
        {hour_of(3, 9), 0, 120},   // the second week's peak holds
        {hour_of(3, 10), 1, 120},
        {hour_of(5, 12), 3, 120},  // Saturday
        {hour_of(6, 3), std::nullopt, 0},
    };
    for (const auto& c : cases) {
        // An unmeasured hour must be nullopt and not 0, since 0 would claim that no CPU was free.
        EXPECT_EQ(facts.free_cpus[c.hour], c.free) << c.hour;
        EXPECT_EQ(facts.ticks[c.hour], c.ticks) << c.hour;
    }
}

TEST(ProfileFacts, NothingRecordedAndUnreadableFiles) {
    // One week exists here, but none of its hours has a tick, so it counts neither as recorded nor
    // as the first week.
    WeekProfile empty_weeks{.n_cpus = 4, .measure_interval_s = 60, .weeks = {{.start_day = first_monday, .hours = {}}}};
    const ProfileFacts quiet = compute_profile_facts(empty_weeks, 5, std::string(path), 0);
    EXPECT_EQ(quiet.weeks_recorded, 0u);
    EXPECT_EQ(quiet.first_week_start_day, std::nullopt);
    EXPECT_EQ(compute_profile_facts(std::nullopt, 5, std::string(path), 0).weeks_recorded, 0u);
    // Stands for a file that could not be read, in contrast to nullopt, which means there is no
    // profile yet. The context is put in front of the message, and the whole text ends up in
    // problem.
    const Result<std::optional<WeekProfile>> damaged =
        std::unexpected(Error("Invalid value. at line 1 column 3").context("outer"));
    EXPECT_EQ(compute_profile_facts(damaged, 5, std::string(path), 0).problem,
              "outer: Invalid value. at line 1 column 3");
}

TEST(ProfileText, TheGridByteForByteWithItsHeadingAndLegend) {
    // Hours 00 to 08 show 3, 09 to 16 show 1, and 17 to 23 show 3 again. A cell is three
    // characters wide, which puts the figures under the second digit of the heading.
    const std::string office = "  3  3  3  3  3  3  3  3  3  1  1  1  1  1  1  1  1  3  3  3  3  3  3  3\n";
    const std::string weekend = "  3  3  3  3  3  3  3  3  3  3  3  3  3  3  3  3  3  3  3  3  3  3  3  3\n";
    EXPECT_EQ(profile_section(office_facts(), TextStyle::plain),
              "When CPUs were free: of 4 CPUs, how many were free in each hour (local time)\n"
              "in every one of the 2 weeks recorded since Mon 2026-12-07 (the last 2 weeks\n"
              "are kept).\n"
              "      00 01 02 03 04 05 06 07 08 09 10 11 12 13 14 15 16 17 18 19 20 21 22 23\n"
              "  Mon" + office + "  Tue" + office + "  Wed" + office +
              "  Thu  3  3  3  3  3  3  3  3  3  0  1  1  1  1  1  1  1  3  3  3  3  3  3  3\n"
              "  Fri" + office + "  Sat" + weekend +
              "  Sun  3  3  3  -  3  3  3  3  3  3  3  3  3  3  3  3  3  3  3  3  3  3  3  3\n"
              "  Each number: CPUs free in that hour in every recorded week; - never measured.\n");
}

TEST(ProfileText, ATerminalShadesByTheShareFreeAndDimsTheUnmeasured) {
    const std::string text = profile_section(office_facts(), TextStyle::terminal);
    EXPECT_TRUE(text.starts_with("\x1b[1mWhen CPUs were free\x1b[0m: of 4 CPUs"));
    // 0 of 4 free: no shade; 1 of 4: a third at most; 3 of 4: more than two thirds.
    EXPECT_NE(text.find("  Thu \x1b[30;48;5;40m 3\x1b[0m"), std::string::npos);
    // Thursday 08:00, 09:00 and 10:00 side by side. The colour covers the two characters of the
    // number and not the space between cells, and the 0 carries no escape codes.
    EXPECT_NE(text.find(" \x1b[30;48;5;40m 3\x1b[0m  0 \x1b[30;48;5;194m 1\x1b[0m"), std::string::npos);
    EXPECT_NE(text.find(" \x1b[2m -\x1b[0m "), std::string::npos);
    EXPECT_NE(text.find("  Shades: none free, "), std::string::npos);
}

TEST(ProfileText, NothingYetOrAnUnreadableFileIsSaid) {
    EXPECT_EQ(profile_section(compute_profile_facts(std::nullopt, 5, std::string(path), 0), TextStyle::plain),
              "When CPUs were free: nothing recorded yet; the daemon keeps the last 5 weeks\n"
              "in /var/spool/cpuslack/profile.json.\n");
    // The message goes into the text unchanged, position included, and the sentence's full stop
    // follows it.
    const Result<std::optional<WeekProfile>> damaged = std::unexpected(Error("The document is empty. at line 1 column 1"));
    EXPECT_EQ(profile_section(compute_profile_facts(damaged, 1, std::string(path), 0), TextStyle::plain),
              "When CPUs were free: the profile /var/spool/cpuslack/profile.json could not be\n"
              "read: The document is empty. at line 1 column 1. The daemon sets it aside as\n"
              "/var/spool/cpuslack/profile.json.bad when it starts, and begins a new one.\n");
}

TEST(ProfileJson, AnObjectOfSevenDaysByTwentyFourHours) {
    Facts facts;
    facts.profile = office_facts();
    rapidjson::Document json;
    // Parse copies the strings it needs into the document, so the temporary string from
    // render_json may go away afterwards.
    json.Parse(render_json(facts).c_str());
    ASSERT_TRUE(json.IsObject());
    const auto& profile = json["profile"];
    EXPECT_EQ(profile["weeks_kept"].GetUint64(), 2u);
    EXPECT_EQ(profile["weeks_recorded"].GetUint64(), 2u);
    EXPECT_STREQ(profile["first_week_start"].GetString(), "2026-12-07");
    EXPECT_EQ(profile["cpus"].GetUint64(), 4u);
    EXPECT_TRUE(profile["problem"].IsNull());
    for (const char* grid : {"free_cpus", "peak_busy_cpus", "ticks"}) {
        // Stops the test on a wrong size, because the fixed day and hour indexes further down
        // would otherwise reach past the array.
        ASSERT_EQ(profile[grid].Size(), 7u) << grid;
        for (const auto& day : profile[grid].GetArray()) EXPECT_EQ(day.Size(), 24u) << grid;
    }
    EXPECT_EQ(profile["free_cpus"][3][9].GetUint64(), 0u);
    // Busy and free add up to the 4 CPUs in a measured hour: 4 + 0 here.
    EXPECT_EQ(profile["peak_busy_cpus"][3][9].GetUint64(), 4u);
    EXPECT_EQ(profile["ticks"][3][9].GetUint64(), 120u);
    EXPECT_EQ(profile["free_cpus"][5][0].GetUint64(), 3u);
    EXPECT_TRUE(profile["free_cpus"][6][3].IsNull());
    EXPECT_TRUE(profile["peak_busy_cpus"][6][3].IsNull());
    // Ticks stay a number where the other two grids hold null: zero ticks is what makes the hour
    // unknown.
    EXPECT_EQ(profile["ticks"][6][3].GetUint64(), 0u);

    // Without a profile the key is absent.
    EXPECT_EQ(render_json(Facts{}).find("profile"), std::string::npos);
}

TEST(ProfileMetrics, TheCurrentHourWhenMeasuredAndTheWeeksRecorded) {
    // Cuts out just the profile series, so that other metrics can change without touching this
    // test. It gives an empty string when there is none.
    const auto tail = [](const Facts& facts) {
        const std::string metrics = render_prometheus(facts);
        const auto at = metrics.find("# HELP cpuslack_profile");
        // The save verdicts of later releases follow.
        return at == std::string::npos ? std::string()
                                       : metrics.substr(at, metrics.find("# HELP cpuslack_save_owed") - at);
    };
    Facts facts;
    EXPECT_EQ(tail(facts), "");
    facts.profile = office_facts(hour_of(5, 12));
    EXPECT_EQ(tail(facts),
              "# HELP cpuslack_profile_free_cpus CPUs that were free in this hour of the week (local time) in every "
              "recorded week.\n"
              "# TYPE cpuslack_profile_free_cpus gauge\n"
              "cpuslack_profile_free_cpus 3\n"
              "# HELP cpuslack_profile_weeks_recorded Weeks of the week-by-hour profile (profile_weeks) with at least "
              "one measured tick.\n"
              "# TYPE cpuslack_profile_weeks_recorded gauge\n"
              "cpuslack_profile_weeks_recorded 2\n");
    // Sunday 03:00 has no ticks, so the series for the current hour is left out, its HELP and TYPE
    // lines included, while the count of weeks stays.
    facts.profile = office_facts(hour_of(6, 3));
    EXPECT_EQ(tail(facts).find("cpuslack_profile_free_cpus"), std::string::npos);
    EXPECT_NE(tail(facts).find("cpuslack_profile_weeks_recorded 2\n"), std::string::npos);
}

} // namespace
} // namespace cpuslack::report
