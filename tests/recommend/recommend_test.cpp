#include "recommend/recommend.hpp"

#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace cpuslack {
namespace {

TEST(DetermineRecommendation, Cases) {
    struct Case {
        const char* name;
        std::int64_t certainty_time_s;
        std::uint64_t measure_interval_s;
        std::uint64_t minimum_cpu_count;
        std::uint64_t n_cpus;
        std::vector<std::uint64_t> counts;
        std::uint64_t total;
        std::uint64_t expected;
    };
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    const Case cases[] = {
        {"three long runs", 604800, 5, 1, 8, {200000, 150000, 130000, 100000, 0, 0, 0, 0}, 0, 3},
        {"all low keeps the minimum", 604800, 5, 1, 4, {120960, 120960, 120960, 120960}, 0, 3},
        {"fewer CPUs than the minimum", 604800, 5, 4, 2, {max, max}, max, 0},
        {"total alone gives one", 604800, 5, 1, 4, {120959, 0, 0, 0}, 120960, 1},
        {"total just short", 604800, 5, 1, 4, {120959, 0, 0, 0}, 120959, 0},
        {"certainty below one tick: whole list", 30, 60, 0, 4, {0, 0, 0, 0}, 0, 4},
        {"certainty below one tick: empty list", 30, 60, 0, 4, {}, 0, 1},
        {"recorded on more CPUs", 604800, 5, 1, 4, {max, max, max, max, max, max, max, 120960}, 0, 3},
        {"minimum equal to the CPUs", 604800, 5, 4, 4, {max, max, max, max}, 0, 0},
        {"huge interval is negative when signed", 604800, max, 0, 4, {0, 0, 0, 0}, 0, 0},
        {"interval of 2^63 divides to 0", 604800, 1ull << 63, 0, 2, {0, 0}, 0, 2},
        {"no minimum", 604800, 5, 0, 2, {120960, 120960}, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cfg cfg;
        cfg.certainty_time_s = c.certainty_time_s;
        cfg.measure_interval_s = c.measure_interval_s;
        cfg.minimum_cpu_count = c.minimum_cpu_count;
        EXPECT_EQ(determine_recommendation(cfg, c.n_cpus, LowUsageCounts{7, c.counts, c.total, 5}), c.expected);
    }
}

TEST(DetermineRecommendation, TracesItsFigures) {
    test::LogCapture log;
    Cfg cfg;
    cfg.minimum_cpu_count = 6;
    EXPECT_EQ(determine_recommendation(cfg, 8, LowUsageCounts{0, {200000, 150000, 130000, 0}, 0, 5}), 2u);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "TRACE determine_recommendation: n_ticks_for_certainty=120960, n_cpus=8, lucc=3, "
                               "minimum_cpu_count=6, returning lucc_after_correction=2"}));
}

} // namespace
} // namespace cpuslack
