#include "e2e/harness.hpp"

#include "support/files.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <glob.h>
#include <fstream>
#include <poll.h>
#include <sched.h>
#include <semaphore.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cpuslack::test {

namespace {

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) {
        result.push_back(s.data());
    }
    result.push_back(nullptr);
    return result;
}

void check(int rc, const char* what) {
    if (rc != 0) {
        throw std::runtime_error(std::string(what) + ": " + std::strerror(rc));
    }
}

} // namespace

Daemon::Daemon(const RunOptions& options) {
    preloads_faketime_ = std::any_of(options.env.begin(), options.env.end(), [](const std::string& entry) {
        return entry.starts_with("LD_PRELOAD=") && entry.find("libfaketime") != std::string::npos;
    });
    // A wrapper is given the executable's path; without one, argv[0] may name it otherwise.
    const std::string binary = options.binary.empty() ? std::string(CPUSLACK_BINARY) : options.binary;
    std::vector<std::string> argv = options.wrapper;
    argv.push_back(options.argv0.empty() || !options.wrapper.empty() ? binary : options.argv0);
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    const std::string program = options.wrapper.empty() ? binary : options.wrapper.front();
    std::vector<std::string> envp{"PATH=/usr/bin:/bin", "TZ=UTC"};
    envp.insert(envp.end(), options.env.begin(), options.env.end());

    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    // Gone before the executable starts, so that its first write already finds no reader.
    if (options.stdout_reader_gone) {
        close(out_pipe[0]);
        out_pipe[0] = -1;
    }
    posix_spawn_file_actions_t actions;
    check(posix_spawn_file_actions_init(&actions), "file actions");
    check(posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0), "stdin");
    check(posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1), "stdout");
    check(posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2), "stderr");
    // Nothing else that the test runner holds open, as under a service manager.
    check(posix_spawn_file_actions_addclosefrom_np(&actions, 3), "other descriptors");
    if (!options.cwd.empty()) {
        check(posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str()), "chdir");
    }
    posix_spawnattr_t attributes;
    check(posix_spawnattr_init(&attributes), "spawn attributes");
    // Default signal handling, whatever the test runner ignores or blocks (a
    // shell's background job ignores SIGINT, for one), as under a service manager.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    check(posix_spawnattr_setsigdefault(&attributes, &all), "signal defaults");
    check(posix_spawnattr_setsigmask(&attributes, &none), "signal mask");
    check(posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK),
          "spawn flags");
    check(posix_spawnattr_setpgroup(&attributes, 0), "process group");
    auto argv_ptrs = pointers(argv);
    auto env_ptrs = pointers(envp);
    const int rc = posix_spawnp(&pid_, program.c_str(), &actions, &attributes, argv_ptrs.data(), env_ptrs.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (rc != 0) {
        if (out_pipe[0] >= 0) close(out_pipe[0]);
        close(err_pipe[0]);
        check(rc, "posix_spawn");
    }
    fds_ = {out_pipe[0], err_pipe[0]};
    reader_ = std::thread([this] { read_output(); });
}

Daemon::~Daemon() {
    if (!reaped_) {
        kill(SIGKILL);
        reap();
    }
}

// Reads both pipes to their end without letting either fill up.
void Daemon::read_output() {
    std::array<pollfd, 2> fds{{{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&out_, &err_};
    auto open = std::count_if(fds.begin(), fds.end(), [](const pollfd& entry) { return entry.fd >= 0; });
    char buffer[4096];
    while (open > 0) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            {
                const std::lock_guard lock(mutex_);
                reading_ = true;
            }
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            const std::lock_guard lock(mutex_);
            reading_ = false;
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                fds_[i] = -1;
                --open;
            }
        }
        changed_.notify_all();
    }
    {
        const std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd >= 0) close(fds[i].fd);
            fds_[i] = -1;
        }
        closed_ = true;
    }
    changed_.notify_all();
}

void Daemon::catch_up() {
    std::unique_lock lock(mutex_);
    const auto pending = [&] {
        if (reading_) return true;
        for (const int fd : fds_) {
            int unread = 0;
            if (fd >= 0 && ioctl(fd, FIONREAD, &unread) == 0 && unread > 0) return true;
        }
        return false;
    };
    while (pending()) {
        changed_.wait_for(lock, std::chrono::milliseconds(1));
    }
}

std::string Daemon::out() const {
    const std::lock_guard lock(mutex_);
    return out_;
}

std::string Daemon::err() const {
    const std::lock_guard lock(mutex_);
    return err_;
}

bool Daemon::ended() const {
    const std::lock_guard lock(mutex_);
    return closed_;
}

bool Daemon::wait_for_output(std::string_view text, std::chrono::milliseconds timeout) {
    return wait_until([&] { return out().find(text) != std::string::npos; }, timeout);
}

bool Daemon::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        std::unique_lock lock(mutex_);
        if (closed_ || std::chrono::steady_clock::now() >= deadline) {
            lock.unlock();
            return condition();
        }
        // Woken by output; conditions on files are looked at again every few milliseconds.
        changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
}

void Daemon::kill(int signal) {
    if (!reaped_) ::kill(-pid_, signal);
}

RunResult Daemon::stop(int signal) {
    if (!ended()) kill(signal);
    return reap();
}

RunResult Daemon::wait() { return reap(); }

