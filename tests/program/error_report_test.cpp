#include "program/error_report.hpp"

#include <gtest/gtest.h>

using namespace cpuslack;

TEST(ErrorReport, Renderings) {
    const std::pair<Error, const char*> cases[] = {
        {Error("Unknown journald log level"), "Error: Unknown journald log level\n"},
        {Error::os(2).context("Could not read from config file at path /etc/cpuslack.yaml"),
         "Error: Could not read from config file at path /etc/cpuslack.yaml\n\nCaused by:\n"
         "    No such file or directory (os error 2)\n"},
        {Error("root").context("middle").context("top"),
         "Error: top\n\nCaused by:\n    0: middle\n    1: root\n"},
        {Error("first line\nsecond line").context("top"),
         "Error: top\n\nCaused by:\n    first line\n    second line\n"},
        {Error("a\nb").context("middle").context("top"),
         "Error: top\n\nCaused by:\n    0: middle\n    1: a\n       b\n"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(render_error_report(error), text);
    }
}

TEST(ErrorReport, ElevenCausesKeepTheirColumn) {
    Error error("cause 10");
    for (int i = 9; i >= 0; --i) error = std::move(error).context("cause " + std::to_string(i));
    error = std::move(error).context("top");
    const std::string report = render_error_report(error);
    EXPECT_NE(report.find("\n    9: cause 9\n   10: cause 10\n"), std::string::npos) << report;
}
