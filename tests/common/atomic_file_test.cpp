// Replacing a file through a temporary one: what the directory holds after
// success and after each failure, the mode choice under several umasks, and
// names that are taken. The callers' messages are tested beside the callers.

#include "common/atomic_file.hpp"

#include "support/file_size_limit.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/umask_guard.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace cpuslack {
namespace {

namespace fs = std::filesystem;

using test::entries_of;
using test::mode_of;
using test::read_file;
using test::write_file;

// The 62 characters a name suffix may hold. The tests below use it both to reject strangers and to
// count that all were seen.
constexpr std::string_view alphanumerics = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Foretells a writer's temporary name. Each call draws one suffix, so repeated calls on a
// generator with the writer's seed give the names in the order the writer tries them.
std::string temp_name(Random& random) {
    const auto suffix = random_name_suffix(random);
    return ".tmp" + std::string(suffix.begin(), suffix.end());
}

// Every path below `root` with its content ("/" for a directory, "->" for a link).
std::set<std::string> tree_of(const std::string& root) {
    std::set<std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = entry.path().string();
        // Links come first because is_directory() follows them: a link to a directory would pass
        // for a directory, and a dangling one would reach read_file.
        if (entry.is_symlink()) {
            tree.insert(path + " -> " + fs::read_symlink(entry.path()).string());
        } else if (entry.is_directory()) {
            tree.insert(path + "/");
        } else {
            tree.insert(path + ": " + read_file(path));
        }
    }
    return tree;
}

sigset_t current_signal_mask() {
    sigset_t mask;
    // Without a new set sigprocmask ignores SIG_BLOCK and changes nothing, it only reports the
    // mask in force.
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    return mask;
}

// sigset_t has no comparison of its own, so the sets are compared signal by signal. Numbering
// starts at 1, as 0 is no signal.
bool same_signal_mask(const sigset_t& a, const sigset_t& b) {
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&a, signal) != sigismember(&b, signal)) return false;
    }
    return true;
}

AtomicFileWriter writer_in(const std::string& directory, ReplacedFileMode mode, Random& random,
                           unsigned max_temp_names = default_max_temp_names) {
    return AtomicFileWriter(
        {.directory = directory, .name = "target", .temp_prefix = ".tmp", .mode = mode, .max_temp_names = max_temp_names},
        random);
}

TEST(RandomNameSuffix, DrawsEveryAlphanumericAndNothingElse) {
    Random random(7);
    std::set<char> seen;
    // A thousand suffixes of six characters make 6000 draws for 62 characters, so a uniform choice
    // misses one with negligible odds, and the fixed seed makes the outcome repeatable.
    for (int i = 0; i < 1000; ++i) {
        for (const char c : random_name_suffix(random)) {
            ASSERT_NE(alphanumerics.find(c), std::string_view::npos) << int(c);
            seen.insert(c);
        }
    }
    // Everything in `seen` is known to be alphanumeric by now, so equal sizes mean equal sets.
    EXPECT_EQ(seen.size(), alphanumerics.size());
}

TEST(AtomicFileWriter, ReplacesTheFileWholeWithTheChosenMode) {
    // With umask_0644 the expected mode is 0644 less the umask bits: 022 takes nothing away, 077
    // leaves 0600. With exact_0644 the umask must not matter.
    const struct {
        ReplacedFileMode mode;
        mode_t umask;
        unsigned expected_mode;
    } cases[] = {
        {ReplacedFileMode::umask_0644, 022, 0644},
        {ReplacedFileMode::umask_0644, 077, 0600},
        {ReplacedFileMode::exact_0644, 077, 0644},
        // Exact also means nothing more than 0644.
        {ReplacedFileMode::exact_0644, 0, 0644},
    };
    test::TempDir dir;
    Random random(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode) << ", umask 0" << std::oct << c.umask);
        // A mode set by hand is not kept: the file is a new one.
        fs::remove(dir.path() + "/target");
        const std::string target = dir.write("target", "previous");
        // Mode 0400 matches no expected mode, so a replacement that took over the old file's mode
        // would show.
        fs::permissions(target, fs::perms::owner_read);
        AtomicFileWriter writer = writer_in(dir.path(), c.mode, random);
        {
            // The umask belongs to the whole process, so the changed one covers just the two
            // replacements. The writer already exists here, so what counts is the umask during
            // replace().
            const test::UmaskGuard mask(c.umask);
            ASSERT_TRUE(writer.replace("a longer document than the next"));
            // A shorter document after a longer one: nothing of the first may remain.
            ASSERT_TRUE(writer.replace("shorter"));
        }
        EXPECT_EQ(writer.target_path(), target);
        EXPECT_EQ(read_file(target), "shorter");
        EXPECT_EQ(mode_of(target), c.expected_mode);
        EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"target"});
    }
}

