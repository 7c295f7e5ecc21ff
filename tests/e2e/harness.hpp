#pragma once

// Runs the built cpuslack executable as a user would and captures what it does.

#include "support/temp_dir.hpp"

#include <array>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace cpuslack::test {

struct RunResult {
    int exit_status = -1; // -1 when ended by a signal
    int signal = 0;
    std::string out;
    std::string err;
};

struct RunOptions {
    std::vector<std::string> args{};
    // Defaults to cpuslack; report_binary for cpuslack-report.
    std::string binary{};
    // "NAME=value" entries added to a minimal environment (PATH, TZ=UTC).
    std::vector<std::string> env{};
    // Defaults to the executable's path; not used with a wrapper.
    std::string argv0{};
    // Defaults to the test's working directory.
    std::string cwd{};
    // A command that runs the executable, such as strace or faketime with their
    // arguments; the executable's path and arguments follow it.
    std::vector<std::string> wrapper{};
    // Standard output a pipe whose reader has gone before the run starts.
    bool stdout_reader_gone = false;
};

inline const std::string report_binary = CPUSLACK_REPORT_BINARY;

RunResult run_cpuslack(const RunOptions& options);
RunResult run_cpuslack(std::vector<std::string> args, std::vector<std::string> env = {});

// How long a test waits for something the executable should do soon.
inline constexpr std::chrono::milliseconds generous_wait{60'000};

// The executable running in the background, in a process group of its own so
// that a wrapper and what it starts get the same signals. Its output is
// collected as it comes; the group is killed when the object goes, so a failed
// test leaves nothing running.
class Daemon {
public:
    explicit Daemon(const RunOptions& options);
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }
    // What it has written so far.
    [[nodiscard]] std::string out() const;
    [[nodiscard]] std::string err() const;
    // Whether it (and all that holds its output open) has ended.
    [[nodiscard]] bool ended() const;
    // Waits until all it has written so far is in out() and err(): for a
    // process that is known to be halted, they are then complete.
    void catch_up();

    // True once standard output contains `text`; false when the time is up or it ended without.
    bool wait_for_output(std::string_view text, std::chrono::milliseconds timeout = generous_wait);
    // True once `condition` holds; false when the time is up or it ended without.
    bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = generous_wait);

    // Sends `signal` to the process group.
    void kill(int signal);
    // Sends `signal` unless it already ended, waits for the end and returns what it did.
    RunResult stop(int signal = SIGKILL);
    // Waits for it to end by itself.
    RunResult wait();

private:
    void read_output();
    RunResult reap();

    pid_t pid_ = -1;
    // libfaketime leaves named shared memory behind when its process is killed.
    bool preloads_faketime_ = false;
    bool reaped_ = false;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_;
    std::string err_;
    // The read ends while open; -1 once closed.
    std::array<int, 2> fds_{-1, -1};
    // Between taking bytes from a pipe and adding them to out_ or err_.
    bool reading_ = false;
    bool closed_ = false;
    std::thread reader_;
};

// Environment for a run under ptrace (strace): the leak checker of a sanitized
// build cannot run there.
inline const std::string under_ptrace_env = "ASAN_OPTIONS=detect_leaks=0";
// Environment that preloads libfaketime with a time setting such as
// "@2026-12-14 07:59:50 x50" (start at that time, run 50 times as fast; sleeps
// take a fiftieth). Preloaded directly rather than through the faketime
// command, which would be a process of its own between the test and the
// executable. A Daemon removes the shared memory that the library leaves behind.
std::vector<std::string> faketime_env(const std::string& setting);
// Environment that preloads libfaketime reading its time setting, such
// as a fixed "2026-12-14 07:59:40", from `file` at every call.
std::vector<std::string> faketime_file_env(const std::string& file);

// A clock of the test's own for a run that halts at each sleep: libfaketime
// reads the time from a file at every call, and the test moves it on by what
// each sleep asked for, whatever the load on the machine.
class TestClock {
public:
    TestClock(std::string file, std::chrono::sys_seconds start) : file_(std::move(file)), now_(start) { write(); }

    [[nodiscard]] std::vector<std::string> env() const { return faketime_file_env(file_); }
    [[nodiscard]] std::chrono::sys_time<std::chrono::nanoseconds> now() const { return now_; }
    void advance(std::chrono::nanoseconds by) {
        now_ += by;
        write();
    }

private:
    void write() const;

    std::string file_;
    std::chrono::sys_time<std::chrono::nanoseconds> now_;
};

// A wrapper: strace following children, writing the sleeps asked for to
// `trace_file` and tampering with them as `inject` says (such as "retval=0",
// which makes every sleep return at once). `other_injection` tampers with one
// more system call, such as "fdatasync:error=EIO".
std::vector<std::string> strace_sleeps_wrapper(const std::string& trace_file, const std::string& inject,
                                               const std::string& other_injection = "");

// The durations that the sleeps in such a trace asked for, in order.
std::vector<std::chrono::nanoseconds> traced_sleeps(const std::string& trace_file);

// The executable under strace, halted at each of its sleeps, each of which
// returns at once when it goes on: a test can look and act between any two of
// its sleeps without racing it. Sleep 1 is the first one it asks for.
class SleepStepper {
public:
    // `options.wrapper` is replaced; `other_injection` as for strace_sleeps_wrapper.
    SleepStepper(RunOptions options, std::string trace_file, const std::string& other_injection = "");

    // Lets it run on until it halts at its `n`-th sleep. False when it ended or
    // took too long; true at once when it is there already.
    bool run_to_sleep(int n);
    // Lets it run on, sleep by sleep, until it ends by itself, and returns what it did.
    RunResult run_to_end();
    // The sleep it is halted at (0 before the first).
    [[nodiscard]] int at_sleep() const { return reached_; }
    [[nodiscard]] std::vector<std::chrono::nanoseconds> sleeps() const { return traced_sleeps(trace_file_); }
    [[nodiscard]] Daemon& daemon() { return daemon_; }

private:
    [[nodiscard]] int halts() const;

    std::string trace_file_;
    Daemon daemon_;
    int reached_ = 0;
};

// Moves this test process into a private mount namespace with an empty tmpfs on
// /run, so that no journal is reachable unless a test binds one. Returns false
// with the reason where the system does not permit it.
bool enter_private_mounts(std::string& why);

// Mounts the file `source` over `target` (such as /proc/stat) inside the
// private mount namespace while it lives; writes to `source` show through at once.
class BoundFile {
public:
    BoundFile(const std::string& source, std::string target);
    ~BoundFile();
    BoundFile(const BoundFile&) = delete;
    BoundFile& operator=(const BoundFile&) = delete;

private:
    std::string target_;
};


} // namespace cpuslack::test

// Skips the current test when the private mount namespace cannot be had.
#define CPUSLACK_REQUIRE_PRIVATE_MOUNTS()                                        \
    do {                                                                         \
        std::string why_not_;                                                    \
        if (!::cpuslack::test::enter_private_mounts(why_not_)) {                 \
            GTEST_SKIP() << "needs a private mount namespace: " << why_not_;     \
        }                                                                        \
    } while (false)
