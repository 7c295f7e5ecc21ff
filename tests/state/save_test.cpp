/*
 * Drives StateSaver against a real directory and checks the state file, the log lines and the
 * leftover temporary files after saves that are skipped, succeed or fail. A due save creates a
 * randomly named temporary file in the work directory, writes the JSON document and renames it
 * onto the state file. Failing to create the temporary file is an error for the caller, while a
 * failed write or rename is logged as a warning and reported as success. The fixture supplies the
 * directory, the random source and the log capture. Two tests fork, one to drop privileges and one
 * to kill a writer in the middle of its work.
 */
#include "state/save.hpp"

#include "common/atomic_file.hpp"
#include "state/state_file.hpp"
#include "state/state_json.hpp"
#include "support/files.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/umask_guard.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cpuslack {
namespace {

namespace fs = std::filesystem;

using test::mode_of;
using test::read_file;
using test::write_file;

constexpr std::string_view alphanumerics = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Uses the production writer, so a comparison with it shows that the file holds this state but
// does not pin the format. The tests with literal JSON do that.
std::string written(const LowUsageCounts& state) {
    fmt::memory_buffer out;
    append_state_json(out, state);
    return fmt::to_string(out);
}

// Draws one suffix from `random`. Called repeatedly on a generator with a saver's seed, it yields
// the names that saver will try, in the same order.
std::string temp_name(Random& random) {
    const auto suffix = random_name_suffix(random);
    return ".tmp" + std::string(suffix.begin(), suffix.end());
}

// Whether `text` is `prefix`, six characters from A-Z a-z 0-9, then `suffix`.
bool has_random_part(const std::string& text, const std::string& prefix, const std::string& suffix) {
    // The exact length comes first: it keeps prefix and suffix from overlapping and makes the six
    // characters taken below exist.
    if (text.size() != prefix.size() + 6 + suffix.size()) return false;
    if (!text.starts_with(prefix) || !text.ends_with(suffix)) return false;
    const std::string_view random_part = std::string_view(text).substr(prefix.size(), 6);
    return random_part.find_first_not_of(alphanumerics) == std::string_view::npos;
}

// Changes the directory of the whole process, so it has to be undone even when an ASSERT returns
// early from a test; the destructor sees to that.
class CwdGuard {
public:
    // The old directory is read in the initializer, before the body changes it.
    explicit CwdGuard(const std::string& path) : previous_(fs::current_path()) { fs::current_path(path); }
    ~CwdGuard() { fs::current_path(previous_); }
    CwdGuard(const CwdGuard&) = delete;
    CwdGuard& operator=(const CwdGuard&) = delete;

private:
    fs::path previous_;
};

// Gives a test its own root with an empty work directory "spool" in it. Savers from saver() draw
// their temporary names from random_, and their log lines collect in log_ until a test clears it.
class StateSaverTest : public ::testing::Test {
protected:
    void SetUp() override { make_directories(fs::temp_directory_path()); }

    // Sets the directory and the paths derived from it together. A second call replaces the
    // TempDir, so it belongs before the first saver is made: saver() passes on the workdir_ of
    // that moment.
    void make_directories(const fs::path& base) {
        dir_ = std::make_unique<test::TempDir>(base);
        root_ = dir_->path();
        workdir_ = root_ + "/spool";
        state_path_ = state_file_path(workdir_);
        fs::create_directory(workdir_);
    }
    // Tests that create or save files by the thousand need not wait for a disk:
    // they move to a memory file system where there is one.
    void move_to_memory() {
        // With an error code, a missing /dev/shm makes is_directory return false instead of
        // throwing, and the test stays where it was.
        std::error_code error;
        if (fs::is_directory("/dev/shm", error)) make_directories("/dev/shm");
    }

    // With the default interval of 2, a state with an even n_ticks, 0 included, is written and one
    // with an odd n_ticks is not.
    StateSaver saver(std::uint64_t heavy_interval = 2) {
        return StateSaver(workdir_, heavy_interval, random_);
    }

