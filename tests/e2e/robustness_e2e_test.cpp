// Thousands of damaged configuration and state files through recommend mode.
// Whatever the bytes, a run ends with its answer (status 0) or with the error
// report (status 1, "Error: ..."), never with a signal, an internal fault or a
// sanitizer's report. The inputs come from a fixed seed: a failure names the
// case's index and shows its input, and the same seed brings it back.

#include "e2e/harness.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <sys/mount.h>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

using namespace cpuslack::test;
namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define CPUSLACK_UNDER_ASAN
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CPUSLACK_UNDER_ASAN
#endif
#endif

constexpr std::uint64_t seed = 0x5eed'c0de'2026;
// Cases of each kind. A sanitized run of the executable costs ten to twenty times
// as much, so a sanitized build runs the first cases of the same sequence.
#ifdef CPUSLACK_UNDER_ASAN
constexpr int cases_per_kind = 150;
#else
constexpr int cases_per_kind = 1200;
#endif

// The valid configurations the damage starts from. The work directory is relative,
// so that a damaged path still lies inside the run's own directory; the state
// file's interval (60) matches, and recommend mode never sleeps after a boot.
const std::vector<std::string> valid_configs = {
    "workdir: spool\nmeasure_interval_s: 60\nboot_time_sleep_s: 0\n",
    "# every key\n"
    "boot_time_sleep_s: 0\n"
    "certainty_time_s: 604800\n"
    "journal_log_level: debug\n"
    "margin_low_total_usage_pct: 175\n"
    "measure_interval_s: 60\n"
    "minimum_cpu_count: 1\n"
    "mon_pauses:\n"
    "  - Mon 08:00-17:00\n"
    "  - Sun 0:00-24:00\n"
    "randomize_interval: false\n"
    "threshold_low_usage_pct: 3\n"
    "workdir: spool\n",
    "{workdir: 'spool', measure_interval_s: 0x3c, certainty_time_s: 600, minimum_cpu_count: 0b10,\n"
    " mon_pauses: [\"Tue 9:5 - 10:0\", Sat 0:00-06:00], randomize_interval: True}\n",
    "---\nworkdir: \"spool\"\nmeasure_interval_s: +60\nunknown: {nested: [1, [2, {deep: x}]]}\n"
    "journal_log_level: '5'\nmon_pauses:\n...\n",
};

const std::vector<std::string> valid_states = {
    R"({"n_ticks":20000,"lowusage_counts":[20000,15000,11000,0],"total_lowusage_count":12000,)"
    R"("last_measure_interval_s":60})",
    R"({"n_ticks":0,"lowusage_counts":[],"total_lowusage_count":0,"last_measure_interval_s":0})",
    R"({"last_measure_interval_s":60,"lowusage_counts":[10080,10080,10080,10080,10080,10080,10080,10080]})",
    "[5,[1,2],6,60]",
    " {\n  \"n_ticks\": 3,\n  \"unknown\": [null, true, {\"a\": -1.5e3}],\n  \"lowusage_counts\": [ 2, 1 ]\n}\n",
};

const std::vector<std::string> boundary_numbers = {
    "0",  "1",  "-1", "+0", "00", "08", "0x", "0xffffffffffffffff", "0x10000000000000000", "0o1777777777777777777777",
    "0b", "18446744073709551615", "18446744073709551616", "9223372036854775807", "9223372036854775808",
    "-9223372036854775808", "-9223372036854775809", "99999999999999999999999999999999", "1e308", "-0", "1.5", "NaN",
};

const std::vector<std::string> odd_bytes = {
    std::string(1, '\0'), "\xff", "\xc3\x28", "\xed\xa0\x80", "\xf5\x80\x80\x80", "\xe2\x82", "\xef\xbb\xbf",
    "\xc2\xa0", "\r", "\t", "\n", "\"", "'", "\\", "{", "}", "[", "]", ":", ",", "- ", "&a", "*a", "!!str", "#",
    "%YAML 1.1",
};

class Mutator {
public:
    Mutator(std::uint64_t seed_value, const std::vector<std::string>& donors) : random_(seed_value), donors_(donors) {}

