#include "e2e/harness.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <stdexcept>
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

// Reads both pipes to their end without letting either fill up.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    std::array<pollfd, 2> fds{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&out, &err};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll failed");
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

} // namespace

RunResult run_cpuslack(const RunOptions& options) {
    // A wrapper is given the executable's path; without one, argv[0] may name it otherwise.
    std::vector<std::string> argv = options.wrapper;
    argv.push_back(options.argv0.empty() || !options.wrapper.empty() ? std::string(CPUSLACK_BINARY) : options.argv0);
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    const std::string program = options.wrapper.empty() ? CPUSLACK_BINARY : options.wrapper.front();
    std::vector<std::string> envp{"PATH=/usr/bin:/bin", "TZ=UTC"};
    envp.insert(envp.end(), options.env.begin(), options.env.end());

    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    check(posix_spawn_file_actions_init(&actions), "file actions");
    check(posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0), "stdin");
    check(posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1), "stdout");
    check(posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2), "stderr");
    if (!options.cwd.empty()) {
        check(posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str()), "chdir");
    }
    auto argv_ptrs = pointers(argv);
    auto env_ptrs = pointers(envp);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv_ptrs.data(), env_ptrs.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out_pipe[1]);
    close(err_pipe[1]);
    check(rc, "posix_spawn");

    RunResult result;
    drain(out_pipe[0], err_pipe[0], result.out, result.err);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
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

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cpuslack-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
    const auto file = std::filesystem::path(path_) / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file.string();
}

} // namespace cpuslack::test
