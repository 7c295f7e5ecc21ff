/*
 * Holds the reader of CPU counters to exact results, from raw text to a usage percentage. Tables
 * of texts go through check(), which collects the lines that CpuLines yields and compares their
 * number and chosen entries with counters built by t(). A second, slower reader written here is
 * then run against CpuLines on random broken text, and the two must agree. The last two tests give
 * hand-made counters to to_sample() and pairs of samples to usage_percent().
 */
#include "monitor/proc_stat.hpp"

#include "common/render.hpp"

#include <charconv>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace cpuslack {

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of CpuTimes,
// not in the unnamed one below.
void PrintTo(const CpuTimes& t, std::ostream* out) {
    *out << fmt::format("{{{} {} {} {} {} {} {} {} {} {}}}", t.user, t.nice, t.system, t.idle, t.iowait, t.irq,
                        t.softirq, t.steal, t.guest, t.guest_nice);
}

void PrintTo(const CpuSample& s, std::ostream* out) { *out << fmt::format("{{busy {} total {}}}", s.busy, s.total); }

} // namespace cpuslack

using namespace cpuslack;

namespace {

constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();

// A file that cannot be opened gives an empty string, not an error; the case that uses it then
// fails in check() with 0 lines instead of 2 or 3.
std::string fixture(const char* name) {
    std::ifstream in(std::string(CPUSLACK_TEST_DATA_DIR "/monitor/fixtures/") + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// n CPUs, cpuI with user I, system 2I and idle 1000+I, between the aggregate
// line and the lines that follow the CPU lines in the real file.
std::string synthetic(std::size_t n) {
    std::string text = "cpu  1 2 3 4 5 6 7 8 9 10\n";
    for (std::size_t i = 0; i < n; ++i) {
        text += fmt::format("cpu{} {} 0 {} {} 0 0 0 0 0 0\n", i, i, 2 * i, 1000 + i);
    }
    return text + "intr 12 0 3\nctxt 456\nbtime 1700000000\nprocesses 9\n";
}

std::vector<CpuTimes> all_lines(std::string_view text) {
    std::vector<CpuTimes> lines;
    CpuLines reader(text);
    CpuTimes times{.user = 99, .guest_nice = 99}; // must not leak into a line that lacks them
    while (reader.next(times)) lines.push_back(times);
    return lines;
}

struct LinesCase {
    const char* name;
    std::string text;
    std::size_t count;
    std::vector<std::pair<std::size_t, CpuTimes>> picked; // position, counters
};

void check(const LinesCase& c) {
    const auto lines = all_lines(c.text);
    EXPECT_EQ(lines.size(), c.count) << c.name;
    for (const auto& [position, expected] : c.picked) {
        // Prevents indexing past the end when too few lines were read. ASSERT returns from check()
        // only, so the remaining cases of the table still run.
        ASSERT_LT(position, lines.size()) << c.name;
        EXPECT_EQ(lines[position], expected) << c.name << ", line " << position;
    }
}

// The defaults of 0 match what missing fields must read as. The values fill CpuTimes by position,
// which ties this order to the order of its members.
CpuTimes t(std::uint64_t user, std::uint64_t nice, std::uint64_t system, std::uint64_t idle, std::uint64_t iowait = 0,
           std::uint64_t irq = 0, std::uint64_t softirq = 0, std::uint64_t steal = 0, std::uint64_t guest = 0,
           std::uint64_t guest_nice = 0) {
    return {user, nice, system, idle, iowait, irq, softirq, steal, guest, guest_nice};
}

} // namespace

TEST(ProcStatCpuLines, OneEntryPerCpuLineInFileOrder) {
    // In the look-alikes case only "cpu12 9" counts: the label must start the line, have at least
    // one digit after "cpu", and be followed by a blank or the line's end.
    const LinesCase cases[] = {
        {"this machine", fixture("proc_stat_2cpu"), 2,
         {{0, t(328206, 0, 42628, 205654, 228, 0, 119)}, {1, t(333140, 0, 46680, 195415, 1343, 0, 232)}}},
        {"offline cpus and guest time", fixture("proc_stat_offline_guest"), 3,
         {{1, t(1544, 50, 365, 5421, 174, 10, 15, 4, 500, 20)}, {2, t(1768, 50, 408, 5445, 174, 10, 10, 4, 300, 10)}}},
        {"one cpu", "cpu  5 0 3 90 2 0 0 0 0 0\ncpu0 5 0 3 90 2 0 0 0 0 0\nintr 10 0\nctxt 20\nbtime 30\n", 1,
         {{0, t(5, 0, 3, 90, 2)}}},
        {"64 cpus", synthetic(64), 64, {{0, t(0, 0, 0, 1000)}, {63, t(63, 0, 126, 1063)}}},
        {"1024 cpus", synthetic(1024), 1024, {{1023, t(1023, 0, 2046, 2023)}}},
        {"empty", "", 0, {}},
        {"aggregate only", "cpu  1 2 3 4 5 6 7 8 9 10\n", 0, {}},
        {"look-alikes", "cpufreq 1\ncpu 2\ncpuX 3\ncpu1a 4\ncpu-1 5\ncpu0: 6\nxcpu0 7\nCPU0 8\ncpu12 9\nintr cpu0 10\n", 1,
         {{0, t(9, 0, 0, 0)}}},
    };
    for (const auto& c : cases) check(c);
}

TEST(ProcStatCpuLines, FieldsMissingExtraOrUnparsable) {
    // A field that is not wholly a number in range reads as 0 but keeps its place, so later fields
    // do not shift: "12 abc 3" gives 12, 0, 3. Length alone is no reason to reject: many leading
    // zeros still give 42, while 18446744073709551616, one above the largest u64, gives 0.
    const LinesCase cases[] = {
        {"4 fields", "cpu0 1 2 3 4\n", 1, {{0, t(1, 2, 3, 4)}}},
        {"7 fields", "cpu0 1 2 3 4 5 6 7\n", 1, {{0, t(1, 2, 3, 4, 5, 6, 7)}}},
        {"8 fields", "cpu0 1 2 3 4 5 6 7 8\n", 1, {{0, t(1, 2, 3, 4, 5, 6, 7, 8)}}},
        {"12 fields", "cpu0 1 2 3 4 5 6 7 8 9 10 11 12\n", 1, {{0, t(1, 2, 3, 4, 5, 6, 7, 8, 9, 10)}}},
        {"no fields", "cpu7\ncpu8", 2, {{0, CpuTimes{}}, {1, CpuTimes{}}}},
        {"tabs and runs of blanks", "cpu0\t1  2\t \t3 4   \n", 1, {{0, t(1, 2, 3, 4)}}},
        {"largest u64", "cpu0 18446744073709551615 1\n", 1, {{0, t(max, 1, 0, 0)}}},
        {"long but small", "cpu0 00000000000000000000000000042 9999999999999999999 1\n", 1,
         {{0, t(42, 9999999999999999999u, 1, 0)}}},
        {"above u64", "cpu0 18446744073709551616 1 99999999999999999999999 2\n", 1, {{0, t(0, 1, 0, 2)}}},
        {"junk", "cpu0 12 abc 3 -4 +5 6x 0x7 8\n", 1, {{0, t(12, 0, 3, 0, 0, 0, 0, 8)}}},
        {"NUL bytes", std::string("cpu0 1\0 2 \0 3\n", 15), 1, {{0, t(0, 2, 0, 3)}}},
        {"last line cut short", "cpu0 1 2 3 4 5 6 7 8 9 10\ncpu1 11 12 1", 2,
         {{0, t(1, 2, 3, 4, 5, 6, 7, 8, 9, 10)}, {1, t(11, 12, 1, 0)}}},
    };
    for (const auto& c : cases) check(c);
}

namespace {

// The reading rules done the plain way, line by line and word by word, to hold
// the scanner's fast paths to: lines that end in '\n' are scanned without end
// checks, and a last line cut short with them.
std::vector<CpuTimes> plain_reading(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::vector<CpuTimes> lines;
    while (!text.empty()) {
        // Without a '\n' find() gives npos, which the min turns into the end of the text. The min
        // two lines down keeps remove_prefix() within the text, as going past it is undefined.
        const std::size_t newline = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, newline);
        text.remove_prefix(std::min(newline + 1, text.size()));

        // Skips "cpu" before it is checked; on a shorter line the loop does not run and
        // starts_with() rejects it. If i stays 3 there was no digit, as on the aggregate line.
        std::size_t i = 3;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
        if (!line.starts_with("cpu") || i == 3 || (i < line.size() && !blank(line[i]))) continue;
        std::vector<std::uint64_t> values;
        while (values.size() < 10) {
            while (i < line.size() && blank(line[i])) ++i;
            if (i == line.size()) break;
            const std::size_t start = i;
            while (i < line.size() && !blank(line[i])) ++i;
            std::uint64_t value = 0;
            // For an unsigned type from_chars takes no sign, so "-4" and "+5" fail at once. "0x7"
            // parses as 0 and stops at the x, so the end must also be compared with the end of the
            // word.
            const auto [end, ec] = std::from_chars(line.data() + start, line.data() + i, value);
            values.push_back(ec == std::errc{} && end == line.data() + i ? value : 0);
        }
        values.resize(10);
        lines.push_back(t(values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7],
                          values[8], values[9]));
    }
    return lines;
}

// Text made of pieces of real and broken lines: labels, separators, numbers up
// to 25 digits (around the u64 limit too) and junk, with or without a last '\n'.
std::string scrambled_text(std::mt19937_64& random) {
    const auto pick = [&random](const auto& from) { return from[random() % std::size(from)]; };
    static const std::string labels[] = {"cpu", "cpu0", "cpu17", "cpu3x", "cpu 1",
                                         "intr", "", "cpu0:", "\tcpu1", "cpu9"};
    static const std::string separators[] = {" ", " ", " ", "\t", "  ", " \t "};
    static const std::string junk[] = {"-4", "+5", "0x7", "abc", "6x", std::string("7\0", 2), "\r", "cpu2"};
    std::string text;
    const std::size_t n_lines = random() % 6;
    for (std::size_t line = 0; line < n_lines; ++line) {
        text += pick(labels);
        const std::size_t n_fields = random() % 14;
        for (std::size_t field = 0; field < n_fields; ++field) {
            text += pick(separators);
            if (random() % 8 == 0) {
                text += pick(junk);
            } else {
                const std::size_t digits = 1 + random() % (random() % 4 == 0 ? 25 : 10);
                for (std::size_t d = 0; d < digits; ++d) {
                    // The largest u64 has 20 digits and starts with 1, so a free first digit would
                    // put most 20-digit numbers above it. With 0 or 1 in front they land on both
                    // sides of the limit.
                    text += static_cast<char>('0' + (d == 0 && digits == 20 ? random() % 2 : random() % 10));
                }
            }
        }
        if (random() % 5 == 0) text += pick(separators);
        if (line + 1 < n_lines || random() % 2 == 0) text += '\n';
    }
    return text;
}

} // namespace