    // The ".tmp" names in the work directory, sorted.
    std::set<std::string> temp_files() const {
        std::set<std::string> names;
        // Iterating over a missing directory would throw; it counts as holding no temporary files.
        if (!fs::is_directory(workdir_)) return names;
        for (const auto& entry : fs::directory_iterator(workdir_)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".tmp")) names.insert(name);
        }
        return names;
    }

    // The lines of a save that went through, in the order they are logged: the file first, then
    // the reason with the remainder worked out, such as 6%3=0.
    std::vector<std::string> persisted_lines(std::uint64_t n, std::uint64_t k) const {
        return {"DEBUG In save_state(): Persisted file to " + state_path_,
                fmt::format("DEBUG save_state() persisting, because usage_state.n_ticks={}%{}={} which is 0", n, k,
                            n % k)};
    }

    // Held by pointer so that make_directories() can put another directory in its place.
    std::unique_ptr<test::TempDir> dir_;
    std::string root_;
    std::string workdir_;
    std::string state_path_;
    Random random_{1};
    test::LogCapture log_;
};

// Covers both intervals with ticks 0 to 7, with and without a changed CPU count. With interval 3
// and no change, ticks 0, 3 and 6 are written and the others leave the file alone.
TEST_F(StateSaverTest, SavesWhenTheTickIsAMultipleOfTheIntervalOrTheCpuCountChanged) {
    for (const std::uint64_t k : {2u, 3u}) {
        StateSaver s = saver(k);
        for (std::uint64_t n = 0; n < 8; ++n) {
            for (const bool changed : {false, true}) {
                SCOPED_TRACE(fmt::format("n_ticks {}, interval {}, cpu count changed {}", n, k, changed));
                // Put back for each combination, so that a skipped save shows as "previous" and
                // not as the document of an earlier tick.
                write_file(state_path_, "previous");
                log_.clear();
                // The tick is part of the document, so a file left from another tick would not
                // compare equal.
                const LowUsageCounts state{n, {n, 1}, 1, 60};
                ASSERT_TRUE(s.save_state(state, changed));
                // 0 is a multiple of any interval, so the very first tick is due.
                const bool due = changed || n % k == 0;
                EXPECT_EQ(read_file(state_path_), due ? written(state) : "previous");
                EXPECT_EQ(log_.lines(),
                          due ? persisted_lines(n, k)
                              : std::vector<std::string>{fmt::format(
                                    "TRACE In save_state(), returning without persisting, because "
                                    "usage_state.n_ticks={}%{}={} which is not 0",
                                    n, k, n % k)});
                // A temporary file must be gone after a save and must not appear at all when the
                // save is skipped.
                EXPECT_EQ(temp_files(), std::set<std::string>{});
            }
        }
    }
}

// Tick 7 with interval 3 leaves 1, so the changed count alone decides whether the same state is
// written.
TEST_F(StateSaverTest, ChangedCpuCountSavesOffTheInterval) {
    StateSaver s = saver(3);
    const LowUsageCounts state{7, {7, 7, 2}, 5, 60};
    write_file(state_path_, "previous");

    ASSERT_TRUE(s.save_state(state, false));
    EXPECT_EQ(read_file(state_path_), "previous");
    EXPECT_EQ(temp_files(), std::set<std::string>{});
    EXPECT_EQ(log_.lines(), (std::vector<std::string>{"TRACE In save_state(), returning without persisting, because "
                                                      "usage_state.n_ticks=7%3=1 which is not 0"}));

    // Not due, so the directory is never looked at.
    fs::remove_all(workdir_);
    EXPECT_TRUE(s.save_state(state, false));
    // The save below is due and needs the directory. The old state file went with it, so what is
    // read next can come from that save alone.
    fs::create_directory(workdir_);

    // Drops the lines of the two skipped saves, leaving those of the save below.
    log_.clear();
    ASSERT_TRUE(s.save_state(state, true));
    EXPECT_EQ(read_file(state_path_),
              R"({"n_ticks":7,"lowusage_counts":[7,7,2],"total_lowusage_count":5,"last_measure_interval_s":60})");
    EXPECT_EQ(log_.lines(), (std::vector<std::string>{
                                "DEBUG In save_state(): Persisted file to " + state_path_,
                                "DEBUG save_state() persisting, because usage_state.n_ticks=7%3=1 which is 0",
                            }));
}

