#include "report/command_line.hpp"
#include "common/version.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace cpuslack::report {
namespace {

std::variant<ReportCommandLine, EarlyExit> parse(std::vector<const char*> args) {
    args.insert(args.begin(), "/usr/bin/cpuslack-report");
    return parse_report_command_line(static_cast<int>(args.size()), args.data());
}

std::string usage(const std::string& problem) {
    return "error: " + problem + "\n\nUsage: cpuslack-report [OPTIONS]\n\nFor more information, try '--help'.\n";
}

TEST(ReportCommandLine, Forms) {
    const struct {
        std::vector<const char*> args;
        std::string cfgfile;
        OutputForm form;
        std::string dir;
    } cases[] = {
        {{}, "/etc/cpuslack.yaml", OutputForm::text, ""},
        {{"-c", "my.yaml", "--json"}, "my.yaml", OutputForm::json, ""},
        {{"--prometheus", "--cfgfile=x.yaml"}, "x.yaml", OutputForm::prometheus, ""},
        {{"--textfile", "/var/lib/prometheus/node-exporter"}, "/etc/cpuslack.yaml", OutputForm::textfile,
         "/var/lib/prometheus/node-exporter"},
        {{"--textfile=d", "-cc.yaml"}, "c.yaml", OutputForm::textfile, "d"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse(c.args);
        ASSERT_TRUE(std::holds_alternative<ReportCommandLine>(parsed)) << std::get<EarlyExit>(parsed).err;
        const auto& line = std::get<ReportCommandLine>(parsed);
        EXPECT_EQ(line.cfgfile, c.cfgfile);
        EXPECT_EQ(line.form, c.form);
        EXPECT_EQ(line.textfile_dir, c.dir);
    }
}

TEST(ReportCommandLine, EarlyExits) {
    const struct {
        std::vector<const char*> args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {{"-V"}, 0, "cpuslack-report " + std::string(program_version) + "\n", ""},
        {{"--json", "--prometheus"}, 2, "", usage("the argument '--json' cannot be used with '--prometheus'")},
        {{"--textfile", "d", "--prometheus"}, 2, "",
         usage("the argument '--prometheus' cannot be used with '--textfile <dir>'")},
        {{"--json", "--json"}, 2, "", usage("the argument '--json' cannot be used multiple times")},
        {{"--textfile"}, 2, "", usage("a value is required for '--textfile <dir>' but none was supplied")},
        {{"--textfile", "--json"}, 2, "", usage("a value is required for '--textfile <dir>' but none was supplied")},
        {{"--textfile", ""}, 2, "", usage("a value is required for '--textfile <dir>' but none was supplied")},
        {{"--textfile="}, 2, "", usage("a value is required for '--textfile <dir>' but none was supplied")},
        {{"--json=1"}, 2, "", usage("unexpected value '1' for '--json' found; no more were expected")},
        {{"-r"}, 2, "", usage("unexpected argument '-r' found")},
        {{"stray"}, 2, "", usage("unexpected argument 'stray' found")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "" : c.args.front());
        const auto parsed = parse(c.args);
        ASSERT_TRUE(std::holds_alternative<EarlyExit>(parsed));
        const auto& early = std::get<EarlyExit>(parsed);
        EXPECT_EQ(early.status, c.status);
        EXPECT_EQ(early.out, c.out);
        EXPECT_EQ(early.err, c.err);
    }
    const auto help = std::get<EarlyExit>(parse({"--help"}));
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("\nUsage: cpuslack-report [OPTIONS]\n"), std::string::npos) << help.out;
}

} // namespace
} // namespace cpuslack::report
