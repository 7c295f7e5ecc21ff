#include "main/code_pages.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace cpuslack;

namespace {

// Written after start-up: dropping its page would bring back the value in the file.
volatile int written_at_run_time = 1;

std::string executable_path() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// Resident kB of this executable's mappings that are not writable.
long read_only_rss_kb(const std::string& executable) {
    std::ifstream smaps("/proc/self/smaps");
    long total = 0;
    bool counting = false;
    for (std::string line; std::getline(smaps, line);) {
        std::istringstream fields(line);
        std::string first, second;
        fields >> first >> second;
        if (first.find('-') != std::string::npos && second.size() == 4) { // a mapping's header line
            std::string offset, device, inode, path;
            fields >> offset >> device >> inode >> path;
            counting = path == executable && second[1] != 'w';
        } else if (counting && first == "Rss:") {
            total += std::stol(second);
        }
    }
    return total;
}

} // namespace

TEST(CodePages, ReadOnlyPagesLeaveTheResidentSetAndWrittenOnesKeepTheirValues) {
    const std::string executable = executable_path();
    written_at_run_time = 42;
    const long before = read_only_rss_kb(executable);
    ASSERT_GT(before, 0);

    release_startup_code_pages();

    const long after = read_only_rss_kb(executable);
    EXPECT_LT(after, before / 2) << "before " << before << " kB, after " << after << " kB";
    EXPECT_EQ(written_at_run_time, 42);
}