// The mode follows from 0644 and the umask, never from the file being replaced, since the rename
// puts a new file in its place.
TEST_F(StateSaverTest, WritesTheCompactDocumentWithTheModeOfANewFile) {
    struct Case {
        mode_t umask;
        unsigned existing_mode; // 0: no state file yet
        unsigned expected_mode;
    };
    // 0644 without the umask bits: 002 leaves 0644, 077 leaves 0600 and 022 leaves 0644. The old
    // modes 0664 and 0600 differ from the expected ones, so a mode carried over would show.
    const Case cases[] = {{002, 0664, 0644}, {077, 0, 0600}, {022, 0600, 0644}};
    // Both ticks, 10080 and 4, are even and so due with the fixture's interval of 2.
    const LowUsageCounts longer{10080, {10080, 9950, 4211, 35, 0, 0, 0, 0}, 9871, 60};
    const LowUsageCounts shorter{4, {3, 0}, 2, 60};
    StateSaver s = saver();
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("umask {:03o}", c.umask));
        fs::remove(state_path_);
        if (c.existing_mode != 0) {
            write_file(state_path_, "");
            // Set explicitly because the mode of a newly written file would depend on the umask
            // the tests run under.
            fs::permissions(state_path_, static_cast<fs::perms>(c.existing_mode));
        }
        {
            // In force for the two saves only, so that the files the test itself makes are not
            // affected.
            test::UmaskGuard mask(c.umask);
            ASSERT_TRUE(s.save_state(longer, false));
            // A shorter document after a longer one: nothing of the first may remain.
            ASSERT_TRUE(s.save_state(shorter, false));
        }
        EXPECT_EQ(read_file(state_path_),
                  R"({"n_ticks":4,"lowusage_counts":[3,0],"total_lowusage_count":2,"last_measure_interval_s":60})");
        EXPECT_EQ(mode_of(state_path_), c.expected_mode);
        EXPECT_EQ(temp_files(), std::set<std::string>{});
    }
}

// A relative work directory is resolved at each save, with or without a trailing slash.
TEST_F(StateSaverTest, RelativeWorkdirFollowsTheCurrentDirectory) {
    for (const std::string workdir : {"spool", "spool/"}) {
        SCOPED_TRACE(workdir);
        // Otherwise the second pass could succeed on the file written by the first.
        fs::remove(state_path_);
        // Made before the change of directory: the one at the time of the save counts.
        StateSaver s(workdir, 2, random_);
        // Ends with the loop body, so the saver of the next pass is again constructed outside
        // root_.
        CwdGuard cwd(root_);
        const LowUsageCounts state{2, {1}, 1, 60};
        ASSERT_TRUE(s.save_state(state, false));
        EXPECT_EQ(read_file(state_path_), written(state));
        EXPECT_EQ(temp_files(), std::set<std::string>{});
    }
}

TEST_F(StateSaverTest, MissingWorkdirIsFatalAndNamesTheTemporaryFile) {
    fs::remove_all(workdir_);
    // The current directory is reported with symbolic links resolved, so the path expected for a
    // relative work directory has to be resolved too. Absolute ones appear as they were given.
    const std::string real_root = fs::canonical(root_).string();
    struct Case {
        std::string workdir;
        std::string expected_dir;
    };
    const Case cases[] = {
        {workdir_, workdir_},
        {workdir_ + "/", workdir_},
        // Relative: the message shows where it was looked for.
        {"spool", real_root + "/spool"},
        {"spool/", real_root + "/spool"},
    };
    CwdGuard cwd(root_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.workdir);
        StateSaver s(c.workdir, 2, random_);
        // Monitor mode's start-up check fails as the save does.
        for (const auto& failed : {s.save_state({0, {}, 0, 60}, false), check_temp_file_creation(c.workdir, random_)}) {
            ASSERT_FALSE(failed);
            const auto& chain = failed.error().chain();
            // The context and its cause, nothing more. The cause ends in a path with a single
            // slash before ".tmp", also where the work directory was given with one.
            ASSERT_EQ(chain.size(), 2u);
            EXPECT_EQ(chain[0], "Could not create temporary file");
            EXPECT_TRUE(has_random_part(chain[1],
                                        "No such file or directory (os error 2) at path \"" + c.expected_dir + "/.tmp",
                                        "\""))
                << chain[1];
        }
    }
}