RunResult Daemon::reap() {
    RunResult result;
    if (reaped_) return result;
    if (preloads_faketime_) {
        // The library names its semaphore and shared memory after the process
        // it was loaded into first, here the one spawned; removed while that
        // process is a zombie, so that its number cannot have been reused.
        siginfo_t ended{};
        while (waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        const std::string id = std::to_string(pid_);
        shm_unlink(("/faketime_shm_" + id).c_str());
        sem_unlink(("/faketime_sem_" + id).c_str());
    }
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Whatever the wrapper left behind must let go of the pipes too. The group
    // outlives its leader while it has members, so its number is not reused yet.
    ::kill(-pid_, SIGKILL);
    reaped_ = true;
    if (reader_.joinable()) reader_.join();
    if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    const std::lock_guard lock(mutex_);
    result.out = out_;
    result.err = err_;
    return result;
}

RunResult run_cpuslack(const RunOptions& options) { return Daemon(options).wait(); }

namespace {

std::vector<std::string> preloading_faketime(std::string setting) {
    glob_t found{};
    const bool any = glob("/usr/lib/*/faketime/libfaketime.so.1", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
    const std::string library = any ? found.gl_pathv[0] : "libfaketime.so.1";
    globfree(&found);
    // The library comes ahead of a sanitized build's runtime.
    return {"LD_PRELOAD=" + library, std::move(setting), "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
}

} // namespace

std::vector<std::string> faketime_env(const std::string& setting) {
    return preloading_faketime("FAKETIME=" + setting);
}

void TestClock::write() const {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(now_));
    std::tm fields{};
    gmtime_r(&seconds, &fields);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
    write_file(file_, text);
}

std::vector<std::string> faketime_file_env(const std::string& file) {
    auto env = preloading_faketime("FAKETIME_TIMESTAMP_FILE=" + file);
    env.push_back("FAKETIME_NO_CACHE=1");
    return env;
}

std::vector<std::string> strace_sleeps_wrapper(const std::string& trace_file, const std::string& inject,
                                               const std::string& other_injection) {
    // strace tampers only with calls it traces, and a second trace set would replace the first.
    std::string traced = "trace=nanosleep,clock_nanosleep";
    if (!other_injection.empty()) traced += "," + other_injection.substr(0, other_injection.find(':'));
    std::vector<std::string> wrapper{"strace", "-f", "-qq", "-o", trace_file, "-e", traced,
                                     "-e", "inject=nanosleep,clock_nanosleep:" + inject};
    if (!other_injection.empty()) {
        wrapper.insert(wrapper.end(), {"-e", "inject=" + other_injection});
    }
    return wrapper;
}

std::vector<std::chrono::nanoseconds> traced_sleeps(const std::string& trace_file) {
    // Lines such as: 4711  clock_nanosleep(CLOCK_REALTIME, 0, {tv_sec=60, tv_nsec=0}, NULL) = 0 (INJECTED)
    std::ifstream in(trace_file);
    std::vector<std::chrono::nanoseconds> sleeps;
    std::string line;
    while (std::getline(in, line)) {
        const auto call = line.find("nanosleep(");
        const auto seconds = line.find("{tv_sec=", call);
        const auto nanoseconds = line.find(", tv_nsec=", seconds);
        if (call == std::string::npos || seconds == std::string::npos || nanoseconds == std::string::npos) continue;
        sleeps.push_back(std::chrono::seconds(std::stoll(line.substr(seconds + 8))) +
                         std::chrono::nanoseconds(std::stoll(line.substr(nanoseconds + 10))));
    }
    return sleeps;
}

namespace {

RunOptions halting_at_sleeps(RunOptions options, const std::string& trace_file, const std::string& other_injection) {
    options.wrapper = strace_sleeps_wrapper(trace_file, "retval=0:signal=SIGSTOP", other_injection);
    // Sanitizer options given already (with libfaketime) keep the leak checker off too.
    if (std::none_of(options.env.begin(), options.env.end(),
                     [](const std::string& entry) { return entry.starts_with("ASAN_OPTIONS="); })) {
        options.env.push_back(under_ptrace_env);
    }
    return options;
}

} // namespace

SleepStepper::SleepStepper(RunOptions options, std::string trace_file, const std::string& other_injection)
    : trace_file_(std::move(trace_file)),
      daemon_(halting_at_sleeps(std::move(options), trace_file_, other_injection)) {}

int SleepStepper::halts() const {
    const std::string trace = read_file(trace_file_);
    int count = 0;
    for (auto at = trace.find("--- stopped by SIGSTOP ---"); at != std::string::npos;
         at = trace.find("--- stopped by SIGSTOP ---", at + 1)) {
        ++count;
    }
    return count;
}

bool SleepStepper::run_to_sleep(int n) {
    while (reached_ < n) {
        if (reached_ > 0) daemon_.kill(SIGCONT);
        const int next = reached_ + 1;
        if (!daemon_.wait_until([&] { return halts() >= next; })) return false;
        reached_ = next;
    }
    // It wrote all it logs before this sleep before halting.
    daemon_.catch_up();
    return true;
}

RunResult SleepStepper::run_to_end() {
    while (!daemon_.ended()) {
        const int next = reached_ + 1;
        if (reached_ > 0) daemon_.kill(SIGCONT);
        if (!daemon_.wait_until([&] { return halts() >= next; })) break;
        reached_ = next;
    }
    return daemon_.stop();
}

RunResult run_cpuslack(std::vector<std::string> args, std::vector<std::string> env) {
    return run_cpuslack(RunOptions{.args = std::move(args), .env = std::move(env)});
}

bool enter_private_mounts(std::string& why) {
    if (unshare(CLONE_NEWNS) != 0) {
        why = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
        return false;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
        why = std::string("mount: ") + std::strerror(errno);
        return false;
    }
    return true;
}

BoundFile::BoundFile(const std::string& source, std::string target) : target_(std::move(target)) {
    if (mount(source.c_str(), target_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        throw std::runtime_error("bind mount over " + target_ + ": " + std::strerror(errno));
    }
}

BoundFile::~BoundFile() { umount2(target_.c_str(), MNT_DETACH); }

} // namespace cpuslack::test
