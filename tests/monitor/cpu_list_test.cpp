#include "monitor/cpu_refresh.hpp"
#include "monitor/cpu_list.hpp"
#include "support/log_capture.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <vector>

using namespace cpuslack;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::chrono::steady_clock::time_point fake_now;
std::chrono::steady_clock::time_point fake_clock() { return fake_now; }

// Records the pause and lets the fake clock run through it, as a real sleep would.
std::vector<std::chrono::nanoseconds> slept;
void record_sleep(std::chrono::nanoseconds duration) {
    slept.push_back(duration);
    fake_now += duration;
}

// One per-CPU line; busy goes in user, so total is busy + idle.
struct Cpu {
    unsigned number;
    std::uint64_t busy;
    std::uint64_t idle;
};

std::string stat_text(const std::vector<Cpu>& cpus) {
    std::string text = "cpu  0 0 0 0 0 0 0 0 0 0\n";
    for (const auto& cpu : cpus) {
        text += fmt::format("cpu{} {} 0 0 {} 0 0 0 0 0 0\n", cpu.number, cpu.busy, cpu.idle);
    }
    return text + "intr 1 0 0\nctxt 2\nbtime 3\n";
}

std::vector<float> usages_of(const CpuList& cpus) { return {cpus.usages().begin(), cpus.usages().end()}; }

class CpuListTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = fs::temp_directory_path() / "cpuslack-cpu-list-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        path_ = dir_ / "stat";
        fake_now = std::chrono::steady_clock::time_point{} + 1h;
        slept.clear();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Rewrites the file in place, as the kernel's file changes under an open descriptor.
    void write(const std::vector<Cpu>& cpus) {
        if (fs::is_directory(path_)) fs::remove_all(path_);
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << stat_text(cpus);
    }

    fs::path dir_;
    std::string path_;
};

using CpuRefreshTest = CpuListTest;

TEST_F(CpuListTest, EntriesFollowFilePositionNotCpuNumber) {
    write({{0, 100, 900}, {2, 100, 900}, {5, 100, 900}});
    CpuList cpus(path_, &fake_clock);
    cpus.build_if_empty();
    cpus.sample_if_due();
    EXPECT_EQ(usages_of(cpus), (std::vector<float>{0, 0, 0}));

    write({{0, 150, 950}, {2, 125, 975}, {5, 200, 900}});
    fake_now += 200ms;
    cpus.sample_if_due();
    EXPECT_EQ(usages_of(cpus), (std::vector<float>{50, 25, 100}));
}

TEST_F(CpuListTest, RereadsOnlyAfter200Milliseconds) {
    write({{0, 100, 900}});
    CpuList cpus(path_, &fake_clock);
    cpus.build_if_empty();
    cpus.sample_if_due();
    write({{0, 150, 950}});

    fake_now += 199ms;
    cpus.sample_if_due();
    EXPECT_EQ(usages_of(cpus), std::vector<float>{0});

    // Measured from the last read, not from the skipped call.
    fake_now += 1ms;
    cpus.sample_if_due();
    EXPECT_EQ(usages_of(cpus), std::vector<float>{50});
}

TEST_F(CpuListTest, UnreadableFileChangesNothingUntilItCanBeRead) {
    const struct {
        const char* name;
        void (*spoil)(const std::string& path);
    } cases[] = {
        // Fails to open.
        {"missing", [](const std::string& path) { fs::remove(path); }},
        // Opens, then fails to read: the descriptor must not be kept.
        {"a directory", [](const std::string& path) {
             fs::remove(path);
             fs::create_directory(path);
         }},
    };
    for (const auto& c : cases) {
        c.spoil(path_);
        CpuList cpus(path_, &fake_clock);
        cpus.build_if_empty();
        cpus.sample_if_due();
        fake_now += 200ms;
        cpus.sample_if_due();
        EXPECT_EQ(cpus.count(), 0u) << c.name;

        write({{0, 100, 900}, {1, 100, 900}});
        cpus.build_if_empty();
        cpus.sample_if_due();
        write({{0, 150, 950}, {1, 110, 990}});
        fake_now += 200ms;
        cpus.sample_if_due();
        EXPECT_EQ(usages_of(cpus), (std::vector<float>{50, 10})) << c.name;
    }
}