// Saves in a child process that, when this one is root, has dropped to an
// unprivileged user first, so that directory permissions apply. Returns the
// error chain, empty when the save succeeded.
std::vector<std::string> save_without_privileges(StateSaver& saver, const LowUsageCounts& state) {
    // Carries the child's error messages back, as its memory is not shared with the parent.
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Groups go first and the user last: once the user is dropped, the process may no longer
        // change its groups. Like the other exits here, _exit skips destructors and exit handlers,
        // so the child does not remove the fixture's directory.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        const auto saved = saver.save_state(state, false);
        // Status 0 means saved and 1 means failed with the messages sent. 3 and 4 mean the child
        // could not do its part, which the parent reports as a test failure.
        if (saved) _exit(0);
        for (const auto& message : saved.error().chain()) {
            const std::string line = message + "\n";
            if (write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(4);
        }
        _exit(1);
    }
    // While the parent holds a write end, its read would never see the end of the pipe.
    close(fds[1]);
    std::string output;
    char buffer[512];
    // Reads to the end before waiting: a child blocked on a full pipe would not exit.
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(got));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << "child status " << status;
    std::vector<std::string> chain;
    // Splits at the newline the child puts after each message: "a\nb\n" gives "a" from 0 and "b"
    // from 2. Text without a final newline is dropped.
    for (std::size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        chain.push_back(output.substr(start, end - start));
    }
    return chain;
}

TEST_F(StateSaverTest, ReadOnlyWorkdirIsFatal) {
    // The unprivileged child must be able to reach the work directory.
    fs::permissions(root_, static_cast<fs::perms>(0755));
    // Lets the directory be searched and listed, which temp_files() needs, but no file be created
    // in it.
    fs::permissions(workdir_, static_cast<fs::perms>(0555));
    StateSaver s = saver();
    const auto chain = save_without_privileges(s, {0, {}, 0, 60});
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], "Could not create temporary file");
    EXPECT_TRUE(has_random_part(chain[1], "Permission denied (os error 13) at path \"" + workdir_ + "/.tmp", "\""))
        << chain[1];
    EXPECT_EQ(temp_files(), std::set<std::string>{});
}

TEST_F(StateSaverTest, FailedRenameWarnsAndLeavesNoTemporaryFile) {
    // A directory with something in it cannot be replaced by a file, so creating and writing the
    // temporary file work and the rename is the first step to fail.
    fs::create_directory(state_path_);
    write_file(state_path_ + "/inside", "x");
    StateSaver s = saver();
    // Success, although nothing was stored: the daemon goes on after a failed rename, and the
    // warning is the trace it leaves.
    ASSERT_TRUE(s.save_state({2, {1}, 1, 60}, false));
    EXPECT_EQ(log_.lines(), (std::vector<std::string>{"WARN Could not rename temporary file"}));
    EXPECT_EQ(read_file(state_path_ + "/inside"), "x");
    EXPECT_EQ(temp_files(), std::set<std::string>{});
}

TEST_F(StateSaverTest, FailedWriteWarnsAndKeepsTheStateFile) {
    write_file(state_path_, "previous");
    StateSaver s = saver();
    // A file size limit makes write() fail part way through the document.
    rlimit previous_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous_limit), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets write() return an error that the saver
    // can handle.
    const auto previous_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = previous_limit;
    // 16 bytes are fewer than the document needs. The soft limit alone is lowered, so it can be
    // raised again without privileges.
    limit.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const auto saved = s.save_state({2, {1, 1, 1, 1}, 1, 60}, false);
    // Restored before any assertion, since one that fails returns from the test and would leave
    // the limit in force for whatever is written next.
    setrlimit(RLIMIT_FSIZE, &previous_limit);
    signal(SIGXFSZ, previous_handler);

    ASSERT_TRUE(saved);
    EXPECT_EQ(log_.lines(), (std::vector<std::string>{"WARN Could not write to file " + state_path_}));
    // The document goes to the temporary file first, so a write cut short never touches the state
    // file.
    EXPECT_EQ(read_file(state_path_), "previous");
    EXPECT_EQ(temp_files(), std::set<std::string>{});
}

TEST_F(StateSaverTest, GivesUpOnceEveryNameItMayTryIsTaken) {
    // The limit is 65536 names in the daemon; 8 show the same.
    constexpr unsigned limit = 8;
    // Same seed as the saver's generator below, so these files occupy exactly the names it will
    // try.
    Random replica(42);
    std::string last;
    for (unsigned i = 0; i < limit; ++i) {
        last = workdir_ + "/" + temp_name(replica);
        write_file(last, "");
    }
    const std::set<std::string> taken = temp_files();

    Random seeded(42);
    StateSaver s(workdir_, 2, seeded, limit);
    const auto saved = s.save_state({0, {}, 0, 60}, false);
    ASSERT_FALSE(saved);
    // Names the directory and not a file, since no single name is to blame.
    EXPECT_EQ(saved.error().chain(), (std::vector<std::string>{
                                         "Could not create temporary file",
                                         "too many temporary files exist at path \"" + workdir_ + "\"",
                                     }));
    // Files that were already there are not the saver's to remove.
    EXPECT_EQ(temp_files(), taken);

    // With the last of those names free again, the last try succeeds.
    ASSERT_TRUE(fs::remove(last));
    // Seeded anew to run through the same names: the first seven are taken and the eighth is free.
    // A saver that stopped one try early would fail here.
    Random reseeded(42);
    StateSaver again(workdir_, 2, reseeded, limit);
    const LowUsageCounts state{0, {}, 0, 60};
    ASSERT_TRUE(again.save_state(state, false));
    EXPECT_EQ(read_file(state_path_), written(state));
    // The freed name was used for the temporary file and vanished again with the rename, so it is
    // missing from what remains.
    std::set<std::string> left = taken;
    left.erase(fs::path(last).filename().string());
    EXPECT_EQ(temp_files(), left);
}

