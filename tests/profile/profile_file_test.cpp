/*
 * Checks the saved profile at two levels, first as JSON text and then as a file on disk.
 * append_profile_json() and parse_profile_json() are held to exact text and exact error messages,
 * with week_json() building weeks that can be made wrong in one value. The ProfileFile fixture
 * then works in a temporary directory, runs load_profile() or ProfileSaver there, and looks at the
 * profile, the files left behind and the log.
 */
#include "profile/profile_file.hpp"
#include "profile/profile_json.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace cpuslack {
namespace {

using test::read_file;
using test::write_file;

// Days since 1970-01-01, the unit of start_day.
constexpr std::int64_t monday_dec_14 = 20801;

// 168 zeros with commas between them: each takes two characters, so hour h is at offset 2 * h.
std::string zeros() {
    std::string out = "0";
    for (std::size_t i = 1; i < hours_per_week; ++i) out += ",0";
    return out;
}

// A week as written, with `first` as its first hour's numbers and the rest unmeasured.
std::string week_json(std::string_view start, std::string_view first_peak, std::string_view first_ticks) {
    // Without its leading 0 this is ",0" 167 times, ready to follow a first number. That number
    // comes as text, so cases can pass values such as -1.
    const std::string rest = zeros().substr(1);
    return fmt::format(R"({{"start":"{}","peak_busy_cpus":[{}{}],"ticks":[{}{}]}})", start, first_peak, rest,
                       first_ticks, rest);
}

WeekProfile two_weeks() {
    WeekProfile profile{.n_cpus = 4, .measure_interval_s = 5, .weeks = {}};
    profile.weeks.push_back({.start_day = monday_dec_14 - 7, .hours = {}});
    profile.weeks.push_back({.start_day = monday_dec_14, .hours = {}});
    // 720 ticks of 5 s fill the hour exactly. This is the first hour of one week and the next line
    // sets the last hour of the other, so a shift by one place in the lists would show.
    profile.weeks[0].hours[0] = {3, 720};
    profile.weeks[1].hours[167] = {4, 1};
    return profile;
}

TEST(ProfileJson, WrittenFormByteForByteAndReadBack) {
    fmt::memory_buffer out;
    append_profile_json(out, WeekProfile{.n_cpus = 2, .measure_interval_s = 60, .weeks = {}});
    EXPECT_EQ(fmt::to_string(out), R"({"version":1,"n_cpus":2,"measure_interval_s":60,"weeks":[]})");

    const WeekProfile profile = two_weeks();
    // Appending adds to what the buffer holds, so the first document has to go.
    out.clear();
    append_profile_json(out, profile);
    // The first 334 characters are "0," for hours 0 to 166, so the number put after them belongs
    // to hour 167.
    const std::string last_week = zeros().substr(0, 2 * 167) + "4";
    const std::string last_ticks = zeros().substr(0, 2 * 167) + "1";
    EXPECT_EQ(fmt::to_string(out),
              R"({"version":1,"n_cpus":4,"measure_interval_s":5,"weeks":[)" + week_json("2026-12-07", "3", "720") +
                  R"(,{"start":"2026-12-14","peak_busy_cpus":[)" + last_week + R"(],"ticks":[)" + last_ticks +
                  "]}]}");
    const auto read = parse_profile_json(fmt::to_string(out));
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, profile);
}

TEST(ProfileJson, TheReservedSizeHoldsTheWidestForm) {
    WeekProfile widest{.n_cpus = UINT64_MAX, .measure_interval_s = UINT64_MAX, .weeks = {}};
    for (std::int64_t week = 0; week < 52; ++week) {
        ProfileWeek full{.start_day = 2'932'896 + 7 * week, .hours = {}}; // Mondays in year 9999 and beyond
        // Ten digits are the most a u32 can take, as 20 are for the u64 values above.
        full.hours.fill({UINT32_MAX, UINT32_MAX});
        widest.weeks.push_back(full);
    }
    // No week, one week and many try the fixed part, the part per week and the commas between
    // weeks. The size is an upper bound, so shorter output passes.
    for (const std::size_t n_weeks : {0u, 1u, 52u}) {
        WeekProfile profile = widest;
        profile.weeks.resize(n_weeks);
        fmt::memory_buffer out;
        append_profile_json(out, profile);
        EXPECT_LE(out.size(), max_profile_json_size(n_weeks)) << n_weeks;
    }
}