TEST_F(CpuListTest, RebuildOpensAReplacedFile) {
    write({{0, 100, 900}, {1, 100, 900}});
    CpuList cpus(path_, &fake_clock);
    cpus.build_if_empty();
    cpus.sample_if_due();

    const std::string replacement = (dir_ / "new").string();
    std::ofstream(replacement, std::ios::binary) << stat_text({{0, 1, 9}, {1, 1, 9}, {2, 1, 9}});
    fs::rename(replacement, path_);
    cpus.rebuild();
    EXPECT_EQ(cpus.count(), 3u);
}

TEST_F(CpuListTest, RebuildStartsOverWithTheNewLength) {
    write({{0, 100, 900}, {1, 100, 900}});
    CpuList cpus(path_, &fake_clock);
    cpus.build_if_empty();
    cpus.sample_if_due();
    write({{0, 150, 950}, {1, 200, 900}});
    fake_now += 200ms;
    cpus.sample_if_due();
    ASSERT_EQ(usages_of(cpus), (std::vector<float>{50, 100}));

    write({{0, 150, 950}, {1, 200, 900}, {2, 10, 90}, {3, 10, 90}});
    cpus.rebuild();
    EXPECT_EQ(usages_of(cpus), (std::vector<float>{0, 0, 0, 0}));

    // Rebuilding forgot the last re-read, so no wait is needed.
    write({{0, 160, 1040}, {1, 220, 980}, {2, 40, 160}, {3, 10, 190}});
    cpus.sample_if_due();
    EXPECT_EQ(usages_of(cpus), (std::vector<float>{10, 20, 30, 0}));
}

TEST_F(CpuListTest, RebuildFromUnreadableFileLeavesTheListEmptyUntilBuilt) {
    write({{0, 100, 900}, {1, 100, 900}});
    CpuList cpus(path_, &fake_clock);
    cpus.build_if_empty();
    cpus.sample_if_due();
    fs::remove(path_);
    cpus.rebuild();
    EXPECT_EQ(cpus.count(), 0u);

    write({{0, 150, 950}, {1, 150, 950}});
    fake_now += 200ms;
    cpus.sample_if_due();
    EXPECT_EQ(cpus.count(), 0u);

    cpus.build_if_empty();

    cpus.sample_if_due();
    EXPECT_EQ(usages_of(cpus), (std::vector<float>{0, 0}));
}

TEST_F(CpuListTest, LinesBeyondTheListAreIgnored) {
    write({{0, 100, 900}, {1, 100, 900}});
    CpuList cpus(path_, &fake_clock);
    cpus.build_if_empty();
    cpus.sample_if_due();
    write({{0, 150, 950}, {1, 120, 980}, {2, 0, 0}, {3, 5, 5}});
    fake_now += 200ms;
    cpus.sample_if_due();
    EXPECT_EQ(usages_of(cpus), (std::vector<float>{50, 20}));
}

TEST_F(CpuListTest, EntriesWithoutALineKeepTheirSampleAndUsage) {
    write({{0, 100, 900}, {1, 100, 900}, {2, 100, 900}});
    CpuList cpus(path_, &fake_clock);
    cpus.build_if_empty();
    cpus.sample_if_due();
    write({{0, 150, 950}, {1, 150, 950}, {2, 150, 950}});
    fake_now += 200ms;
    cpus.sample_if_due();

    write({{0, 160, 1040}});
    fake_now += 200ms;
    cpus.sample_if_due();
    EXPECT_EQ(usages_of(cpus), (std::vector<float>{10, 50, 50}));

    // Entry 2 is measured against the sample it kept.
    write({{0, 160, 1140}, {1, 150, 1050}, {2, 180, 1020}});
    fake_now += 200ms;
    cpus.sample_if_due();
    EXPECT_EQ(usages_of(cpus), (std::vector<float>{0, 0, 30}));
}

