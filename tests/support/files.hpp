#pragma once

// Small file helpers shared by the unit and end-to-end tests.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace cpuslack::test {

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void write_file(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// The permission bits, checked to exist.
inline unsigned mode_of(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// The names in a directory, sorted; none when it cannot be read.
inline std::vector<std::string> entries_of(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// /proc/stat text with `n` idle-looking per-CPU lines and the lines that follow them.
inline std::string proc_stat_with_cpus(int n) {
    std::string text = "cpu  10 0 10 100 0 0 0 0 0 0\n";
    for (int i = 0; i < n; ++i) {
        text += "cpu" + std::to_string(i) + " 5 0 5 50 0 0 0 0 0 0\n";
    }
    return text + "intr 0\nctxt 0\nbtime 1765000000\n";
}

} // namespace cpuslack::test
