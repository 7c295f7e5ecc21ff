// Writing the metrics file: its mode, and the messages of each failure. What
// the directory holds after a failure is the writer's (tests/common); a full
// or read-only file system is the end-to-end tests'.

#include "report/textfile.hpp"

#include "support/file_size_limit.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/umask_guard.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace cpuslack::report {
namespace {

// The name of the temporary file that a writer seeded with 1 tries first.
std::string first_temp_name() {
    Random replica(1);
    const auto suffix = random_name_suffix(replica);
    return ".cpuslack.prom." + std::string(suffix.begin(), suffix.end());
}

TEST(Textfile, ReplacesTheFileWholeWithMode0644) {
    test::TempDir dir;
    const auto target = dir.write("cpuslack.prom", "cpuslack_removable_cpus 7\n");
    Random random(1);
    const auto written = [&] {
        const test::UmaskGuard mask(077);
        return write_textfile(dir.path() + "/", "cpuslack_recommendation_ok 1\n", random);
    }();
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(test::read_file(target), "cpuslack_recommendation_ok 1\n");
    EXPECT_EQ(test::mode_of(target), 0644u);
    EXPECT_EQ(test::entries_of(dir.path()), std::vector<std::string>{"cpuslack.prom"});
}

TEST(Textfile, FailuresNameTheFiles) {
    test::TempDir dir;
    const auto not_a_directory = dir.write("plain", "");
    const std::string out = dir.path() + "/out";
    const std::string blocked = dir.path() + "/blocked";
    dir.write("out/cpuslack.prom", "cpuslack_removable_cpus 7\n");
    // A directory with something in it: no file can be renamed onto it.
    dir.write("blocked/cpuslack.prom/inside", "");
    const std::string taken = dir.path() + "/taken";
    dir.write("taken/" + first_temp_name(), "");
    const struct {
        const char* name;
        std::string directory;
        rlim_t file_size_limit; // 0: none
        std::vector<std::string> chain;
    } cases[] = {
        {"missing directory", dir.path() + "/missing", 0,
         {"Could not write " + dir.path() + "/missing/cpuslack.prom",
          "Could not create a temporary file in " + dir.path() + "/missing", "No such file or directory (os error 2)"}},
        {"not a directory", not_a_directory, 0,
         {"Could not write " + not_a_directory + "/cpuslack.prom",
          "Could not create a temporary file in " + not_a_directory, "Not a directory (os error 20)"}},
        {"every name taken", taken, 0,
         {"Could not write " + taken + "/cpuslack.prom", "Could not create a temporary file in " + taken,
          "too many temporary files exist"}},
        {"write cut short", out, 8,
         {"Could not write " + out + "/cpuslack.prom", "Could not write temporary file " + out + "/" + first_temp_name(),
          "File too large (os error 27)"}},
        {"a directory in the way", blocked, 0,
         {"Could not write " + blocked + "/cpuslack.prom",
          "Could not rename " + blocked + "/" + first_temp_name() + " to " + blocked + "/cpuslack.prom",
          "Is a directory (os error 21)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Random random(1);
        std::optional<test::FileSizeLimit> limit;
        if (c.file_size_limit != 0) limit.emplace(c.file_size_limit);
        // One name only: the first one, which "taken" holds.
        const auto written = write_textfile(c.directory, "cpuslack_recommendation_ok 1\n", random, 1);
        limit.reset();
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().chain(), c.chain);
    }
    EXPECT_EQ(test::read_file(out + "/cpuslack.prom"), "cpuslack_removable_cpus 7\n");
}

} // namespace
} // namespace cpuslack::report
