// The facts read from real files, and computed from plain values: what the
// state holds, what the recommendation is made of, and what is derived from them.

#include "report/compute_facts.hpp"
#include "report/facts.hpp"

#include "recommend/recommend.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <sys/stat.h>

namespace cpuslack::report {
namespace {

using test::TempDir;

constexpr std::uint64_t minute = 60;

// A row of the level table in the state file's tick counts.
struct Level {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t streak_ticks = 0;

    bool operator==(const Level&) const = default;
};

// With few levels, each row holds one streak.
std::vector<Level> levels_of(const Facts& facts) {
    std::vector<Level> levels;
    for (const auto& row : facts.streak_rows) {
        EXPECT_FALSE(row.streaks_differ) << row.first_level;
        levels.push_back({row.first_level, row.last_level, row.longest_s / facts.measure_interval_s});
    }
    return levels;
}

class FactsFromFiles : public ::testing::Test {
protected:
    Result<Facts> gather(int n_cpus, Moment moment = {1'800'000'000, false}) {
        const auto stat = dir_.write("stat", test::proc_stat_with_cpus(n_cpus));
        CpuList cpus(stat);
        return gather_facts(cfg_, cpus, moment);
    }
    void write_state(const std::string& content) const { dir_.write("spool/state.json", content); }

    TempDir dir_;
    Cfg cfg_ = [this] {
        Cfg cfg;
        cfg.workdir = dir_.path() + "/spool";
        cfg.measure_interval_s = minute;
        return cfg;
    }();
};

TEST_F(FactsFromFiles, NothingRecordedIsTheAnswerZeroAndNeedsTheCpuCountAnyway) {
    cfg_.minimum_cpu_count = 0;
    auto facts = gather(3);
    ASSERT_TRUE(facts) << facts.error().message();
    EXPECT_EQ(facts->recording, Recording::no_workdir);
    EXPECT_EQ(facts->n_cpus, 3u);
    EXPECT_FALSE(facts->state_saved_s);
    EXPECT_FALSE(std::filesystem::exists(cfg_.workdir));

    std::filesystem::create_directory(cfg_.workdir);
    EXPECT_EQ(gather(3)->recording, Recording::no_state_file);
    EXPECT_FALSE(std::filesystem::exists(cfg_.workdir + "/state.json"));

    write_state("");
    const timespec times[2] = {{0, UTIME_OMIT}, {1'799'999'000, 0}};
    utimensat(AT_FDCWD, (cfg_.workdir + "/state.json").c_str(), times, 0);
    facts = gather(3);
    EXPECT_EQ(facts->recording, Recording::empty_state_file);
    EXPECT_EQ(facts->state_saved_s, 1'799'999'000);
    EXPECT_EQ(facts->state_age_s, 1000);
    EXPECT_EQ(facts->removable_cpus, 0u);
    EXPECT_EQ(facts->certainty_ticks, 10080) << "it follows from the configuration alone";
    EXPECT_EQ(test::entries_of(cfg_.workdir), std::vector<std::string>{"state.json"});
}

TEST_F(FactsFromFiles, CountersAsTheRecommendationSeesThem) {
    // 604800 s / 60 s: 10080 ticks are needed.
    struct Case {
        const char* name;
        int cpus;
        std::string state;
        std::uint64_t minimum;
        std::vector<Level> levels;
        std::uint64_t total;
        RecommendationFigures figures;
        std::uint64_t next_streak_ticks;
        // Only a level recorded under this measure interval.
        bool next_shown;
        bool from_low_total;
        bool reset;
    };
    const Case cases[] = {
        {"levels merge", 4, R"({"lowusage_counts":[20000,10080,10080,5],"total_lowusage_count":7})", 1,
         {{1, 1, 20000}, {2, 3, 10080}, {4, 4, 5}}, 7, {10080, 3, 3}, 5, true, false, false},
        {"the minimum holds back", 4, R"({"lowusage_counts":[20000,20000,20000,20000]})", 2,
         {{1, 4, 20000}}, 0, {10080, 4, 2}, 0, false, false, false},
        {"recorded on 8, now 4: the total no longer counts", 4,
         R"({"lowusage_counts":[10080,10080,9,9,9,9,9,0],"total_lowusage_count":99999})", 1,
         {{1, 2, 10080}, {3, 7, 9}, {8, 8, 0}}, 0, {10080, 2, 2}, 9, true, false, false},
        {"the total alone gives 1", 4, R"({"lowusage_counts":[10079,3,0,0],"total_lowusage_count":10080})", 1,
         {{1, 1, 10079}, {2, 2, 3}, {3, 4, 0}}, 10080, {10080, 1, 1}, 3, true, true, false},
        {"another interval resets in memory", 4,
         R"({"lowusage_counts":[20000,20000,0,0],"total_lowusage_count":20000,"last_measure_interval_s":30})", 1,
         {}, 0, {10080, 0, 0}, 0, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_.minimum_cpu_count = c.minimum;
        write_state(c.state);
        const auto facts = gather(c.cpus);
        ASSERT_TRUE(facts) << facts.error().message();
        EXPECT_EQ(facts->recording, Recording::recorded);
        EXPECT_EQ(levels_of(*facts), c.levels);
        EXPECT_EQ(facts->low_total_usage_s, c.total * minute);
        EXPECT_EQ(facts->certainty_ticks, c.figures.n_ticks_for_certainty);
        EXPECT_EQ(facts->qualified_cpus, c.figures.lucc);
        EXPECT_EQ(facts->removable_cpus, c.figures.lucc_after_correction);
        EXPECT_EQ(facts->next_cpu.streak_s, c.next_streak_ticks * minute);
        EXPECT_EQ(facts->next_cpu.shown, c.next_shown);
        EXPECT_EQ(facts->answer_from_low_total_usage, c.from_low_total);
        EXPECT_EQ(facts->counters_reset, c.reset);
        EXPECT_EQ(test::read_file(cfg_.workdir + "/state.json"), c.state);
    }
}

TEST_F(FactsFromFiles, StateErrorsAreRecommendModes) {
    write_state(R"({"n_ticks":3})");
    const auto facts = gather(2);
    ASSERT_FALSE(facts);
    EXPECT_EQ(facts.error().chain(),
              (std::vector<std::string>{"Could not parse JSON from file " + cfg_.workdir + "/state.json",
                                        "missing field `lowusage_counts` at line 1 column 13"}));
}

TEST(Facts, WhatTheSaveTimeSays) {
    // Saves every 3m, a wait of 5m after a boot; the machine has been up a day.
    constexpr std::int64_t now = 1'800'000'000;
    constexpr std::int64_t day = 86400;
    constexpr auto int64_min = std::numeric_limits<std::int64_t>::min();
    constexpr auto int64_max = std::numeric_limits<std::int64_t>::max();
    constexpr auto none = std::nullopt;
    struct Case {
        const char* name;
        std::optional<std::int64_t> saved;
        std::uint64_t uptime;
        bool paused;
        std::optional<std::int64_t> pause_end;
        SaveTime verdict;
        std::optional<std::int64_t> owed_since;
        std::optional<std::uint64_t> overdue = std::nullopt;
        std::optional<std::uint64_t> ahead = std::nullopt;
    };
    const std::int64_t wait_ended = now - day + 300;
    const Case cases[] = {
        {"no file", none, day, false, none, SaveTime::none, wait_ended, day - 300},
        {"just saved", now, day, false, none, SaveTime::recent, now},
        {"twice the save interval ago", now - 362, day, false, none, SaveTime::recent, now - 362},
        {"a second more", now - 363, day, false, none, SaveTime::too_old, now - 363},
        {"three save intervals ago", now - 543, day, false, none, SaveTime::too_old, now - 543},
        {"a second more", now - 544, day, false, none, SaveTime::too_old, now - 544, 544},
        {"one save interval ahead", now + 181, day, false, none, SaveTime::recent, now + 181},
        {"a second more ahead", now + 182, day, false, none, SaveTime::in_future, now + 182, none, 182},
        {"a day ahead, in a pause", now + day, day, true, none, SaveTime::in_future, none},
        {"old, in a pause", now - day, day, true, none, SaveTime::paused, none},
        {"old, in the wait after the boot", now - day, 100, false, none, SaveTime::waiting_after_boot, now + 200},
        {"old, the first save after the wait still due", now - day, 300 + 362, false, none,
         SaveTime::waiting_after_boot, now - 362},
        {"old, a second after that", now - day, 300 + 363, false, none, SaveTime::too_old, now - 363},
        {"old, three save intervals after the wait and a second", now - day, 300 + 544, false, none,
         SaveTime::too_old, now - 544, 544},
        {"saved since the boot, then no more", now - 400, 500, false, none, SaveTime::too_old, now - 200},
        {"old, a pause ended twice the save interval ago", now - day, day, false, now - 362,
         SaveTime::resuming_after_pause, now - 362},
        {"old, a second more", now - day, day, false, now - 363, SaveTime::too_old, now - 363},
        {"saved since the pause, then no more", now - 400, day, false, now - 500, SaveTime::too_old, now - 400},
        {"no file, a pause since the wait", none, day, false, now - 500, SaveTime::none, now - 500},
        {"the earliest time there is", int64_min, day, false, none, SaveTime::too_old, wait_ended, day - 300},
        {"the latest time there is", int64_max, day, false, none, SaveTime::in_future, int64_max, none,
         static_cast<std::uint64_t>(int64_max - now)},
    };
    Cfg cfg;
    cfg.measure_interval_s = minute;
    cfg.boot_time_sleep_s = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StateReading state;
        state.state_saved_s = c.saved;
        const auto facts = compute_facts(cfg, {now, c.paused, c.uptime, c.pause_end}, state);
        // Three 60-second ticks, each with the 0.4 s between its two reads.
        ASSERT_EQ(facts.save_interval_s, 181u);
        EXPECT_EQ(facts.save_time, c.verdict);
        EXPECT_EQ(facts.state_stale, c.verdict == SaveTime::too_old || c.verdict == SaveTime::in_future);
        EXPECT_EQ(facts.save_owed_since_s, c.owed_since);
        EXPECT_EQ(facts.save_overdue_s, c.overdue);
        EXPECT_EQ(facts.save_ahead_s, c.ahead);
    }
}

TEST(Facts, DerivedFigures) {
    Cfg cfg;
    cfg.measure_interval_s = 5;
    const Moment moment{1'800'000'000, false, 3600};
    StateReading state;
    state.recording = Recording::recorded;
    state.n_cpus = 2;
    state.recorded_levels = 2;
    state.state_saved_s = std::numeric_limits<std::int64_t>::min();
    state.counters.lowusage_counts = {std::uint64_t{1} << 62, 0};
    state.counters.total_lowusage_count = 7;
    auto facts = compute_facts(cfg, moment, state);
    EXPECT_EQ(facts.boot_timestamp_s, 1'799'996'400);
    EXPECT_EQ(facts.state_age_s, std::numeric_limits<std::int64_t>::max()) << "saturates";
    cfg.boot_time_sleep_s = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(compute_facts(cfg, moment, state).save_owed_since_s, std::numeric_limits<std::int64_t>::max())
        << "a boot-time wait that never ends";
    cfg.boot_time_sleep_s = 300;

    EXPECT_EQ(facts.low_total_usage_s, 35u);
    EXPECT_EQ(facts.low_total_usage_to_go_s, (604800u / 5 - 7) * 5);
    EXPECT_EQ(facts.qualified_streak_s, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(facts.streak_rows.front().longest_s, std::numeric_limits<std::uint64_t>::max());

    // 13 levels in 12 rows: the last row holds two streaks that differ, though both saturate in seconds.
    state.counters.lowusage_counts.clear();
    for (std::uint64_t k = 0; k < 13; ++k) state.counters.lowusage_counts.push_back((std::uint64_t{1} << 62) - k);
    state.n_cpus = state.recorded_levels = 13;
    facts = compute_facts(cfg, moment, state);
    ASSERT_EQ(facts.streak_rows.size(), 12u);
    const StreakRow& last = facts.streak_rows.back();
    EXPECT_EQ(last.first_level, 12u);
    EXPECT_EQ(last.shortest_s, last.longest_s);
    EXPECT_TRUE(last.streaks_differ);
    state.n_cpus = state.recorded_levels = 2;

    // A certainty below one tick: lucc is the number of levels, so no level lies above it.
    cfg.certainty_time_s = 4;
    cfg.minimum_cpu_count = 0;
    state.counters.lowusage_counts = {0, 0};
    facts = compute_facts(cfg, moment, state);
    ASSERT_EQ(facts.qualified_cpus, 2u);
    EXPECT_EQ(facts.next_cpu, (NextCpu{3, 0, 0, false}));
    EXPECT_FALSE(facts.answer_from_low_total_usage);
    EXPECT_EQ(facts.streak_rows, (std::vector<StreakRow>{{1, 2, 0, 0, false, true, true, 0, 1.0}}))
        << "nothing to divide by";
    state.counters.lowusage_counts = {};
    facts = compute_facts(cfg, moment, state);
    ASSERT_EQ(facts.qualified_cpus, 1u);
    EXPECT_TRUE(facts.answer_from_low_total_usage) << "no levels, so only the total can give 1";
}

} // namespace
} // namespace cpuslack::report