// The documents the killed writer cycles through, of differing lengths.
LowUsageCounts kill_test_document(std::uint64_t n_ticks) {
    static constexpr std::size_t lengths[] = {0, 1, 40, 3, 17, 8};
    // The whole document follows from n_ticks, so a reader can rebuild it from that field: 4 gives
    // j = 2, which means 40 counts of 2000006 and a total of 2. A mixture of two documents would
    // not match.
    const std::uint64_t j = (n_ticks / 2) % std::size(lengths);
    return {n_ticks, std::vector<std::uint64_t>(lengths[j], j * 1000003), j, 60};
}

// Kills a saving process again and again and checks that the state file is a whole document of the
// series afterwards, whatever the moment of the kill.
TEST_F(StateSaverTest, KilledWriterLeavesACompleteStateFile) {
    move_to_memory();
    {
        // Puts a complete file in place before the first writer starts.
        StateSaver first = saver();
        ASSERT_TRUE(first.save_state(kill_test_document(0), false));
    }
    Random delays(2024);
    std::uint64_t saves = 0;
    int rounds = 0;
    // Goes on until there were at least 100 kills and 200 reported saves, so a slow machine takes
    // more rounds. The assertion below ends a run that makes no progress.
    for (; rounds < 100 || saves < 200; ++rounds) {
        ASSERT_LT(rounds, 5000) << "only " << saves << " saves";
        // The writer reports each save with one byte.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            // A seed per round gives each writer its own sequence of names, so it does not start
            // on the ones a killed writer may have left behind.
            Random random(static_cast<std::uint64_t>(rounds) + 1);
            StateSaver s(workdir_, 2, random);
            for (std::uint64_t i = 1; i < 100000; ++i) {
                // The tick is even and therefore due. 2 * i stays below 200000, so rounds do not
                // share ticks: round 1 starts at 200002.
                if (!s.save_state(kill_test_document(static_cast<std::uint64_t>(rounds) * 200000 + 2 * i), false) ||
                    write(fds[1], "s", 1) != 1) {
                    _exit(1);
                }
            }
            _exit(0);
        }
        // With the parent's write end closed, the reads below end once the writer is dead.
        close(fds[1]);
        // Killed once it has saved at least once, at a random moment after that.
        char report[256];
        ssize_t got = read(fds[0], report, 1);
        // Waits 0 to 1999 microseconds, so the kill lands at varying points of a later save.
        // Without a first byte there is nothing to wait for.
        if (got == 1) std::this_thread::sleep_for(std::chrono::microseconds(delays.next() % 2000));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // Starts by counting the byte already read, then empties the pipe. The writer has been
        // reaped by now, so this ends at the end of the pipe.
        for (; got > 0; got = read(fds[0], report, sizeof report)) saves += static_cast<std::uint64_t>(got);
        close(fds[0]);
        // A writer that ended on its own had a failing save or ran out of ticks, and the round
        // would prove nothing about a kill.
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself with status " << status;

        const std::string text = read_file(state_path_);
        ASSERT_FALSE(text.empty()) << "after round " << rounds;
        const auto parsed = parse_state_json(text);
        ASSERT_TRUE(parsed) << "after round " << rounds << ": " << parsed.error().message() << "\n" << text;
        ASSERT_EQ(parsed->n_ticks % 2, 0u) << text;
        // Parsing alone would accept a well-formed document with wrong contents; rebuilding it
        // from its tick does not.
        ASSERT_EQ(*parsed, kill_test_document(parsed->n_ticks)) << text;
    }
}

} // namespace
} // namespace cpuslack