// Provokes a failure at creation, writing and renaming in turn, and compares the directory tree
// and the signal mask with those from before each time.
TEST(AtomicFileWriter, EveryFailureRemovesTheTemporaryFileAndKeepsTheFile) {
    test::TempDir dir;
    dir.write("out/target", "previous");
    dir.write("plain", "");
    // A directory with something in it: no file can be renamed onto it.
    dir.write("blocked/target/inside", "x");
    const struct {
        const char* name;
        std::string directory;
        rlim_t file_size_limit; // 0: none
        ReplaceFailure expected;
    } cases[] = {
        {"missing directory", dir.path() + "/missing", 0, {ReplaceStep::create, ENOENT}},
        {"not a directory", dir.path() + "/plain", 0, {ReplaceStep::create, ENOTDIR}},
        {"write cut short", dir.path() + "/out", 16, {ReplaceStep::write, EFBIG}},
        {"a directory in the way", dir.path() + "/blocked", 0, {ReplaceStep::rename, EISDIR}},
    };
    const std::set<std::string> before = tree_of(dir.path());
    // The stop signals are let go as they were, not merely unblocked.
    sigset_t hangup;
    sigemptyset(&hangup);
    sigaddset(&hangup, SIGHUP);
    sigset_t previous_mask;
    sigprocmask(SIG_BLOCK, &hangup, &previous_mask);
    // Taken with SIGHUP already blocked. A writer that finished by unblocking the signal, instead
    // of restoring the former mask, would then differ from this one.
    const sigset_t mask = current_signal_mask();
    Random random(1);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const ReplacedFileMode mode : {ReplacedFileMode::umask_0644, ReplacedFileMode::exact_0644}) {
            AtomicFileWriter writer = writer_in(c.directory, mode, random);
            std::optional<test::FileSizeLimit> limit;
            if (c.file_size_limit != 0) limit.emplace(c.file_size_limit);
            // Against the limit of 16 these 64 bytes are cut short after 16, and the next write
            // fails with EFBIG. The temporary file exists by then, so its removal is tested too.
            const auto replaced = writer.replace(std::string(64, 'x'));
            // The limit holds for the whole process, so it is lifted before anything else writes,
            // such as a test report going to a file.
            limit.reset();
            ASSERT_FALSE(replaced);
            EXPECT_EQ(replaced.error().step, c.expected.step);
            EXPECT_EQ(replaced.error().os_error, c.expected.os_error) << std::strerror(replaced.error().os_error);
            // The name tried, for the callers' messages.
            const std::string temp_path = writer.temp_path();
            // The path is the directory, the five characters of "/.tmp" and a suffix of six, hence
            // 11 more than the directory, with the suffix starting at 5. For "/x" that is 13
            // characters in all, the suffix from index 7.
            EXPECT_TRUE(temp_path.starts_with(c.directory + "/.tmp") && temp_path.size() == c.directory.size() + 11 &&
                        temp_path.find_first_not_of(alphanumerics, c.directory.size() + 5) == std::string::npos)
                << temp_path;
            // One comparison covers both promises: a leftover temporary file would add an entry,
            // and a damaged target would change its content.
            EXPECT_EQ(tree_of(dir.path()), before);
            EXPECT_TRUE(same_signal_mask(current_signal_mask(), mask));

            // The check before any replacement fails as the replacement's creation does.
            const auto created = writer.try_create();
            // try_create() neither writes the document nor renames, so it succeeds in the write
            // and rename cases and fails just where the directory cannot take a file.
            EXPECT_EQ(created.has_value(), c.expected.step != ReplaceStep::create);
            if (!created) {
                EXPECT_EQ(created.error().os_error, c.expected.os_error);
            }
            EXPECT_EQ(tree_of(dir.path()), before);
            EXPECT_TRUE(same_signal_mask(current_signal_mask(), mask));
        }
    }
    // Puts back the whole former mask, as later tests run in the same process.
    sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
}

TEST(AtomicFileWriter, TakenNamesAreSkippedWithoutFollowingSymlinksUpToTheLimit) {
    test::TempDir dir;
    // Seeded like the writers below, so these are the first four names they will try: three get
    // taken, each by another kind of entry, and the fourth stays free.
    Random replica(42);
    const std::string regular = temp_name(replica);
    const std::string dangling = temp_name(replica);
    const std::string directory = temp_name(replica);
    const std::string free = temp_name(replica);
    write_file(dir.path() + "/" + regular, "");
    // The link's target does not exist. A creation that followed the link would succeed and make
    // "elsewhere" instead of finding the name taken.
    fs::create_symlink(dir.path() + "/elsewhere", dir.path() + "/" + dangling);
    fs::create_directory(dir.path() + "/" + directory);
    const std::set<std::string> before = tree_of(dir.path());

    // Three names tried, three taken.
    for (const bool check : {false, true}) {
        SCOPED_TRACE(check ? "try_create" : "replace");
        // A fresh generator for each round, so that both replace() and try_create() begin with the
        // first taken name.
        Random seeded(42);
        AtomicFileWriter three = writer_in(dir.path(), ReplacedFileMode::umask_0644, seeded, 3);
        const auto failed = check ? three.try_create() : three.replace("new");
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().step, ReplaceStep::all_names_taken);
        // The entries in the way belong to others, so giving up must not remove or change them.
        EXPECT_EQ(tree_of(dir.path()), before);
    }

    // The fourth is free.
    Random reseeded(42);
    AtomicFileWriter four = writer_in(dir.path(), ReplacedFileMode::umask_0644, reseeded, 4);
    ASSERT_TRUE(four.replace("new"));
    // temp_path() still tells the name last tried, although the file has since been renamed to the
    // target.
    EXPECT_EQ(four.temp_path(), dir.path() + "/" + free);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() + "/elsewhere")));
    // The only difference allowed is the new target: the three obstacles stay and the temporary
    // name is gone.
    std::set<std::string> after = before;
    after.insert(dir.path() + "/target: new");
    EXPECT_EQ(tree_of(dir.path()), after);
}

// The successful check: the temporary file is gone again afterwards, and the existing target keeps
// its content.
TEST(AtomicFileWriter, TryCreateLeavesNothingBehind) {
    test::TempDir dir;
    const std::string target = dir.write("target", "{}");
    Random random(1);
    AtomicFileWriter writer = writer_in(dir.path(), ReplacedFileMode::exact_0644, random);
    ASSERT_TRUE(writer.try_create());
    EXPECT_EQ(entries_of(dir.path()), std::vector<std::string>{"target"});
    EXPECT_EQ(read_file(target), "{}");
}

} // namespace
} // namespace cpuslack
