// Monitor mode after start-up, run as the built executable on fake kernel files
// in a private mount namespace: the ticks it logs, the state it saves, its
// sleeps, pause periods, a changing CPU count, faults of the work directory,
// and how it ends.
//
// Most runs go sleep by sleep under strace (SleepStepper): each sleep returns
// at once and the daemon halts there until let go, so a test can look at the
// files and change its surroundings between two exact points of the loop.
// Where the time of day matters, libfaketime gives such a run a clock that the
// test moves on by what each sleep asked for; runs that need no exact points
// get a clock that runs many times as fast.

#include "e2e/harness.hpp"
#include "profile/profile_json.hpp"
#include "state/state_json.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sys/mount.h>
#include <sys/stat.h> // umask
#include <thread>
#include <unistd.h>

using namespace cpuslack::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Counts = std::vector<std::uint64_t>;

std::string join(const Counts& counts, const std::string& separator) {
    std::string text;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        text += (i == 0 ? "" : separator) + std::to_string(counts[i]);
    }
    return text;
}

std::string state_json(std::uint64_t n_ticks, const Counts& counts, std::uint64_t total, std::uint64_t interval) {
    return "{\"n_ticks\":" + std::to_string(n_ticks) + ",\"lowusage_counts\":[" + join(counts, ",") +
           "],\"total_lowusage_count\":" + std::to_string(total) +
           ",\"last_measure_interval_s\":" + std::to_string(interval) + "}";
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// What a tick logs at trace level when every CPU is idle: `counts` and `total`
// are the run lengths after it, `previous_cpus` the CPU count of the tick
// before. A save that fails logs `failed_save` instead of its success.
std::string tick_log(std::uint64_t n, std::uint64_t k, std::size_t previous_cpus, const Counts& counts,
                     std::uint64_t total, const std::string& state_path, const std::string& failed_save = "") {
    const std::size_t cpus = counts.size();
    const std::string n_text = std::to_string(n);
    const std::string k_text = std::to_string(k);
    std::string log = "cpu_refresh: heavy_operation_interval=" + k_text + ", n_ticks=" + n_text + "\n";
    if (n % k == k / 2) {
        log += "cpu_refresh: Performing heavy CPU refresh because " + n_text + " % " + k_text +
               " == " + std::to_string(k / 2) + "\n";
    }
    log += "cpu_refresh: Sleeping 400.000006ms before performing light CPU refresh\nMain loop: ";
    for (std::size_t i = 0; i < cpus; ++i) log += "0% ";
    log += "; tot_usage%=0\n";
    if (cpus != previous_cpus) {
        log += "CPU count has changed from " + std::to_string(previous_cpus) + " to " + std::to_string(cpus) + "\n";
        if (cpus < previous_cpus) log += "Resetting total_lowusage_count because CPU count has decreased\n";
    }
    if (cpus * 100 > 175) {
        log += "Total usage very low (0 out of a potential total of " + std::to_string(cpus * 100) +
               "%, margin=175)\n";
    }
    log += "lowusage_counts at tick " + n_text + ": [" + join(counts, ", ") +
           "]; total_lowusage_count=" + std::to_string(total) + "\n";
    log += "Main loop: Number of CPUs: " + std::to_string(cpus) + ", n_cpus_low_usage: " + std::to_string(cpus) + "\n";
    const std::string modulo = n_text + "%" + k_text + "=" + std::to_string(n % k);
    if ((cpus != previous_cpus || n % k == 0) && !failed_save.empty()) {
        log += failed_save;
    } else if (cpus != previous_cpus || n % k == 0) {
        log += "In save_state(): Persisted file to " + state_path + "\n" +
               "save_state() persisting, because usage_state.n_ticks=" + modulo + " which is 0\n";
    } else {
        log += "In save_state(), returning without persisting, because usage_state.n_ticks=" + modulo +
               " which is not 0\n";
    }
    return log + "Non-random sleep\n";
}

// /proc/stat text with per-CPU lines of the given user and idle times (and a system time of 5).
std::string proc_stat_with_times(const std::vector<std::pair<int, int>>& user_idle) {
    std::string text = "cpu  10 0 10 100 0 0 0 0 0 0\n";
    for (std::size_t i = 0; i < user_idle.size(); ++i) {
        text += "cpu" + std::to_string(i) + " " + std::to_string(user_idle[i].first) + " 0 5 " +
                std::to_string(user_idle[i].second) + " 0 0 0 0 0 0\n";
    }
    return text + "intr 0\nctxt 0\nbtime 1765000000\n";
}

// Output from the start of tick `n` on.
std::string from_tick(const std::string& out, std::uint64_t n, std::uint64_t k) {
    const auto at = out.find("cpu_refresh: heavy_operation_interval=" + std::to_string(k) +
                             ", n_ticks=" + std::to_string(n) + "\n");
    return at == std::string::npos ? "" : out.substr(at);
}

bool all_of_class(const std::string& text, int (*in_class)(int)) {
    return std::all_of(text.begin(), text.end(), [&](char c) { return in_class(static_cast<unsigned char>(c)) != 0; });
}

// Durations as logged: 1.5s, 812.5ms, 400.000006ms, 12.5µs, 7ns; exactly, in nanoseconds.
std::chrono::nanoseconds parse_duration(const std::string& text) {
    const struct {
        const char* unit;
        std::size_t digits;
    } units[] = {{"ms", 6}, {"µs", 3}, {"ns", 0}, {"s", 9}};
    for (const auto& u : units) {
        if (!text.ends_with(u.unit)) continue;
        const std::string number = text.substr(0, text.size() - std::strlen(u.unit));
        const auto point = number.find('.');
        const std::string whole = number.substr(0, point);
        std::string fraction = point == std::string::npos ? "" : number.substr(point + 1);
        if (whole.empty() || !all_of_class(whole + fraction, isdigit) || fraction.size() > u.digits ||
            (point != std::string::npos && fraction.empty())) {
            break;
        }
        fraction.resize(u.digits, '0');
        return std::chrono::nanoseconds(std::stoll(whole + fraction));
    }
    ADD_FAILURE() << "not a duration to the nanosecond: " << text;
    return {};
}

std::vector<std::chrono::nanoseconds> logged_random_sleeps(const std::string& out) {
    const std::string head = "Random sleep duration: ";
    std::vector<std::chrono::nanoseconds> durations;
    for (auto at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
        const auto start = at + head.size();
        durations.push_back(parse_duration(out.substr(start, out.find('\n', start) - start)));
    }
    return durations;
}

// Writes to `path` until the file system is full.
void fill_up(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string block(4096, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    close(fd);
}

// A mount made by a test, taken away again at its end.
class Mount {
public:
    explicit Mount(std::string target) : target_(std::move(target)) {}
    ~Mount() { umount2(target_.c_str(), MNT_DETACH); }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;

private:
    std::string target_;
};

std::unique_ptr<Mount> mount_or_fail(const char* source, const std::string& target, const char* type,
                                     unsigned long flags, const char* data) {
    if (mount(source, target.c_str(), type, flags, data) != 0) {
        ADD_FAILURE() << "mount on " << target << ": " << std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<Mount>(target);
}

// The work directory seen read-only through a bind mount of itself.
std::unique_ptr<Mount> make_read_only(const std::string& directory) {
    auto bound = mount_or_fail(directory.c_str(), directory, nullptr, MS_BIND, nullptr);
    if (bound && mount(nullptr, directory.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        ADD_FAILURE() << "remount read-only: " << std::strerror(errno);
    }
    return bound;
}

// The error report of a save's temporary file that cannot be created: its
// name ends in six random letters and digits.
void expect_temp_file_error(const std::string& err, const std::string& cause, const std::string& workdir) {
    const std::string head =
        "Error: Could not create temporary file\n\nCaused by:\n    " + cause + " at path \"" + workdir + "/.tmp";
    ASSERT_TRUE(err.starts_with(head)) << err;
    const std::string rest = err.substr(head.size());
    EXPECT_TRUE(rest.size() == 8 && all_of_class(rest.substr(0, 6), isalnum) && rest.ends_with("\"\n")) << err;
}

class MonitorRun : public ::testing::Test {
protected:
    void SetUp() override {
        CPUSLACK_REQUIRE_PRIVATE_MOUNTS();
        set_cpus(4);
        proc_stat_.emplace(dir_.path() + "/stat", "/proc/stat");
        proc_uptime_.emplace(dir_.write("uptime", "100000.25 150000.50\n"), "/proc/uptime");
        use_workdir("spool");
    }

    // Rewritten in place: the bind mount pins the file.
    void set_cpus(int n) const { write_file(dir_.path() + "/stat", proc_stat_with_cpus(n)); }
    void use_workdir(const std::string& name) { workdir_ = dir_.path() + "/" + name; }
    // A configuration file of the work directory's own; no boot-time sleep; `extra` adds keys.
    void configure(int measure_interval_s, const std::string& extra = "") {
        cfg_ = dir_.write(fs::path(workdir_).filename().string() + ".yaml",
                          "workdir: " + workdir_ + "\nmeasure_interval_s: " + std::to_string(measure_interval_s) +
                              "\nboot_time_sleep_s: 0\n" + extra);
    }
    std::string state_path() const { return workdir_ + "/state.json"; }

    RunOptions monitor(std::vector<std::string> env = {}, std::vector<std::string> wrapper = {}) const {
        return RunOptions{
            .args = {"-m", "-c", cfg_, "-l", "trace"}, .env = std::move(env), .wrapper = std::move(wrapper)};
    }
    SleepStepper stepped(const std::string& other_injection = "", std::vector<std::string> env = {}) const {
        return SleepStepper(monitor(std::move(env)),
                            dir_.path() + "/strace-" + fs::path(workdir_).filename().string() + ".out",
                            other_injection);
    }

    TempDir dir_;
    std::optional<BoundFile> proc_stat_;
    std::optional<BoundFile> proc_uptime_;
    std::string workdir_;
    std::string cfg_;
};

// Lets a run go on sleep by sleep, each moving the clock on by its length,
// until `done` holds. False when the run ends or does not get there.
bool step_until(SleepStepper& run, TestClock& clock, const std::function<bool()>& done, int max_sleeps = 200) {
    while (!done()) {
        const int next = run.at_sleep() + 1;
        if (next > max_sleeps || !run.run_to_sleep(next)) return false;
        const auto sleeps = run.sleeps();
        if (sleeps.size() < static_cast<std::size_t>(next)) return false;
        clock.advance(sleeps[static_cast<std::size_t>(next - 1)]);
    }
    return true;
}

// Sleep numbers of a run without pauses: the first sleep is 1, then each tick
// sleeps before its light refresh and at its end.
constexpr int end_of_tick(int n) { return 3 + 2 * n; }

TEST_F(MonitorRun, SavesTheCountersEveryHeavyIntervalAsCompactJson) {
    // 300 s: heavy_operation_interval 2, so even ticks save and odd ones rebuild
    // the CPU list. Four idle CPUs: every run length grows by one a tick.
    const struct {
        const char* name;
        mode_t umask;
        unsigned created_mode;
    } cases[] = {{"022", 022, 0644}, {"002", 002, 0664}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("umask ") + c.name);
        use_workdir(std::string("spool-") + c.name);
        configure(300);
        const mode_t previous = umask(c.umask);
        SleepStepper run = stepped();
        umask(previous);

        ASSERT_TRUE(run.run_to_sleep(1)) << run.daemon().out() << run.daemon().err();
        EXPECT_EQ(read_file(state_path()), "");
        EXPECT_EQ(mode_of(state_path()), c.created_mode);

        // A fresh state saves on its first tick, n_ticks 0.
        ASSERT_TRUE(run.run_to_sleep(end_of_tick(0))) << run.daemon().out();
        EXPECT_EQ(read_file(state_path()), state_json(0, {1, 1, 1, 1}, 1, 300));
        EXPECT_EQ(mode_of(state_path()), 0644u);
        EXPECT_EQ(entries_of(workdir_), std::vector<std::string>{"state.json"});

        ASSERT_TRUE(run.run_to_sleep(end_of_tick(6))) << run.daemon().out();
        EXPECT_EQ(read_file(state_path()), state_json(6, {7, 7, 7, 7}, 7, 300));
        EXPECT_EQ(mode_of(state_path()), 0644u);
        EXPECT_EQ(entries_of(workdir_), std::vector<std::string>{"state.json"});
        const auto parsed = cpuslack::parse_state_json(read_file(state_path()));
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->n_ticks, 6u);

        std::string expected;
        for (std::uint64_t n = 1; n <= 6; ++n) {
            expected += tick_log(n, 2, 4, Counts(4, n + 1), n + 1, state_path());
        }
        EXPECT_EQ(from_tick(run.daemon().out(), 1, 2), expected);
        EXPECT_EQ(run.daemon().err(), "");
        run.daemon().stop();
    }
}

TEST_F(MonitorRun, ACpuCountChangeIsTakenUpAtTheNextRebuildAndSavedAtOnce) {
    // 60 s: heavy_operation_interval 3; the CPU list is rebuilt on ticks 1, 4,
    // 7, ... and saved on ticks 0, 3, 6, ... when the count stays.
    configure(60);
    SleepStepper run = stepped();
    // Six CPUs from tick 3 on: its light refresh keeps to the four it knows,
    // tick 4 rebuilds the list.
    ASSERT_TRUE(run.run_to_sleep(end_of_tick(2))) << run.daemon().out();
    set_cpus(6);
    ASSERT_TRUE(run.run_to_sleep(end_of_tick(4)));
    EXPECT_EQ(read_file(state_path()), state_json(4, {5, 5, 5, 5, 1, 1}, 5, 60));
    // Four again from tick 6 on, taken up at tick 7, where the total starts over.
    ASSERT_TRUE(run.run_to_sleep(end_of_tick(5)));
    set_cpus(4);
    ASSERT_TRUE(run.run_to_sleep(end_of_tick(6)));
    EXPECT_EQ(read_file(state_path()), state_json(6, {7, 7, 7, 7, 3, 3}, 7, 60));
    ASSERT_TRUE(run.run_to_sleep(end_of_tick(7)));
    EXPECT_EQ(read_file(state_path()), state_json(7, {8, 8, 8, 8}, 1, 60));
    EXPECT_EQ(entries_of(workdir_), std::vector<std::string>{"state.json"});

    const auto path = state_path();
    EXPECT_EQ(from_tick(run.daemon().out(), 3, 3),
              tick_log(3, 3, 4, {4, 4, 4, 4}, 4, path) + tick_log(4, 3, 4, {5, 5, 5, 5, 1, 1}, 5, path) +
                  tick_log(5, 3, 6, {6, 6, 6, 6, 2, 2}, 6, path) + tick_log(6, 3, 6, {7, 7, 7, 7, 3, 3}, 7, path) +
                  tick_log(7, 3, 6, {8, 8, 8, 8}, 1, path));
    EXPECT_EQ(run.daemon().err(), "");
}

TEST_F(MonitorRun, UsageComesFromTheChangeOfTheKernelCountersBetweenReads) {
    // 60 s: heavy_operation_interval 3. The counters change before the light
    // refreshes of ticks 2 and 3, which rebuild nothing. Each CPU starts at
    // user 5, system 5, idle 50.
    configure(60);
    SleepStepper run = stepped();
    // Reads of /proc/stat less than 200 ms apart are skipped: let that much pass before each.
    const auto change_before_light_refresh = [&](int n, const std::vector<std::pair<int, int>>& user_idle) {
        ASSERT_TRUE(run.run_to_sleep(end_of_tick(n) - 1)) << run.daemon().out() << run.daemon().err();
        write_file(dir_.path() + "/stat", proc_stat_with_times(user_idle));
        std::this_thread::sleep_for(250ms);
        ASSERT_TRUE(run.run_to_sleep(end_of_tick(n))) << run.daemon().out();
    };
    // 5 busy of 200, 0 of 100, 3 of 100 (not below the threshold of 3), 100 of 100.
    ASSERT_NO_FATAL_FAILURE(change_before_light_refresh(2, {{10, 245}, {5, 150}, {8, 147}, {105, 50}}));
    // 2.5%, 30%, 100%, 100%: 232.5 is not below 400 - 175, so the total stays.
    ASSERT_NO_FATAL_FAILURE(change_before_light_refresh(3, {{15, 440}, {35, 220}, {108, 147}, {205, 50}}));
    EXPECT_EQ(read_file(state_path()), state_json(3, {4, 0, 0, 0}, 3, 60));

    const auto path = state_path();
    EXPECT_EQ(from_tick(run.daemon().out(), 2, 3),
              "cpu_refresh: heavy_operation_interval=3, n_ticks=2\n"
              "cpu_refresh: Sleeping 400.000006ms before performing light CPU refresh\n"
              "Main loop: 2.5% 0% 3% 100% ; tot_usage%=105.5\n"
              "Total usage very low (105.5 out of a potential total of 400%, margin=175)\n"
              "lowusage_counts at tick 2: [3, 3, 0, 0]; total_lowusage_count=3\n"
              "Main loop: Number of CPUs: 4, n_cpus_low_usage: 2\n"
              "In save_state(), returning without persisting, because usage_state.n_ticks=2%3=2 which is not 0\n"
              "Non-random sleep\n"
              "cpu_refresh: heavy_operation_interval=3, n_ticks=3\n"
              "cpu_refresh: Sleeping 400.000006ms before performing light CPU refresh\n"
              "Main loop: 2.5% 30% 100% 100% ; tot_usage%=232.5\n"
              "lowusage_counts at tick 3: [4, 0, 0, 0]; total_lowusage_count=3\n"
              "Main loop: Number of CPUs: 4, n_cpus_low_usage: 1\n"
              "In save_state(): Persisted file to " + path + "\n"
              "save_state() persisting, because usage_state.n_ticks=3%3=0 which is 0\n"
              "Non-random sleep\n");
}

TEST_F(MonitorRun, PauseTimeIsSleptThroughAndCountedAsTicks) {
    // From 07:59:40 on a Monday, with a pause from 08:00 up to 08:03. Each
    // pause minute stands for 60 / measure_interval_s ticks, rounded down.
    const struct {
        int measure_interval_s;
        std::uint64_t k;
        std::string ticks_per_minute;
        std::uint64_t ticks_before;
        std::size_t pause_minutes;
        std::uint64_t increment;
    } cases[] = {
        // Tick 0 at 08:00:40 waits until 08:03:40.
        {60, 3, "1", 0, 3, 3},
        // Tick 0 at 08:01:40 waits until 08:03:40.
        {120, 2, "0.5", 0, 2, 1},
        // Ticks 0 and 1 at 07:59:47 and :54.4, tick 2 at 08:00:01.8 waits until 08:03:01.8.
        {7, 25, "8.571428571428571", 2, 3, 25},
    };
    const std::string pause_line = "Sleeping due to being in pause time\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.measure_interval_s);
        use_workdir("spool-" + std::to_string(c.measure_interval_s));
        configure(c.measure_interval_s, "mon_pauses:\n  - \"Mon 08:00-08:03\"\n");
        using namespace std::chrono;
        TestClock clock(dir_.path() + "/clock-" + std::to_string(c.measure_interval_s),
                        sys_days{2026y / 12 / 14} + 7h + 59min + 40s);
        SleepStepper run = stepped("", clock.env());
        const auto n_after = c.ticks_before + c.increment;
        const auto tick_line = [&](std::uint64_t n) {
            return "cpu_refresh: heavy_operation_interval=" + std::to_string(c.k) + ", n_ticks=" + std::to_string(n) +
                   "\n";
        };
        // On to the tick after the one that waited.
        ASSERT_TRUE(step_until(run, clock, [&] {
            return run.daemon().out().find(tick_line(n_after + 1)) != std::string::npos;
        })) << run.daemon().out() << run.daemon().err();

        // The tick waits ahead of its sampling, then goes on with n_ticks
        // advanced by the increment. No closing parenthesis.
        std::string waited;
        for (std::size_t m = 0; m < c.pause_minutes; ++m) waited += pause_line;
        waited += "Updated n_ticks with increment " + std::to_string(c.increment) +
                  " after a pause period (ticks_per_minute=" + c.ticks_per_minute + "\n" + tick_line(n_after);
        const auto out = run.daemon().out();
        EXPECT_NE(out.find((c.ticks_before == 0 ? "\n" : "Non-random sleep\n") + waited), std::string::npos) << out;
        EXPECT_EQ(count_of(out, pause_line), c.pause_minutes) << out;
        EXPECT_NE(from_tick(out, n_after, c.k), "") << out;
        // A minute a sleep, then the light-refresh delay of the waiting tick.
        const auto sleeps = run.sleeps();
        const std::size_t first_pause = 1 + 2 * c.ticks_before;
        ASSERT_GT(sleeps.size(), first_pause + c.pause_minutes);
        for (std::size_t m = 0; m < c.pause_minutes; ++m) EXPECT_EQ(sleeps[first_pause + m], 60s) << m;
        EXPECT_EQ(sleeps[first_pause + c.pause_minutes], 400'000'006ns);
        EXPECT_EQ(run.daemon().err(), "");
    }
}

TEST_F(MonitorRun, SleepsAFullIntervalFirstThenTheIntervalOrARandomPartOfTwice) {
    for (const bool randomize : {false, true}) {
        SCOPED_TRACE(randomize);
        use_workdir(randomize ? "spool-random" : "spool-steady");
        configure(60, randomize ? "randomize_interval: true\n" : "");
        SleepStepper run = stepped();
        constexpr int ticks = 10;
        ASSERT_TRUE(run.run_to_sleep(end_of_tick(ticks - 1))) << run.daemon().out() << run.daemon().err();
        const auto sleeps = run.sleeps();
        ASSERT_EQ(sleeps.size(), static_cast<std::size_t>(end_of_tick(ticks - 1)));
        // The first sleep is never random.
        EXPECT_EQ(sleeps[0], 60s);
        std::vector<std::chrono::nanoseconds> intervals;
        for (int n = 0; n < ticks; ++n) {
            // Sleep number s is at s - 1.
            EXPECT_EQ(sleeps[static_cast<std::size_t>(end_of_tick(n) - 2)], 400'000'006ns) << n;
            intervals.push_back(sleeps[static_cast<std::size_t>(end_of_tick(n) - 1)]);
        }
        const auto out = run.daemon().out();
        if (!randomize) {
            EXPECT_EQ(intervals, std::vector<std::chrono::nanoseconds>(ticks, 60s));
            EXPECT_EQ(count_of(out, "Non-random sleep\n"), static_cast<std::size_t>(ticks));
            EXPECT_EQ(count_of(out, "Random sleep duration"), 0u);
            continue;
        }
        EXPECT_EQ(logged_random_sleeps(out), intervals) << out;
        for (const auto interval : intervals) {
            EXPECT_GE(interval, 0ns);
            EXPECT_LT(interval, 120s);
        }
        EXPECT_NE(std::count(intervals.begin(), intervals.end(), intervals.front()), ticks) << out;
        EXPECT_EQ(count_of(out, "Non-random sleep"), 0u);
    }
}

TEST_F(MonitorRun, LosingTheWorkDirectoryEndsMonitorMode) {
    // Tests run as root, to whom permissions are no obstacle: a read-only bind
    // mount is.
    const struct {
        const char* name;
        std::string cause;
        bool read_only;
    } cases[] = {{"removed", "No such file or directory (os error 2)", false},
                 {"read-only", "Read-only file system (os error 30)", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        use_workdir(std::string("spool-") + c.name);
        configure(60);
        SleepStepper run = stepped();
        ASSERT_TRUE(run.run_to_sleep(end_of_tick(0))) << run.daemon().out() << run.daemon().err();
        ASSERT_EQ(read_file(state_path()), state_json(0, {1, 1, 1, 1}, 1, 60));
        std::unique_ptr<Mount> read_only;
        if (c.read_only) {
            read_only = make_read_only(workdir_);
        } else {
            fs::remove_all(workdir_);
        }

        const auto result = run.run_to_end();
        EXPECT_EQ(result.exit_status, 1);
        // Ticks 1 and 2 do not save; tick 3 cannot.
        EXPECT_TRUE(result.out.ends_with("lowusage_counts at tick 3: [4, 4, 4, 4]; total_lowusage_count=4\n"
                                         "Main loop: Number of CPUs: 4, n_cpus_low_usage: 4\n"))
            << result.out;
        expect_temp_file_error(result.err, c.cause, workdir_);
        if (c.read_only) {
            EXPECT_EQ(read_file(state_path()), state_json(0, {1, 1, 1, 1}, 1, 60));
            EXPECT_EQ(entries_of(workdir_), std::vector<std::string>{"state.json"});
        }
    }
}

TEST_F(MonitorRun, AWorkDirectoryThatTakesNoSaveFailsTheStart) {
    // Right after a boot, with a wait of an hour: the start fails before any
    // sleep, so that systemd's restarts meet its start limit whatever the
    // interval. Root passes permissions, hence a read-only bind mount, and an
    // unprivileged user for a directory it may not write.
    write_file(dir_.path() + "/uptime", "10.00 5.00\n");
    fs::permissions(dir_.path(), static_cast<fs::perms>(0755));
    const struct {
        const char* name;
        std::string cause;
        std::vector<std::string> as_user;
    } cases[] = {{"read-only", "Read-only file system (os error 30)", {}},
                 {"not writable for the user", "Permission denied (os error 13)",
                  {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        use_workdir(std::string("spool-") + c.name);
        cfg_ = dir_.write(fs::path(workdir_).filename().string() + ".yaml",
                          "workdir: " + workdir_ + "\nmeasure_interval_s: 60\nboot_time_sleep_s: 3600\n");
        const std::string saved = state_json(3, {4, 4, 4, 4}, 4, 60);
        fs::create_directories(workdir_);
        write_file(state_path(), saved);
        std::unique_ptr<Mount> read_only;
        if (c.as_user.empty()) read_only = make_read_only(workdir_);

        const std::string trace = dir_.path() + "/strace-" + fs::path(workdir_).filename().string() + ".out";
        auto wrapper = strace_sleeps_wrapper(trace, "retval=0");
        wrapper.insert(wrapper.end(), c.as_user.begin(), c.as_user.end());
        const auto result = run_cpuslack(monitor({under_ptrace_env}, wrapper));
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_TRUE(result.out.ends_with("Importing already saved state from " + state_path() + "\n")) << result.out;
        expect_temp_file_error(result.err, c.cause, workdir_);
        EXPECT_EQ(traced_sleeps(trace), std::vector<std::chrono::nanoseconds>{});
        EXPECT_EQ(entries_of(workdir_), std::vector<std::string>{"state.json"});
        EXPECT_EQ(read_file(state_path()), saved);
    }
}

TEST_F(MonitorRun, AFullDiskCostsOnlyTheSavesThatDoNotFit) {
    fs::create_directories(workdir_);
    const auto small = mount_or_fail("tmpfs", workdir_, "tmpfs", 0, "size=64k,mode=0755");
    ASSERT_TRUE(small);
    configure(60);
    SleepStepper run = stepped();
    ASSERT_TRUE(run.run_to_sleep(end_of_tick(0))) << run.daemon().out() << run.daemon().err();
    const std::string saved = read_file(state_path());
    ASSERT_EQ(saved, state_json(0, {1, 1, 1, 1}, 1, 60));
    fill_up(workdir_ + "/filler");

    // Tick 3 cannot save; the loop goes on.
    ASSERT_TRUE(run.run_to_sleep(end_of_tick(4))) << run.daemon().out();
    const auto path = state_path();
    EXPECT_EQ(from_tick(run.daemon().out(), 2, 3),
              tick_log(2, 3, 4, {3, 3, 3, 3}, 3, path) +
                  tick_log(3, 3, 4, {4, 4, 4, 4}, 4, path, "Could not write to file " + path + "\n") +
                  tick_log(4, 3, 4, {5, 5, 5, 5}, 5, path));
    EXPECT_EQ(read_file(state_path()), saved);
    EXPECT_EQ(entries_of(workdir_), (std::vector<std::string>{"filler", "state.json"}));

    // With room again, tick 6 saves.
    fs::remove(workdir_ + "/filler");
    ASSERT_TRUE(run.run_to_sleep(end_of_tick(6))) << run.daemon().out();
    EXPECT_EQ(read_file(state_path()), state_json(6, {7, 7, 7, 7}, 7, 60));
    EXPECT_EQ(entries_of(workdir_), std::vector<std::string>{"state.json"});
    EXPECT_EQ(run.daemon().err(), "");
}

TEST_F(MonitorRun, AFailingSyncKeepsTheStateFileAsItWas) {
    configure(60);
    SleepStepper run = stepped("fdatasync:error=EIO");
    ASSERT_TRUE(run.run_to_sleep(end_of_tick(4))) << run.daemon().out() << run.daemon().err();
    const auto out = run.daemon().out();
    const auto path = state_path();
    const std::string warning = "Could not write to file " + path + "\n";
    // Ticks 0 and 3 try to save.
    EXPECT_EQ(count_of(out, warning), 2u) << out;
    EXPECT_EQ(count_of(out, "Persisted file"), 0u) << out;
    EXPECT_EQ(from_tick(out, 3, 3), tick_log(3, 3, 4, {4, 4, 4, 4}, 4, path, warning) +
                                        tick_log(4, 3, 4, {5, 5, 5, 5}, 5, path));
    EXPECT_EQ(read_file(state_path()), "");
    EXPECT_EQ(entries_of(workdir_), std::vector<std::string>{"state.json"});
    EXPECT_EQ(run.daemon().err(), "");
}

TEST_F(MonitorRun, AStateFileThatCannotBeReplacedIsWarnedAbout) {
    configure(60);
    SleepStepper run = stepped();
    ASSERT_TRUE(run.run_to_sleep(1)) << run.daemon().out() << run.daemon().err();
    // A directory with something in it: no file can be renamed onto it.
    fs::remove(state_path());
    fs::create_directory(state_path());
    write_file(state_path() + "/keep", "x");

    ASSERT_TRUE(run.run_to_sleep(end_of_tick(4))) << run.daemon().out();
    const auto out = run.daemon().out();
    const auto path = state_path();
    const std::string warning = "Could not rename temporary file\n";
    // Ticks 0 and 3 try to save.
    EXPECT_EQ(count_of(out, warning), 2u) << out;
    EXPECT_EQ(count_of(out, "Persisted file"), 0u) << out;
    EXPECT_EQ(from_tick(out, 3, 3), tick_log(3, 3, 4, {4, 4, 4, 4}, 4, path, warning) +
                                        tick_log(4, 3, 4, {5, 5, 5, 5}, 5, path));
    EXPECT_EQ(entries_of(workdir_), std::vector<std::string>{"state.json"});
    EXPECT_EQ(entries_of(state_path()), std::vector<std::string>{"keep"});
    EXPECT_EQ(run.daemon().err(), "");
}

TEST_F(MonitorRun, AStopDuringASaveComesAfterTheRename) {
    // strace sends SIGTERM as tick 0's save syncs its temporary file, before the
    // rename; held back until then, it ends the run with the new state file in
    // place and no temporary file left.
    configure(60);
    SleepStepper run = stepped("fdatasync:signal=SIGTERM");
    const auto result = run.run_to_end();
    EXPECT_EQ(result.signal, SIGTERM) << result.out << result.err;
    EXPECT_EQ(read_file(state_path()), state_json(0, {1, 1, 1, 1}, 1, 60));
    EXPECT_EQ(entries_of(workdir_), std::vector<std::string>{"state.json"});
}

TEST_F(MonitorRun, KilledAtAnyMomentItLeavesAStateFileAndAProfileThatReadBack) {
    // A clock 20000 times as fast: a tick every 3 ms, a save of both files every third.
    configure(60, "profile_weeks: 5\n");
    std::random_device seed_source;
    const auto seed = seed_source();
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    std::uint64_t n_ticks = 0;
    for (int round = 0; round < 5; ++round) {
        Daemon run(monitor(faketime_env("+0 x20000")));
        ASSERT_TRUE(run.wait_for_output("In save_state(): Persisted file")) << run.out() << run.err();
        // The profile is renamed into place just after the state file is logged.
        ASSERT_TRUE(run.wait_until([&] { return fs::exists(workdir_ + "/profile.json"); })) << run.out();
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution(0, 50'000)(random)));
        const auto result = run.stop(SIGKILL);
        const auto text = read_file(state_path());
        const auto state = cpuslack::parse_state_json(text);
        ASSERT_TRUE(state.has_value()) << "round " << round << ": " << text;
        EXPECT_EQ(state->lowusage_counts.size(), 4u);
        EXPECT_EQ(state->last_measure_interval_s, 60u);
        // Each start goes on from what the last one saved.
        EXPECT_GE(state->n_ticks, n_ticks);
        n_ticks = state->n_ticks;
        const auto profile_text = read_file(workdir_ + "/profile.json");
        const auto profile = cpuslack::parse_profile_json(profile_text);
        ASSERT_TRUE(profile.has_value()) << "round " << round << ": " << profile_text;
        EXPECT_EQ(profile->n_cpus, 4u);
        EXPECT_FALSE(profile->weeks.empty());
        EXPECT_FALSE(fs::exists(workdir_ + "/profile.json.bad"));
        if (round > 0) {
            EXPECT_NE(result.out.find("Importing already saved state from " + state_path() + "\n"), std::string::npos)
                << result.out;
        }
    }
}

TEST_F(MonitorRun, TerminationSignalsEndItAtOnce) {
    // A tick every 60 ms on a clock 1000 times as fast; both runs at once.
    const int signals[] = {SIGTERM, SIGINT};
    std::vector<std::unique_ptr<Daemon>> runs;
    for (const int signal : signals) {
        use_workdir("spool-" + std::to_string(signal));
        configure(60);
        runs.push_back(std::make_unique<Daemon>(monitor(faketime_env("+0 x1000"))));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(signals[i]);
        Daemon& run = *runs[i];
        ASSERT_TRUE(run.wait_for_output("Non-random sleep\n")) << run.out() << run.err();
        run.kill(signals[i]);
        EXPECT_TRUE(run.wait_until([&] { return run.ended(); })) << run.out();
        const auto result = run.stop();
        EXPECT_EQ(result.signal, signals[i]);
        EXPECT_EQ(result.exit_status, -1);
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(MonitorRun, AConsoleWhoseReaderHasGoneCostsOnlyItsLines) {
    // A tick every 60 ms on a clock 1000 times as fast. The journal line first,
    // then every tick's trace lines go to a pipe that nobody reads.
    configure(60);
    RunOptions options = monitor(faketime_env("+0 x1000"));
    options.stdout_reader_gone = true;
    Daemon run(options);
    // Ticks 0, 3 and 6 save: monitoring and saving go on.
    const bool saved = run.wait_until([&] {
        const auto state = cpuslack::parse_state_json(read_file(state_path()));
        return state && state->n_ticks >= 6;
    });
    EXPECT_TRUE(saved) << read_file(state_path());
    const auto result = run.stop(SIGTERM);
    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_EQ(result.err, "");
}

} // namespace

namespace {

// The process that a wrapper (strace) started.
pid_t only_child_of(pid_t parent) {
    const std::string children = read_file("/proc/" + std::to_string(parent) + "/task/" +
                                           std::to_string(parent) + "/children");
    return static_cast<pid_t>(std::atoi(children.c_str()));
}

// What each open descriptor of `pid` refers to, by number.
std::map<int, std::string> open_descriptors(pid_t pid) {
    std::map<int, std::string> targets;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        targets[std::stoi(entry.path().filename().string())] = fs::read_symlink(entry.path()).string();
    }
    return targets;
}

TEST_F(MonitorRun, KeepsOnlyItsStandardStreamsAndProcStatOpen) {
    // 300 s: ticks alternate between a save and a rebuild of the CPU list, the
    // two that open files; none may leave one behind.
    configure(300);
    SleepStepper run = stepped();
    ASSERT_TRUE(run.run_to_sleep(end_of_tick(5))) << run.daemon().out() << run.daemon().err();
    const pid_t daemon = only_child_of(run.daemon().pid());
    ASSERT_GT(daemon, 0);

    const auto descriptors = open_descriptors(daemon);
    std::vector<int> numbers;
    for (const auto& [number, target] : descriptors) numbers.push_back(number);
    EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(descriptors.count(3) ? descriptors.at(3) : "", "/proc/stat");
    run.daemon().stop();
}

} // namespace