TEST(ProfileJson, DamagedFilesAreRejectedWithAReason) {
    const std::string head = R"({"version":1,"n_cpus":4,"measure_interval_s":5,"weeks":[)";
    const std::string good_week = week_json("2026-12-14", "3", "720");
    // Columns count from 1, and text that ends early is reported one past its end: 200 bytes give
    // column 201. Limits are tried just beyond the last good value: 5 busy of 4 CPUs, and
    // 4294967296, one above the largest u32. 5.0 fails although its value is whole. 2026-12-15 is
    // a real date but a Tuesday, while 2026-02-30 does not exist. The same week twice fails too,
    // so starts must strictly increase.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"", "The document is empty. at line 1 column 1"},
        {(head + good_week).substr(0, 200), "Invalid value. at line 1 column 201"},
        {head + good_week + "]}x", "The document root must not be followed by other values. at line 1 column " +
                                       std::to_string(head.size() + good_week.size() + 3)},
        {"[]", "the profile is not a JSON object"},
        {R"({"version":2,"n_cpus":4,"measure_interval_s":5,"weeks":[]})", "the profile's \"version\" is not 1"},
        {R"({"n_cpus":4,"measure_interval_s":5,"weeks":[]})", "the profile's \"version\" is not 1"},
        {R"({"version":1,"n_cpus":0,"measure_interval_s":5,"weeks":[]})",
         "the profile's \"n_cpus\" or \"measure_interval_s\" is not a whole number above 0"},
        {R"({"version":1,"n_cpus":4,"measure_interval_s":5.0,"weeks":[]})",
         "the profile's \"n_cpus\" or \"measure_interval_s\" is not a whole number above 0"},
        {R"({"version":1,"n_cpus":4,"measure_interval_s":5})", "the profile's \"weeks\" is not a list"},
        {head + week_json("2026-12-15", "3", "720") + "]}",
         "a week's \"start\" is not the date of a Monday (YYYY-MM-DD)"},
        {head + week_json("2026-02-30", "3", "720") + "]}",
         "a week's \"start\" is not the date of a Monday (YYYY-MM-DD)"},
        {head + week_json("2026-12-14", "5", "720") + "]}",
         "a week's \"peak_busy_cpus\" holds a number that is not a whole number from 0 to 4"},
        {head + week_json("2026-12-14", "3", "-1") + "]}",
         "a week's \"ticks\" holds a number that is not a whole number from 0 to 4294967295"},
        {head + week_json("2026-12-14", "3", "4294967296") + "]}",
         "a week's \"ticks\" holds a number that is not a whole number from 0 to 4294967295"},
        {head + R"({"start":"2026-12-14","peak_busy_cpus":[1],"ticks":[1]}]})",
         "a week's \"peak_busy_cpus\" is not a list of 168 numbers"},
        {head + good_week + "," + good_week + "]}", "the profile's weeks are not in order of their start"},
        {"{\"version\":1,\"x\":\"\xff\"}", "Invalid encoding in string. at line 1 column 19"},
    };
    for (const auto& c : cases) {
        const auto read = parse_profile_json(c.text);
        // Ends the test if the text was accepted, since there would be no error to read on the
        // next line.
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().message(), c.error) << c.text;
    }
}

class ProfileFile : public ::testing::Test {
protected:
    WeekProfile load(std::uint64_t n_cpus = 4, std::uint64_t interval = 5, std::size_t weeks_kept = 5) {
        return load_profile(dir.path(), {n_cpus, interval}, weeks_kept);
    }
    void store(const WeekProfile& profile) {
        fmt::memory_buffer out;
        append_profile_json(out, profile);
        write_file(path, fmt::to_string(out));
    }
    static WeekProfile fresh(std::uint64_t n_cpus = 4, std::uint64_t interval = 5) {
        return {.n_cpus = n_cpus, .measure_interval_s = interval, .weeks = {}};
    }