    // One to four kinds of damage on a copy of a valid example.
    std::string next() {
        std::string text = pick(donors_);
        const auto rounds = below(4) + 1;
        for (std::size_t i = 0; i < rounds; ++i) damage(text);
        return text;
    }

private:
    std::size_t below(std::size_t n) {
        return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
    }
    const std::string& pick(const std::vector<std::string>& from) { return from[below(from.size())]; }
    std::size_t place(const std::string& text) { return below(text.size() + 1); }

    void damage(std::string& text) {
        switch (below(10)) {
        case 0: // flip a bit
            if (!text.empty()) text[below(text.size())] ^= static_cast<char>(1u << below(8));
            break;
        case 1: { // insert random bytes
            std::string bytes(below(8) + 1, '\0');
            for (char& c : bytes) c = static_cast<char>(below(256));
            text.insert(place(text), bytes);
            break;
        }
        case 2: { // delete a stretch
            const auto from = place(text);
            text.erase(from, below(text.size() - from + 1));
            break;
        }
        case 3: { // repeat a stretch, now and then many times over
            const auto from = place(text);
            const std::string chunk = text.substr(from, below(16) + 1);
            const auto times = below(10) == 0 ? 5000 : below(3) + 1;
            std::string repeated;
            for (std::size_t i = 0; i < times; ++i) repeated += chunk;
            text.insert(place(text), repeated);
            break;
        }
        case 4: { // splice: the start of this one, the rest of another valid example
            const std::string& other = pick(donors_);
            text = text.substr(0, place(text)) + other.substr(below(other.size() + 1));
            break;
        }
        case 5: { // a boundary number in place of a number, or anywhere
            const auto digit = text.find_first_of("0123456789", place(text));
            const auto from = digit == std::string::npos ? place(text) : digit;
            const auto end = std::min(text.find_first_not_of("0123456789", from), text.size());
            text.replace(from, end - from, pick(boundary_numbers));
            break;
        }
        case 6: { // deep nesting, in the flow forms of both formats or as YAML blocks
            const auto depth = below(4) == 0 ? 100'000 : below(2000) + 1;
            std::string nested;
            switch (below(3)) {
            case 0: nested = std::string(depth, '[') + std::string(below(2) == 0 ? depth : 0, ']'); break;
            case 1:
                for (std::size_t i = 0; i < depth; ++i) nested += "{\"a\":";
                nested += "1" + std::string(depth, '}');
                break;
            default:
                for (std::size_t i = 0; i < std::min<std::size_t>(depth, 2000); ++i) {
                    nested += "\n" + std::string(i + 1, ' ') + "- ";
                }
                break;
            }
            text.insert(place(text), nested);
            break;
        }
        case 7: // bytes that are not UTF-8, NUL, BOM and syntax of either format
            text.insert(place(text), pick(odd_bytes));
            break;
        case 8: // a huge line
            text.insert(place(text), std::string(below(200'000) + 1, static_cast<char>("a9 [\"\\"[below(6)])));
            break;
        default: // cut short
            text.resize(place(text));
            break;
        }
    }

    std::mt19937_64 random_;
    const std::vector<std::string>& donors_;
};

// The input as C escapes, shortened in the middle when it is long.
std::string shown(std::string_view input) {
    std::string out;
    const auto show = [&](std::string_view part) {
        for (const char c : part) {
            const auto byte = static_cast<unsigned char>(c);
            if (c == '\\' || c == '"') {
                out += '\\';
                out += c;
            } else if (c == '\n') {
                out += "\\n";
            } else if (byte < 0x20 || byte >= 0x7f) {
                out += fmt::format("\\x{:02x}", byte);
            } else {
                out += c;
            }
        }
    };
    if (input.size() <= 2000) {
        show(input);
    } else {
        show(input.substr(0, 1000));
        out += fmt::format("\" ... {} bytes ... \"", input.size() - 2000);
        show(input.substr(input.size() - 1000));
    }
    return "\"" + out + "\"";
}

struct DamagedRun {
    std::string kind; // what was damaged
    std::string config;
    std::string state;
};

// How a run broke the rule, or nothing.
std::optional<std::string> broken(const RunResult& run) {
    if (run.signal != 0) return fmt::format("ended by signal {}", run.signal);
    if (run.exit_status == 1) {
        if (!run.err.starts_with("Error: ")) return "status 1 without the error report";
        if (run.err.find("Sanitizer") != std::string::npos || run.err.find("runtime error") != std::string::npos) {
            return "a sanitizer's report after the error report";
        }
        return std::nullopt;
    }
    if (run.exit_status != 0) return fmt::format("status {}", run.exit_status);
    const auto answer = run.out.substr(run.out.rfind('\n') + 1);
    if (answer.empty() || answer.find_first_not_of("0123456789") != std::string::npos || !run.err.empty()) {
        return "status 0 without a bare number last on standard output, or with standard error";
    }
    return std::nullopt;
}

} // namespace

TEST(Robustness, DamagedConfigurationAndStateFilesEndInAnAnswerOrTheErrorReport) {
    CPUSLACK_REQUIRE_PRIVATE_MOUNTS();
    TempDir dir;
    // Four CPUs, whatever this machine has; and an empty default work directory,
    // for configurations whose workdir line was damaged away.
    dir.write("stat", proc_stat_with_cpus(4));
    const BoundFile proc_stat(dir.path() + "/stat", "/proc/stat");
    if (fs::is_directory("/var/spool")) {
        ASSERT_EQ(mount("tmpfs", "/var/spool", "tmpfs", 0, "size=64k"), 0);
    }

    std::vector<DamagedRun> cases;
    Mutator configs(seed, valid_configs);
    for (int i = 0; i < cases_per_kind; ++i) cases.push_back({"configuration", configs.next(), valid_states[0]});
    Mutator states(seed + 1, valid_states);
    for (int i = 0; i < cases_per_kind; ++i) cases.push_back({"state file", valid_configs[0], states.next()});

    std::atomic<std::size_t> next{0};
    std::mutex failures_mutex;
    std::vector<std::pair<std::size_t, std::string>> failures; // case index, what happened
    const auto worker = [&](unsigned id) {
        const std::string home = dir.path() + "/run" + std::to_string(id);
        for (std::size_t i = next++; i < cases.size(); i = next++) {
            const DamagedRun& c = cases[i];
            dir.write("run" + std::to_string(id) + "/cpuslack.yaml", c.config);
            dir.write("run" + std::to_string(id) + "/spool/state.json", c.state);
            Daemon daemon(RunOptions{.args = {"-r", "-c", "cpuslack.yaml"},
                                     // Sanitizer reports get a status of their own.
                                     .env = {"ASAN_OPTIONS=exitcode=86", "UBSAN_OPTIONS=exitcode=86"},
                                     .cwd = home});
            std::optional<std::string> fault;
            if (!daemon.wait_until([&] { return daemon.ended(); })) {
                fault = "did not end";
            }
            const RunResult run = daemon.stop();
            if (!fault) fault = broken(run);
            if (!fault) continue;
            const std::lock_guard lock(failures_mutex);
            failures.emplace_back(
                i, fmt::format("seed {:#x}, case {} (damaged {}): {}\n  configuration: {}\n  state: {}\n"
                               "  status {} signal {}\n  stdout: {}\n  stderr: {}",
                               seed, i, c.kind, *fault, shown(c.config), shown(c.state), run.exit_status,
                               run.signal, shown(run.out), shown(run.err)));
        }
    };
    // The runs are mostly start-up and waiting; a few at a time keep the cores busy.
    std::vector<std::thread> workers;
    for (unsigned id = 0; id < std::max(2u, std::thread::hardware_concurrency()) * 2; ++id) {
        workers.emplace_back(worker, id);
    }
    for (auto& w : workers) w.join();

    if (fs::is_directory("/var/spool")) umount2("/var/spool", MNT_DETACH);

    std::sort(failures.begin(), failures.end());
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << cases.size() << " runs broke the rule; the first:\n"
                                  << (failures.empty() ? "" : failures.front().second);
}
