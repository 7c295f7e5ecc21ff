/*
 * Gives readings with chosen times to a ProfileRecording and checks which hour cell they land in
 * and what gets logged. The fixture builds each recording with a clock that has no offset from
 * UTC, so the machine's time zone plays no part, and with a temporary directory and a log capture.
 */
#include "monitor/profile_recording.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace cpuslack {
namespace {

std::int64_t no_offset(std::time_t) { return 0; }

// This is 20801 days of 86400 s. As a Monday midnight it starts hours[0], so + 3600 falls in
// hours[1].
constexpr std::time_t monday_dec_14_utc = 1'797'206'400; // 00:00 UTC

class ProfileRecordingTest : public ::testing::Test {
protected:
    ProfileRecording recording() {
        WeekProfile loaded{.n_cpus = 4, .measure_interval_s = 5, .weeks = {}};
        // Room for the 2 weeks kept and one more.
        loaded.weeks.reserve(3);
        return ProfileRecording(std::move(loaded), 2, dir.path(), random, LocalClock(&no_offset));
    }

    // What an operator sees at the default levels.
    std::vector<std::string> notices() const {
        std::vector<std::string> shown;
        for (const auto& line : log.lines()) {
            if (!line.starts_with("DEBUG") && !line.starts_with("TRACE")) shown.push_back(line);
        }
        return shown;
    }

    test::TempDir dir;
    Random random{5};
    test::LogCapture log;
};

TEST_F(ProfileRecordingTest, ATickGoesIntoItsHourAsBusyCpus) {
    ProfileRecording profile = recording();
    profile.record(monday_dec_14_utc + 3600 + 5, {4, 1});
    profile.record(monday_dec_14_utc + 3600 + 10, {4, 4});
    const auto& weeks = profile.profile().weeks;
    ASSERT_EQ(weeks.size(), 1u);
    // 4 - 1 = 3 CPUs busy, then 4 - 4 = 0: the cell keeps the peak of 3 and counts both ticks.
    EXPECT_EQ(weeks[0].hours[1], (HourCell{3, 2}));
}

TEST_F(ProfileRecordingTest, ANewCpuCountStartsANewProfileAndAnUnreadTickIsLeftOut) {
    ProfileRecording profile = recording();
    profile.record(monday_dec_14_utc, {4, 0});
    // A reading of 0 CPUs is an unread tick: it must neither be counted nor be taken for a changed
    // CPU count.
    profile.record(monday_dec_14_utc + 3600, {0, 0});
    EXPECT_EQ(profile.profile().weeks[0].hours[1].ticks, 0u);
    EXPECT_EQ(profile.profile().n_cpus, 4u);
    EXPECT_TRUE(notices().empty());

    profile.record(monday_dec_14_utc + 7200, {6, 0});
    EXPECT_EQ(profile.profile().n_cpus, 6u);
    ASSERT_EQ(profile.profile().weeks.size(), 1u);
    EXPECT_EQ(profile.profile().weeks[0].hours[0].ticks, 0u);
    EXPECT_EQ(profile.profile().weeks[0].hours[2], (HourCell{6, 1}));
    EXPECT_EQ(notices(), std::vector<std::string>{"INFO CPU count changed from 4 to 6: a new profile starts"});
}

TEST_F(ProfileRecordingTest, AClockSetBackBeforeTheKeptWeeksIsAWarning) {
    ProfileRecording profile = recording();
    profile.record(monday_dec_14_utc, {4, 0});
    // 14 days back is the week of 2026-11-30, before the only week held.
    profile.record(monday_dec_14_utc - 14 * 86400, {4, 0});
    EXPECT_EQ(notices(), std::vector<std::string>{"WARN The clock went back to before the profile's oldest week of "
                                                    "2026-12-14: a new profile starts from the week of 2026-11-30"});
}

} // namespace
} // namespace cpuslack