    test::TempDir dir;
    // Built from dir, so it has to be declared after it: members are initialised in the order of
    // declaration.
    std::string path = dir.path() + "/profile.json";
    test::LogCapture log;
};

TEST_F(ProfileFile, AMissingFileStartsAnEmptyProfileQuietly) {
    EXPECT_EQ(load(), fresh());
    // One place more than the 5 weeks asked for, so a sixth can be added without a reallocation.
    EXPECT_GE(load().weeks.capacity(), 6u);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ProfileFile, AMatchingProfileGoesOnWithItsNewestWeeks) {
    store(two_weeks());
    EXPECT_EQ(load(), two_weeks());
    WeekProfile newest = two_weeks();
    newest.weeks.erase(newest.weeks.begin());
    EXPECT_EQ(load(4, 5, 1), newest);
}

TEST_F(ProfileFile, AnotherCpuCountOrIntervalStartsANewProfile) {
    store(two_weeks());
    EXPECT_EQ(load(8, 5), fresh(8, 5));
    EXPECT_EQ(load(4, 60), fresh(4, 60));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "INFO The profile at " + path + " was measured with 4 CPUs every 5s; a new one starts for 8 CPUs "
                                                  "every 5s",
                  "INFO The profile at " + path + " was measured with 4 CPUs every 5s; a new one starts for 4 CPUs "
                                                  "every 60s",
              }));
    // The file itself stays until the next save replaces it.
    EXPECT_EQ(parse_profile_json(read_file(path)), two_weeks());
}

TEST_F(ProfileFile, ADamagedFileIsSetAsideAndANewProfileStarts) {
    const std::string bad = dir.path() + "/profile.json.bad";
    const struct {
        std::string name;
        std::string content;
        std::string why;
    } cases[] = {
        {"truncated", R"({"version":1,"n_cpus":4,"meas)", "Missing a closing quotation mark in string. at line 1 column 30"},
        {"empty", "", "The document is empty. at line 1 column 1"},
        {"not UTF-8", "{\"x\xff\":1}", "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        // Each case needs an empty log and a newly written file, because the load before it moved
        // the old one away. The .bad file from the case before is replaced.
        log.clear();
        write_file(path, c.content);
        EXPECT_EQ(load(), fresh()) << c.name;
        EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
        EXPECT_EQ(read_file(bad), c.content) << c.name;
        EXPECT_EQ(log.lines(), std::vector<std::string>{"WARN Could not read the profile at " + path + ": " + c.why +
                                                        "; it is kept as " + bad + ", and a new profile starts"})
            << c.name;
    }
}

TEST_F(ProfileFile, SavesReplaceTheFileWhole) {
    Random random(3);
    ProfileSaver saver(dir.path(), 5, random);
    saver.save(two_weeks());
    EXPECT_EQ(parse_profile_json(read_file(path)), two_weeks());
    saver.save(fresh());
    EXPECT_EQ(parse_profile_json(read_file(path)), fresh());
    // A single entry shows that no temporary file stays behind after either save.
    EXPECT_EQ(test::entries_of(dir.path()), std::vector<std::string>{"profile.json"});
}

TEST_F(ProfileFile, AFailedSaveIsAWarningAndLeavesNothingBehind) {
    Random random(3);
    // A directory in the file's place takes no rename, even from root.
    std::filesystem::create_directory(path);
    // A directory with a file in it cannot be removed by a plain rmdir to make way for the save
    // either.
    write_file(path + "/keep", "");
    ProfileSaver saver(dir.path(), 5, random);
    saver.save(fresh());
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"WARN Could not save the profile to " + path + ": Is a directory (os error 21)"});
    // The one entry is the directory made above, so nothing else remains beside it after the
    // failed save.
    EXPECT_EQ(test::entries_of(dir.path()), std::vector<std::string>{"profile.json"});
}

} // namespace
} // namespace cpuslack