TEST(ProcStatCpuLines, AgreesWithAPlainReadingOfScrambledText) {
    std::mt19937_64 random(20260214);
    for (int round = 0; round < 20000; ++round) {
        const std::string text = scrambled_text(random);
        ASSERT_EQ(all_lines(text), plain_reading(text)) << fmt::format("{}", Quoted{text});
    }
}

// guest counts as part of user, and guest_nice as part of nice. In the second case busy is 100 +
// 50 + 30 + 60 + 70 + 80 = 390, and idle 40 and iowait 50 make the total 480. Where the guest
// values are larger they stand in for the others: 30 + 8 = 38, not 45.
TEST(ProcStatSample, GuestTimeCountsOnceAndSumsSaturate) {
    const struct {
        const char* name;
        CpuTimes times;
        CpuSample expected;
    } cases[] = {
        {"no guest", t(10, 20, 30, 40, 50, 60, 70, 80), {270, 360}},
        {"guest inside user and nice", t(100, 50, 30, 40, 50, 60, 70, 80, 30, 10), {390, 480}},
        {"guest above user and nice", t(5, 2, 0, 10, 0, 0, 0, 0, 30, 8), {38, 48}},
        {"busy saturates", t(max, 0, max, 0, 0, 0, 0, 0), {max, max}},
        {"total saturates", t(1, 0, 0, max, max), {1, max}},
        {"guest saturates", t(max, max, 0, 0, 0, 0, 0, max, max, max), {max, max}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_sample(c.times), c.expected) << c.name;
    }
}

