// Writing the metrics file: what is left in the directory after success and
// after failure. A full or read-only file system is the end-to-end tests'.

#include "report/textfile.hpp"

#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace cpuslack::report {
namespace {

TEST(Textfile, ReplacesTheFileWholeWithMode0644) {
    test::TempDir dir;
    const auto target = dir.write("cpuslack.prom", "cpuslack_removable_cpus 7\n");
    const auto previous = umask(077);
    const auto written = write_textfile(dir.path() + "/", "cpuslack_recommendation_ok 1\n");
    umask(previous);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(test::read_file(target), "cpuslack_recommendation_ok 1\n");
    EXPECT_EQ(test::mode_of(target), 0644u);
    EXPECT_EQ(test::entries_of(dir.path()), std::vector<std::string>{"cpuslack.prom"});
}

TEST(Textfile, FailuresNameTheFileAndLeaveNothingBehind) {
    test::TempDir dir;
    const auto not_a_directory = dir.write("plain", "");
    const struct {
        std::string directory;
        std::vector<std::string> chain;
    } cases[] = {
        {dir.path() + "/missing",
         {"Could not write " + dir.path() + "/missing/cpuslack.prom",
          "Could not create a temporary file in " + dir.path() + "/missing", "No such file or directory (os error 2)"}},
        {not_a_directory,
         {"Could not write " + not_a_directory + "/cpuslack.prom",
          "Could not create a temporary file in " + not_a_directory, "Not a directory (os error 20)"}},
    };
    for (const auto& c : cases) {
        const auto written = write_textfile(c.directory, "x\n");
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().chain(), c.chain);
    }
    EXPECT_EQ(test::entries_of(dir.path()), std::vector<std::string>{"plain"});

    // The target is a directory: the rename fails after the file was written.
    std::filesystem::create_directories(dir.path() + "/out/cpuslack.prom/inside");
    const auto written = write_textfile(dir.path() + "/out", "x\n");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().chain().size(), 3u);
    EXPECT_TRUE(written.error().chain()[1].starts_with("Could not rename " + dir.path() + "/out/.cpuslack.prom."))
        << written.error().chain()[1];
    EXPECT_EQ(test::entries_of(dir.path() + "/out"), std::vector<std::string>{"cpuslack.prom"});
}

} // namespace
} // namespace cpuslack::report