TEST_F(CpuListTest, ReadsFilesLargerThanTheFirstBuffer) {
    constexpr unsigned n = 1024;
    std::vector<Cpu> before;
    std::vector<Cpu> after;
    for (unsigned i = 0; i < n; ++i) {
        before.push_back({i, 1000, 1000});
        after.push_back({i, 1000 + i % 101, 1000 + 100 - i % 101});
    }
    ASSERT_GT(stat_text(before).size(), 8 * 4096u);
    write(before);
    CpuList cpus(path_, &fake_clock);
    cpus.build_if_empty();
    cpus.sample_if_due();
    write(after);
    fake_now += 200ms;
    cpus.sample_if_due();

    const auto usages = usages_of(cpus);
    ASSERT_EQ(usages.size(), n);
    for (unsigned i = 0; i < n; ++i) {
        EXPECT_EQ(usages[i], static_cast<float>(i % 101)) << "cpu" << i;
    }
}

TEST_F(CpuRefreshTest, RebuildsWhenTheRemainderIsHalfTheInterval) {
    const struct {
        std::uint64_t heavy;
        std::uint64_t n_ticks;
        bool rebuilds;
    } cases[] = {
        {2, 0, false},   {2, 1, true},    {2, 2, false},    {2, 3, true},     {2, 7, true},
        {3, 0, false},   {3, 1, true},    {3, 2, false},    {3, 3, false},    {3, 4, true},
        {3, 7, true},    {180, 0, false}, {180, 89, false}, {180, 90, true},  {180, 180, false},
        {180, 270, true},
    };
    for (const auto& c : cases) {
        write({{0, 100, 900}});
        CpuList cpus(path_, &fake_clock);
        cpus.build_if_empty();
        cpus.sample_if_due();
        write({{0, 100, 900}, {1, 100, 900}});
        cpu_refresh(cpus, c.heavy, c.n_ticks, &record_sleep);
        EXPECT_EQ(cpus.count(), c.rebuilds ? 2u : 1u) << c.n_ticks << " % " << c.heavy;
    }
}

// Where the file was unreadable at the rebuild, the light refresh builds the list
// once it can be read again, with every usage 0 for that tick.
TEST_F(CpuRefreshTest, LightRefreshBuildsAListLeftEmpty) {
    write({{0, 100, 900}});
    CpuList cpus(path_, &fake_clock);
    cpus.build_if_empty();
    cpus.sample_if_due();
    fs::remove(path_);
    cpu_refresh(cpus, 2, 1, [](std::chrono::nanoseconds) {});
    EXPECT_EQ(cpus.count(), 0u);

    write({{0, 150, 950}, {1, 150, 950}});
    cpu_refresh(cpus, 2, 2, &record_sleep);
    EXPECT_EQ(usages_of(cpus), (std::vector<float>{0, 0}));
}

TEST_F(CpuRefreshTest, TracesThenSleepsThenRefreshesUsage) {
    write({{0, 100, 900}});
    CpuList cpus(path_, &fake_clock);
    cpus.build_if_empty();
    cpus.sample_if_due();
    write({{0, 150, 950}});

    test::LogCapture log;
    cpu_refresh(cpus, 3, 5, &record_sleep);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "TRACE cpu_refresh: heavy_operation_interval=3, n_ticks=5",
                               "TRACE cpu_refresh: Sleeping 400.000006ms before performing light CPU refresh",
                           }));
    EXPECT_EQ(slept, std::vector<std::chrono::nanoseconds>{400'000'006ns});
    // Read after the pause: right after the start-up sample it would have been skipped.
    EXPECT_EQ(usages_of(cpus), std::vector<float>{50});

    log.clear();
    slept.clear();
    cpu_refresh(cpus, 3, 4, &record_sleep);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "TRACE cpu_refresh: heavy_operation_interval=3, n_ticks=4",
                               "TRACE cpu_refresh: Performing heavy CPU refresh because 4 % 3 == 1",
                               "TRACE cpu_refresh: Sleeping 400.000006ms before performing light CPU refresh",
                           }));
    EXPECT_EQ(slept, std::vector<std::chrono::nanoseconds>{400'000'006ns});
}

} // namespace