// The floats are compared exactly, so the order of steps matters: dividing 1 by 3 first and then
// multiplying by 100 would give 33.333336. 16777217 and 33554431 round to 2^24 and 2^25, which is
// exactly half. Near the top the differences, 25 and 100, must be taken as integers, because
// floats of that size cannot tell the counters apart.
TEST(ProcStatUsage, SinglePrecisionShareOfBusyTime) {
    const struct {
        const char* name;
        CpuSample previous;
        CpuSample current;
        float expected;
    } cases[] = {
        {"half busy", {100, 1000}, {150, 1100}, 50.0f},
        {"one third, 100 multiplied first", {0, 0}, {1, 3}, 33.333332f},
        {"counters rounded to float", {0, 0}, {16777217, 33554431}, 50.0f},
        {"busy grew more than total", {0, 0}, {10, 5}, 100.0f},
        {"both went backwards", {100, 1000}, {50, 900}, 0.0f},
        {"busy went backwards", {100, 1000}, {50, 1100}, 0.0f},
        {"nothing moved", {7, 10}, {7, 10}, 0.0f},
        {"busy grew, total did not", {0, 10}, {5, 10}, 100.0f},
        {"whole range", {0, 0}, {max, max}, 100.0f},
        {"half of the whole range", {0, 0}, {max / 2, max}, 50.0f},
        {"near the top", {max - 100, max - 100}, {max - 75, max}, 25.0f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(usage_percent(c.previous, c.current), c.expected) << c.name;
    }
}
