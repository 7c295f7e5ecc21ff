// The three renderings of one set of facts, byte for byte, and the pieces of
// the report for a person.

#include "report/compute_facts.hpp"
#include "report/json.hpp"
#include "report/prometheus.hpp"
#include "report/text.hpp"
#include "common/version.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace cpuslack::report {
namespace {

// Turns ticks into seconds in the expected rows; it is also the measure interval of the test
// configuration, and the two have to agree.
constexpr std::uint64_t minute_s = 60;

// What the facts are computed from, so that a case changes what was read and
// the facts follow from it.
struct Read {
    Cfg cfg;
    Moment moment;
    StateReading state;

    // Computes afresh on each call, so a test can change a field and call it again to get facts
    // that match.
    [[nodiscard]] Facts facts() const { return compute_facts(cfg, moment, state); }
};

// A week into monitoring on 8 CPUs, 60-second ticks: 10080 ticks are needed,
// and the daemon saves every 3 ticks.
Read week_old() {
    Read read;
    read.cfg.measure_interval_s = minute_s;
    read.cfg.threshold_low_usage_pct = 3;
    // Seven days in seconds; divided by the 60-second tick this gives the 10080 ticks a streak
    // must reach to qualify.
    read.cfg.certainty_time_s = 604800;
    read.cfg.minimum_cpu_count = 1;
    // The wait ends at boot plus 300. With an uptime of 864000 the boot was at 1799136000, so
    // saves can be owed from 1799136300 on at the earliest.
    read.cfg.boot_time_sleep_s = 300;
    // Booted ten days ago; the last pause ended a day ago.
    read.moment = {1'800'000'000, false, 864000, 1'799'913'600};
    read.state.state_file_path = "/var/spool/cpuslack/state.json";
    read.state.recording = Recording::recorded;
    // 130 seconds before now. That is less than the save interval of 181 seconds, so this state is
    // fresh and draws no warning.
    read.state.state_saved_s = 1'799'999'870;
    read.state.recorded_levels = 8;
    read.state.n_cpus = 8;
    // Ticks without a break, where entry k - 1 says how long at least k CPUs were low. The first
    // three are past 10080 and qualify; the fourth reaches 7000 * 60 = 420000 seconds and becomes
    // the next streak. The counts must not rise with k, since k low CPUs include k - 1 low ones.
    read.state.counters.lowusage_counts = {12000, 12000, 12000, 7000, 0, 0, 0, 0};
    // Ticks in all, not in one stretch: 9000 * 60 = 540000 seconds. It exceeds the ticks needed
    // for nothing here, as the levels that qualify decide the answer.
    read.state.counters.total_lowusage_count = 9000;
    return read;
}

Read nothing_recorded() {
    Read read = week_old();
    // Save time, recorded levels and counters have to be cleared along with this, or the reading
    // would contradict itself. The CPU count stays, because the report still says "0 of 8 CPUs".
    read.state.recording = Recording::no_state_file;
    read.state.state_saved_s.reset();
    read.state.recorded_levels = 0;
    read.state.counters = {};
    return read;
}

// 4096 CPUs, every streak different, the first 2480 levels long enough.
Read many_levels() {
    Read read = week_old();
    read.state.n_cpus = 4096;
    // Drops the eight counts taken over from week_old, which would otherwise sit in front and
    // shift the levels.
    read.state.counters.lowusage_counts.clear();
    // Falls by 4 ticks a level, so no two levels are equal. Level 2480 has 20000 - 9920 = 10080
    // ticks, exactly enough, and level 2481 has 10076. The last one, 20000 - 16384 = 3616, is
    // still above zero, so the unsigned subtraction does not wrap.
    for (std::uint64_t k = 1; k <= 4096; ++k) read.state.counters.lowusage_counts.push_back(20000 - 4 * k);
    return read;
}

// Ends before the value of cpuslack_recommendation_ok, so that both the full output and the
// failure output can start with it and add 1 or 0.
const std::string metrics_head =
    "# HELP cpuslack_build_info Version of cpuslack that wrote these metrics; always 1.\n"
    "# TYPE cpuslack_build_info gauge\n"
    "cpuslack_build_info{version=\"" + std::string(program_version) + "\"} 1\n"
    "# HELP cpuslack_recommendation_ok Whether the configuration and the state could be read (1) or not (0).\n"
    "# TYPE cpuslack_recommendation_ok gauge\n";

// The series after monitoring_paused.
std::string metrics_tail(std::string_view last_pause_end = "1799913600", std::string_view counters_reset = "0",
                         std::string_view owed_since = "1799999870", std::string_view verdicts = "") {
    // The boot lines are fixed at 1800000000 - 864000 = 1799136000, so this fits only cases that
    // leave the clock and uptime alone. The default owed_since is the save time, the latest of
    // 1799999870, 1799913600 (end of the pause) and 1799136300 (end of the boot-time wait). Empty
    // verdicts mean that saves are neither overdue nor ahead.
    return "# HELP cpuslack_boot_time_sleep_seconds How long the daemon waits after a boot before it measures and "
           "saves (boot_time_sleep_s).\n"
           "# TYPE cpuslack_boot_time_sleep_seconds gauge\n"
           "cpuslack_boot_time_sleep_seconds 300\n"
           "# HELP cpuslack_boot_timestamp_seconds When the machine booted (the clock minus /proc/uptime).\n"
           "# TYPE cpuslack_boot_timestamp_seconds gauge\n"
           "cpuslack_boot_timestamp_seconds 1799136000\n"
           "# HELP cpuslack_last_pause_end_timestamp_seconds When the latest pause (mon_pauses) that is over ended; 0 "
           "when none ended in the last week.\n"
           "# TYPE cpuslack_last_pause_end_timestamp_seconds gauge\n"
           "cpuslack_last_pause_end_timestamp_seconds " + std::string(last_pause_end) + "\n"
           "# HELP cpuslack_counters_reset Whether the state's counters were recorded under another "
           "measure_interval_s and count as 0 until the daemon restarts.\n"
           "# TYPE cpuslack_counters_reset gauge\n"
           "cpuslack_counters_reset " + std::string(counters_reset) + "\n"
           "# HELP cpuslack_save_owed_since_timestamp_seconds From when the daemon owes its next save: the latest "
           "of its last save, the end of its boot-time wait and the end of the last pause; +Inf in a pause, when it "
           "owes none.\n"
           "# TYPE cpuslack_save_owed_since_timestamp_seconds gauge\n"
           "cpuslack_save_owed_since_timestamp_seconds " + std::string(owed_since) + "\n" + std::string(verdicts);
}

std::string overdue(std::string_view seconds) {
    // Passed as the verdicts of metrics_tail. The value is now minus the time owed since, and the
    // series appears only beyond three save intervals, 3 * 181 = 543 seconds.
    return "# HELP cpuslack_save_overdue_seconds How long the daemon has owed its next save, once more than three "
           "save intervals: it does not save. Absent otherwise.\n"
           "# TYPE cpuslack_save_overdue_seconds gauge\n"
           "cpuslack_save_overdue_seconds " + std::string(seconds) + "\n";
}

std::string metrics(std::uint64_t removable, std::uint64_t next_streak, std::uint64_t low_total,
                    std::string_view saved, const std::string& tail = metrics_tail(),
                    std::string_view paused = "0") {
    // The CPU count, minimum, certainty time and save interval are written in, so it fits only
    // cases built on week_old with its configuration. The saved argument is a whole series with
    // its HELP and TYPE lines, because without a state file that series is missing altogether.
    return std::string(metrics_head) +
           "cpuslack_recommendation_ok 1\n"
           "# HELP cpuslack_removable_cpus CPUs that could be removed, as \"cpuslack -r\" answers.\n"
           "# TYPE cpuslack_removable_cpus gauge\n"
           "cpuslack_removable_cpus " + std::to_string(removable) + "\n"
           "# HELP cpuslack_cpus CPUs of this machine (per-CPU lines of /proc/stat).\n"
           "# TYPE cpuslack_cpus gauge\n"
           "cpuslack_cpus 8\n"
           "# HELP cpuslack_minimum_cpus CPUs that must remain (minimum_cpu_count).\n"
           "# TYPE cpuslack_minimum_cpus gauge\n"
           "cpuslack_minimum_cpus 1\n"
           "# HELP cpuslack_certainty_seconds How long low usage must last before CPUs count as removable "
           "(certainty_time_s).\n"
           "# TYPE cpuslack_certainty_seconds gauge\n"
           "cpuslack_certainty_seconds 604800\n"
           "# HELP cpuslack_next_cpu_streak_seconds How long at least one CPU more than qualifies now has been low "
           "without a break.\n"
           "# TYPE cpuslack_next_cpu_streak_seconds gauge\n"
           "cpuslack_next_cpu_streak_seconds " + std::to_string(next_streak) + "\n"
           "# HELP cpuslack_low_total_usage_seconds Time in all, in one stretch or many, in which the total usage of "
           "all CPUs was very low (total_lowusage_count).\n"
           "# TYPE cpuslack_low_total_usage_seconds gauge\n"
           "cpuslack_low_total_usage_seconds " + std::to_string(low_total) + "\n" + std::string(saved) +
           "# HELP cpuslack_save_interval_seconds How often the daemon saves its state while it monitors.\n"
           "# TYPE cpuslack_save_interval_seconds gauge\n"
           "cpuslack_save_interval_seconds 181\n"
           "# HELP cpuslack_monitoring_paused Whether the local time lies in a pause (mon_pauses), in which nothing "
           "is saved.\n"
           "# TYPE cpuslack_monitoring_paused gauge\n"
           "cpuslack_monitoring_paused " + std::string(paused) + "\n" + tail;
}

TEST(RenderPrometheus, EverySeriesInItsOrder) {
    // Three levels have the 10080 ticks. The fourth gives 7000 * 60 = 420000 seconds, and the low
    // total 9000 * 60 = 540000.
    EXPECT_EQ(render_prometheus(week_old().facts()),
              metrics(3, 420000, 540000,
                      "# HELP cpuslack_state_saved_timestamp_seconds When the daemon last saved its state "
                      "(modification time of state.json).\n"
                      "# TYPE cpuslack_state_saved_timestamp_seconds gauge\n"
                      "cpuslack_state_saved_timestamp_seconds 1799999870\n"));
    // Without a state file there is no time of saving to give; saves are owed
    // from the end of the last pause, a day ago: more than three save intervals.
    EXPECT_EQ(render_prometheus(nothing_recorded().facts()),
              metrics(0, 0, 0, "", metrics_tail("1799913600", "0", "1799913600", overdue("86400"))));

    // No pause in the last week, so from the end of the boot-time wait; counters read as reset.
    Read other = nothing_recorded();
    // With no save and no pause left to count from, the boot-time wait decides: 1799136000 + 300 =
    // 1799136300, which is 863700 seconds before now.
    other.moment.last_pause_end_s.reset();
    // Shows up only in the cpuslack_counters_reset series here, since the counters in this reading
    // are empty anyway.
    other.state.counters_reset = true;
    EXPECT_EQ(render_prometheus(other.facts()),
              metrics(0, 0, 0, "", metrics_tail("0", "1", "1799136300", overdue("863700"))));

    // In a pause none is owed.
    other.moment.monitoring_paused = true;
    // The case before was overdue by 863700 seconds; the pause alone turns the time owed into +Inf
    // and removes the overdue series.
    EXPECT_EQ(render_prometheus(other.facts()), metrics(0, 0, 0, "", metrics_tail("0", "1", "+Inf"), "1"));

    // Saved ahead of the clock, by more than a save interval.
    Read ahead = week_old();
    // One second more than the save interval of 181, the smallest lead that brings out
    // cpuslack_save_ahead_seconds. The time owed since moves along to the save time, 1800000182.
    ahead.state.state_saved_s = ahead.moment.now_s + 182;
    EXPECT_EQ(render_prometheus(ahead.facts()),
              metrics(3, 420000, 540000,
                      "# HELP cpuslack_state_saved_timestamp_seconds When the daemon last saved its state "
                      "(modification time of state.json).\n"
                      "# TYPE cpuslack_state_saved_timestamp_seconds gauge\n"
                      "cpuslack_state_saved_timestamp_seconds 1800000182\n",
                      metrics_tail("1799913600", "0", "1800000182",
                                   "# HELP cpuslack_save_ahead_seconds How far the last save lies after this "
                                   "report's time, once more than a save interval: the clock was set back since. "
                                   "Absent otherwise.\n"
                                   "# TYPE cpuslack_save_ahead_seconds gauge\n"
                                   "cpuslack_save_ahead_seconds 182\n")));
    // A failure gives the build info and the 0 and no other series, so a reader cannot mistake
    // missing facts for zeros.
    EXPECT_EQ(render_prometheus_failure(), std::string(metrics_head) + "cpuslack_recommendation_ok 0\n");
}

TEST(RenderJson, StableKeysAndWholeSeconds) {
    // Streaks are the counts times 60: 12000 ticks give 720000 seconds. Neighbours with equal
    // counts share one object, so 8 levels come as 3 rows. The state's age is 1800000000 -
    // 1799999870 = 130.
    EXPECT_EQ(render_json(week_old().facts()),
              R"({"version":")" + std::string(program_version) + R"(","removable_cpus":3,"cpus":8,"qualified_cpus":3,"held_back_by_minimum":false,)"
              R"("answer_from_low_total_usage":false,"next_cpu_streak_s":420000,"low_total_usage_s":540000,)"
              R"("measure_interval_s":60,"threshold_low_usage_pct":3,"certainty_time_s":604800,)"
              R"("certainty_ticks":10080,"minimum_cpu_count":1,"recording":"recorded",)"
              R"("state_file":"/var/spool/cpuslack/state.json","state_saved_timestamp_s":1799999870,)"
              R"("state_age_s":130,"save_interval_s":181,"state_stale":false,"monitoring_paused":false,)"
              R"("counters_reset":false,"recorded_levels":8,"levels":[)"
              R"({"from":1,"to":3,"streak_s":720000,"shortest_streak_s":720000,"qualifies":true},)"
              R"({"from":4,"to":4,"streak_s":420000,"shortest_streak_s":420000,"qualifies":false},)"
              R"({"from":5,"to":8,"streak_s":0,"shortest_streak_s":0,"qualifies":false}]})"
              "\n");
    // The keys stay when there is no state file, with null as their value, unlike the metrics,
    // which leave the series out.
    const auto none = render_json(nothing_recorded().facts());
    EXPECT_NE(none.find(R"("recording":"no_state_file","state_file":"/var/spool/cpuslack/state.json",)"
                        R"("state_saved_timestamp_s":null,"state_age_s":null,)"),
              std::string::npos)
        << none;
}

TEST(RenderJson, TheReportsRowsAndASaveTimeAhead) {
    // 4096 levels of different streaks come as the 12 rows of the text table.
    auto json = render_json(many_levels().facts());
    // Counts the objects in levels by their opening text. Searching on from at + 1 moves past the
    // match just found, so none is counted twice.
    std::size_t rows = 0;
    for (auto at = json.find(R"({"from":)"); at != std::string::npos; at = json.find(R"({"from":)", at + 1)) ++rows;
    EXPECT_EQ(rows, 12u) << json;
    EXPECT_NE(json.find(R"({"from":1,"to":)"), std::string::npos) << json;
    // Together with the row from 1 above, this shows that the table reaches from the first level
    // to the last, even though it is shortened.
    EXPECT_NE(json.find(R"(,"to":4096,"streak_s":)"), std::string::npos) << json;
    // The last row that qualifies: its shortest streak is the certainty time.
    EXPECT_NE(json.find(R"({"from":1861,"to":2480,"streak_s":753360,"shortest_streak_s":604800,"qualifies":true})"),
              std::string::npos)
        << json;

    // A day ahead of the clock: the age keeps its sign, and the state is stale.
    Read ahead = week_old();
    // The age is now minus the save time, which is -86400 here; computed without a sign it would
    // wrap to a huge number.
    ahead.state.state_saved_s = ahead.moment.now_s + 86400;
    json = render_json(ahead.facts());
    EXPECT_NE(json.find(R"("state_age_s":-86400,"save_interval_s":181,"state_stale":true,)"), std::string::npos)
        << json;
}

TEST(RenderText, HumanDurations) {
    // At most two neighbouring units are shown, and the second is dropped when it is zero: 750 is
    // 12 * 60 + 30, while 3600 is just "1h". Smaller units are cut off, not rounded: the largest
    // 64-bit value leaves 25215 seconds after its days, which is 7h and 15s, and the 15s are gone.
    const std::pair<std::uint64_t, std::string> cases[] = {
        {0, "0s"},      {59, "59s"},    {60, "1m"},       {750, "12m 30s"},          {3600, "1h"},
        {18720, "5h 12m"}, {86400, "1d"}, {273600, "3d 4h"}, {604800, "7d"}, {18446744073709551615u, "213503982334601d 7h"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(human_duration(seconds), text) << seconds;
}

TEST(RenderText, AWeekOldState) {
    // Level 4 has 420000 seconds, 4d 20h 40m, shown as 4d 20h. It lacks 604800 - 420000 = 184800,
    // shown as 2d 3h. Its bar has 20 places, and 7000 / 10080 of them is 13.9, which gives 13
    // marks: the bar is cut off, so it does not look full too early.
    EXPECT_EQ(render_text(week_old().facts(), TextStyle::plain),
              "3 of 8 CPUs could be removed.\n"
              "\n"
              "Why: At least 3 CPUs have been below 3% usage for 8d 8h without a break, at\n"
              "     least the certainty time of 7d. 5 CPUs remain (minimum 1). Next: at least\n"
              "     4 CPUs low for 4d 20h so far, 2d 3h to go.\n"
              "\n"
              "Low-usage streaks: how long at least k CPUs have been below 3% at once\n"
              "  k           streak          progress               status\n"
              "  1-3         8d 8h           [####################] qualifies\n"
              "  4           4d 20h          [#############-------] 2d 3h to go\n"
              "  5-8         0s              [--------------------] 7d to go\n"
              "Very low total usage: 6d 6h in all; counts only while no level qualifies.\n"
              "\n"
              "Machine: 8 CPUs, measured every 1m, low below 3%, certainty 7d, minimum 1 CPU\n"
              "State:   /var/spool/cpuslack/state.json\n"
              "         saved 2m 10s ago; the daemon saves every 3m 1s\n");
}

TEST(RenderText, WarningsAndNothingRecorded) {
    Read stale = week_old();
    // Moves the clock and leaves the save time, so the state is 3 days and 130 seconds old, far
    // beyond twice the interval, 362 seconds. The age reads "3d" because the hours are zero.
    stale.moment.now_s += 3 * 86400;
    auto text = render_text(stale.facts(), TextStyle::plain);
    EXPECT_TRUE(text.starts_with("3 of 8 CPUs could be removed.\n"
                                 "Warning: the state was saved 3d ago, more than twice the save interval of\n"
                                 "3m 1s: cpuslack does not seem to be running, or cannot save.\n\nWhy: "))
        << text;
    EXPECT_NE(text.find("         saved 3d ago; the daemon saves every 3m 1s\n"), std::string::npos) << text;

    // A pause explains the silence.
    stale.moment.monitoring_paused = true;
    // The state is just as old as before; only the pause differs, and its notice takes the place
    // of the warning.
    text = render_text(stale.facts(), TextStyle::plain);
    EXPECT_TRUE(text.starts_with("3 of 8 CPUs could be removed.\n"
                                 "Monitoring is paused now (mon_pauses): the daemon measures and saves nothing\n"
                                 "until the pause ends.\n\nWhy: "))
        << text;
    EXPECT_EQ(text.find("Warning"), std::string::npos) << text;

    // With no counters to show, the streak table and the line on very low total usage are left
    // out, and the Why paragraph names the missing file instead.
    EXPECT_EQ(render_text(nothing_recorded().facts(), TextStyle::plain),
              "0 of 8 CPUs could be removed.\n"
              "\n"
              "Why: Nothing has been recorded yet: there is no state file at\n"
              "     /var/spool/cpuslack/state.json. While cpuslack monitors, an answer can\n"
              "     come once low usage has lasted the certainty time of 7d, and the next\n"
              "     save (every 3m 1s) has recorded it.\n"
              "\n"
              "Machine: 8 CPUs, measured every 1m, low below 3%, certainty 7d, minimum 1 CPU\n"
              "State:   /var/spool/cpuslack/state.json\n"
              "         none yet; the daemon saves every 3m 1s\n");
}

TEST(RenderText, WhatExplainsASaveTime) {
    // Keeps the headline and the notices below it. The search hits the newline of the blank line,
    // so the result still ends with the newline of the last notice.
    const auto head = [](const Facts& facts) {
        const auto text = render_text(facts, TextStyle::plain);
        return text.substr(0, text.find("\nWhy: "));
    };
    // Gives the last line of the report. Starting the search at size - 2 skips the newline that
    // ends the text, which would otherwise be found first and leave nothing.
    const auto state_line = [](const Facts& facts) {
        const auto text = render_text(facts, TextStyle::plain);
        return text.substr(text.rfind("\n", text.size() - 2) + 1);
    };
    Read ahead = week_old();
    ahead.state.state_saved_s = ahead.moment.now_s + 86400;
    EXPECT_EQ(head(ahead.facts()), "3 of 8 CPUs could be removed.\n"
                           "Warning: the state's save time lies 1d in the future: the clock was set back,\n"
                           "or the file was copied from elsewhere. cpuslack has not saved since, so it\n"
                           "does not seem to be running, or cannot save.\n");
    // The last line gives the same distance as the warning, but worded as the future and not as an
    // age.
    EXPECT_EQ(state_line(ahead.facts()), "         saved 1d in the future; the daemon saves every 3m 1s\n");

    // Old, but from before a boot two minutes ago: the daemon is in its wait.
    Read booted = week_old();
    booted.state.state_saved_s = booted.moment.now_s - 3 * 86400;
    // Puts the boot at 120 seconds ago, after the save and within the 300-second wait. The old
    // save time is then expected, and the report explains it in place of a warning.
    booted.moment.uptime_s = 120;
    EXPECT_EQ(head(booted.facts()), "3 of 8 CPUs could be removed.\n"
                            "The machine booted 2m ago: after a boot the daemon waits 5m\n"
                            "(boot_time_sleep_s) before it measures, then saves within about 3m 1s; the\n"
                            "state is from before the boot.\n");

    // Old, but from before a pause that ended two minutes ago.
    Read resumed = week_old();
    resumed.state.state_saved_s = resumed.moment.now_s - 3 * 86400;
    // The machine has been up for ten days here, so a recent boot cannot explain the old save; the
    // end of the pause, later than the save, does.
    resumed.moment.last_pause_end_s = resumed.moment.now_s - 120;
    EXPECT_EQ(head(resumed.facts()), "3 of 8 CPUs could be removed.\n"
                             "Monitoring resumed 2m ago after a pause (mon_pauses): the daemon saves again\n"
                             "within about 3m 1s; the state is from before the pause.\n");
}

TEST(RenderText, ATerminalGetsColourAndGlyphs) {
    const auto text = render_text(week_old().facts(), TextStyle::terminal);
    // The bold text is closed before the newline, so it does not run on into the rest of the
    // report.
    EXPECT_TRUE(text.starts_with("\x1b[1m3 of 8 CPUs could be removed.\x1b[0m\n")) << text;
    // Green starts right before the filled part of a bar. The full block and the light shade stand
    // where the plain style has # and -.
    EXPECT_NE(text.find("\x1b[32m\u2588\u2588\u2588"), std::string::npos) << text;
    EXPECT_NE(text.find("\u2591"), std::string::npos) << text;
}

TEST(RenderText, ManyLevelsGiveAShortTable) {
    // 4096 CPUs, every streak different: the levels that qualify and those above them never share a row.
    const Facts facts = many_levels().facts();
    const auto& rows = facts.streak_rows;
    // Stops the test here if the count is wrong, because front() and back() must not be called on
    // an empty vector.
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows.front().first_level, 1u);
    EXPECT_EQ(rows.back().last_level, 4096u);
    // A row starts right after the one before it ends, so no level is lost or shown twice.
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i].first_level, rows[i - 1].last_level + 1);
    // Looks for the row that ends at 2480, the last level that qualifies. If grouping mixed levels
    // on both sides of that limit, no row would end there.
    const auto boundary = std::ranges::find(rows, 2480u, &StreakRow::last_level);
    ASSERT_NE(boundary, rows.end());
    // Streaks fall as the level rises, so a row's shortest streak belongs to its last level: 20000
    // - 4 * 2480 = 10080 ticks.
    EXPECT_EQ(boundary->shortest_s, 10080u * minute_s);
    // The next row begins at level 2481, which holds its longest streak: 10076 ticks, 4 short of
    // the certainty time.
    EXPECT_EQ((boundary + 1)->longest_s, (10080u - 4u) * minute_s);

    // Equal neighbours are one row even when few; what is still to go, and the bar's share, end at the certainty time.
    EXPECT_EQ(week_old().facts().streak_rows,
              (std::vector<StreakRow>{
                  {1, 3, 12000 * minute_s, 12000 * minute_s, false, true, true, 0, 1.0},
                  {4, 4, 7000 * minute_s, 7000 * minute_s, false, false, false, 3080 * minute_s, 7000.0 / 10080},
                  {5, 8, 0, 0, false, false, false, 10080 * minute_s, 0.0}}));
}

} // namespace
} // namespace cpuslack::report
