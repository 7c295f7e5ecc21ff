#pragma once

// Runs the built cpuslack executable as a user would and captures what it does.

#include <string>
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
    // "NAME=value" entries added to a minimal environment (PATH, TZ=UTC).
    std::vector<std::string> env{};
    // Defaults to the executable's path; not used with a wrapper.
    std::string argv0{};
    // Defaults to the test's working directory.
    std::string cwd{};
    // A command that runs the executable, such as strace or faketime with their
    // arguments; the executable's path and arguments follow it.
    std::vector<std::string> wrapper{};
};

RunResult run_cpuslack(const RunOptions& options);
RunResult run_cpuslack(std::vector<std::string> args, std::vector<std::string> env = {});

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

// A directory under /tmp removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }
    // Writes a file below the directory and returns its path.
    std::string write(const std::string& name, const std::string& content) const;

private:
    std::string path_;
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
