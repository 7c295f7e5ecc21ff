// The facts read from real files: what the state holds, what the
// recommendation is made of, and what is derived from them.

#include "report/facts.hpp"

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
        cfg.measure_interval_s = 60;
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
    EXPECT_EQ(state_age_s(*facts), 1000);
    EXPECT_EQ(facts->recommendation.lucc_after_correction, 0u);
    EXPECT_EQ(facts->recommendation.n_ticks_for_certainty, 10080) << "it follows from the configuration alone";
    EXPECT_EQ(test::entries_of(cfg_.workdir), std::vector<std::string>{"state.json"});
}

TEST_F(FactsFromFiles, CountersAsTheRecommendationSeesThem) {
    // 604800 s / 60 s: 10080 ticks are needed.
    struct Case {
        const char* name;
        int cpus;
        std::string state;
        std::uint64_t minimum;
        std::vector<LevelGroup> levels;
        std::uint64_t total;
        RecommendationFigures figures;
        std::uint64_t next_streak_ticks;
        bool from_low_total;
        bool reset;
    };
    const Case cases[] = {
        {"levels merge", 4, R"({"lowusage_counts":[20000,10080,10080,5],"total_lowusage_count":7})", 1,
         {{1, 1, 20000}, {2, 3, 10080}, {4, 4, 5}}, 7, {10080, 3, 3}, 5, false, false},
        {"the minimum holds back", 4, R"({"lowusage_counts":[20000,20000,20000,20000]})", 2,
         {{1, 4, 20000}}, 0, {10080, 4, 2}, 0, false, false},
        {"recorded on 8, now 4: the total no longer counts", 4,
         R"({"lowusage_counts":[10080,10080,9,9,9,9,9,0],"total_lowusage_count":99999})", 1,
         {{1, 2, 10080}, {3, 7, 9}, {8, 8, 0}}, 0, {10080, 2, 2}, 9, false, false},
        {"the total alone gives 1", 4, R"({"lowusage_counts":[10079,3,0,0],"total_lowusage_count":10080})", 1,
         {{1, 1, 10079}, {2, 2, 3}, {3, 4, 0}}, 10080, {10080, 1, 1}, 3, true, false},
        {"another interval resets in memory", 4,
         R"({"lowusage_counts":[20000,20000,0,0],"total_lowusage_count":20000,"last_measure_interval_s":30})", 1,
         {}, 0, {10080, 0, 0}, 0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cfg_.minimum_cpu_count = c.minimum;
        write_state(c.state);
        const auto facts = gather(c.cpus);
        ASSERT_TRUE(facts) << facts.error().message();
        EXPECT_EQ(facts->recording, Recording::recorded);
        EXPECT_EQ(facts->levels, c.levels);
        EXPECT_EQ(facts->total_lowusage_ticks, c.total);
        EXPECT_EQ(facts->recommendation.n_ticks_for_certainty, c.figures.n_ticks_for_certainty);
        EXPECT_EQ(facts->recommendation.lucc, c.figures.lucc);
        EXPECT_EQ(facts->recommendation.lucc_after_correction, c.figures.lucc_after_correction);
        EXPECT_EQ(next_cpu_streak_ticks(*facts), c.next_streak_ticks);
        EXPECT_EQ(answer_from_low_total(*facts), c.from_low_total);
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
    struct Case {
        const char* name;
        std::optional<std::int64_t> saved;
        std::uint64_t uptime;
        bool paused;
        std::optional<std::int64_t> pause_end;
        SaveTime verdict;
    };
    const Case cases[] = {
        {"no file", std::nullopt, day, false, std::nullopt, SaveTime::none},
        {"just saved", now, day, false, std::nullopt, SaveTime::recent},
        {"twice the save interval ago", now - 360, day, false, std::nullopt, SaveTime::recent},
        {"a second more", now - 361, day, false, std::nullopt, SaveTime::too_old},
        {"one save interval ahead", now + 180, day, false, std::nullopt, SaveTime::recent},
        {"a second more ahead", now + 181, day, false, std::nullopt, SaveTime::in_future},
        {"a day ahead, in a pause", now + day, day, true, std::nullopt, SaveTime::in_future},
        {"old, in a pause", now - day, day, true, std::nullopt, SaveTime::paused},
        {"old, in the wait after the boot", now - day, 100, false, std::nullopt, SaveTime::waiting_after_boot},
        {"old, the first save after the wait still due", now - day, 300 + 360, false, std::nullopt,
         SaveTime::waiting_after_boot},
        {"old, a second after that", now - day, 300 + 361, false, std::nullopt, SaveTime::too_old},
        {"saved since the boot, then no more", now - 400, 500, false, std::nullopt, SaveTime::too_old},
        {"old, a pause ended twice the save interval ago", now - day, day, false, now - 360,
         SaveTime::resuming_after_pause},
        {"old, a second more", now - day, day, false, now - 361, SaveTime::too_old},
        {"saved since the pause, then no more", now - 400, day, false, now - 500, SaveTime::too_old},
        {"the earliest time there is", int64_min, day, false, std::nullopt, SaveTime::too_old},
        {"the latest time there is", int64_max, day, false, std::nullopt, SaveTime::in_future},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Facts facts;
        facts.save_interval_s = 180;
        facts.boot_time_sleep_s = 300;
        facts.state_saved_s = c.saved;
        facts.moment = {now, c.paused, c.uptime, c.pause_end};
        EXPECT_EQ(judge_save_time(facts), c.verdict);
        EXPECT_EQ(state_is_stale(facts), c.verdict == SaveTime::too_old || c.verdict == SaveTime::in_future);
    }
}

TEST(Facts, DerivedFigures) {
    Facts facts;
    facts.measure_interval_s = 5;
    facts.recording = Recording::recorded;
    facts.moment.now_s = 1'800'000'000;
    facts.moment.uptime_s = 3600;
    EXPECT_EQ(boot_timestamp_s(facts), 1'799'996'400);
    facts.state_saved_s = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(state_age_s(facts), std::numeric_limits<std::int64_t>::max()) << "saturates";

    EXPECT_EQ(ticks_to_s(facts, 7), 35u);
    EXPECT_EQ(ticks_to_s(facts, std::uint64_t{1} << 62), std::numeric_limits<std::uint64_t>::max());

    // A certainty below one tick: lucc is the number of levels, so no level lies above it.
    facts.levels = {{1, 2, 0}};
    facts.recommendation = {0, 2, 2};
    EXPECT_EQ(next_cpu_streak_ticks(facts), 0u);
    EXPECT_FALSE(answer_from_low_total(facts));
    facts.levels = {};
    facts.recommendation = {0, 1, 1};
    EXPECT_TRUE(answer_from_low_total(facts)) << "no levels, so only the total can give 1";
}

} // namespace
} // namespace cpuslack::report
