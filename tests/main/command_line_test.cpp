#include "main/command_line.hpp"
#include "common/version.hpp"

#include <gtest/gtest.h>
#include <vector>

using namespace cpuslack;

namespace {

std::variant<CommandLine, EarlyExit> parse(std::vector<const char*> args, const char* argv0 = "cpuslack") {
    args.insert(args.begin(), argv0);
    return parse_command_line(static_cast<int>(args.size()), args.data());
}

std::string usage_error_text(const std::string& problem, const std::string& program = "cpuslack") {
    return "error: " + problem + "\n\nUsage: " + program + " [OPTIONS]\n\nFor more information, try '--help'.\n";
}

} // namespace

TEST(CommandLine, AcceptedForms) {
    struct Case {
        std::vector<const char*> args;
        std::string level;
        std::string cfgfile;
        bool monitor;
        bool recommend;
    };
    const Case cases[] = {
        {{}, "warn", "/etc/cpuslack.yaml", false, false},
        {{"-m"}, "warn", "/etc/cpuslack.yaml", true, false},
        {{"--recommend"}, "warn", "/etc/cpuslack.yaml", false, true},
        {{"-mr"}, "warn", "/etc/cpuslack.yaml", true, true},
        {{"-c", "/etc/x.yaml", "-m"}, "warn", "/etc/x.yaml", true, false},
        {{"--cfgfile", "/etc/x.yaml"}, "warn", "/etc/x.yaml", false, false},
        {{"--cfgfile=/etc/x.yaml"}, "warn", "/etc/x.yaml", false, false},
        {{"-c/etc/x.yaml"}, "warn", "/etc/x.yaml", false, false},
        {{"-mc", "x.yaml"}, "warn", "x.yaml", true, false},
        {{"-c", "-"}, "warn", "-", false, false},
        {{"-l", "trace", "-r"}, "trace", "/etc/cpuslack.yaml", false, true},
        {{"--console_log_level=error"}, "error", "/etc/cpuslack.yaml", false, false},
        {{"-c", "Grüße.yaml"}, "warn", "Grüße.yaml", false, false},
    };
    for (const auto& c : cases) {
        const auto parsed = parse(c.args);
        ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed)) << std::get<EarlyExit>(parsed).err;
        const auto& cl = std::get<CommandLine>(parsed);
        EXPECT_EQ(cl.console_log_level, c.level);
        EXPECT_EQ(cl.cfgfile, c.cfgfile);
        EXPECT_EQ(cl.monitor, c.monitor);
        EXPECT_EQ(cl.recommend, c.recommend);
    }
}

TEST(CommandLine, UsageErrorsNameTheProblem) {
    const std::pair<std::vector<const char*>, std::string> cases[] = {
        {{"--foo"}, "unexpected argument '--foo' found"},
        {{"-m", "stray"}, "unexpected argument 'stray' found"},
        {{"--", "-m"}, "unexpected argument '-m' found"},
        {{"--cfg", "x"}, "unexpected argument '--cfg' found"},
        {{"--console-log-level", "debug"},
         "unexpected argument '--console-log-level' found\n\n  tip: a similar argument exists: '--console_log_level'"},
        {{"-m", "-m"}, "the argument '--monitor' cannot be used multiple times"},
        {{"-mm"}, "the argument '--monitor' cannot be used multiple times"},
        {{"-r", "--recommend"}, "the argument '--recommend' cannot be used multiple times"},
        {{"-c", "a", "--cfgfile", "b"}, "the argument '--cfgfile <cfgfile>' cannot be used multiple times"},
        {{"-l", "info", "-l", "info"},
         "the argument '--console_log_level <console_log_level>' cannot be used multiple times"},
        {{"-m", "-c"}, "a value is required for '--cfgfile <cfgfile>' but none was supplied"},
        {{"-c", "-m"}, "a value is required for '--cfgfile <cfgfile>' but none was supplied"},
        {{"--cfgfile="}, "a value is required for '--cfgfile <cfgfile>' but none was supplied"},
        {{"-l"}, "a value is required for '--console_log_level <console_log_level>' but none was supplied"},
        {{"-l", "INFO", "-r"},
         "invalid value 'INFO' for '--console_log_level <console_log_level>'\n"
         "  [possible values: error, warn, info, debug, trace]"},
        {{"-l", "5"},
         "invalid value '5' for '--console_log_level <console_log_level>'\n"
         "  [possible values: error, warn, info, debug, trace]"},
        {{"--monitor=1"}, "unexpected value '1' for '--monitor' found; no more were expected"},
        {{"-c", "bad\xff.yaml"}, "invalid UTF-8 was detected in one or more arguments"},
    };
    for (const auto& [args, problem] : cases) {
        const auto parsed = parse(args);
        ASSERT_TRUE(std::holds_alternative<EarlyExit>(parsed)) << problem;
        const auto& exit = std::get<EarlyExit>(parsed);
        EXPECT_EQ(exit.status, 2) << problem;
        EXPECT_EQ(exit.out, "");
        EXPECT_EQ(exit.err, usage_error_text(problem));
    }
}

TEST(CommandLine, UsageLineNamesTheInvokedFile) {
    const auto parsed = parse({"--bogus"}, "/usr/local/sbin/slackd");
    EXPECT_EQ(std::get<EarlyExit>(parsed).err, usage_error_text("unexpected argument '--bogus' found", "slackd"));
}

TEST(CommandLine, VersionWhateverTheFileName) {
    for (const char* flag : {"-V", "--version"}) {
        const auto parsed = parse({flag}, "./renamed");
        const auto& exit = std::get<EarlyExit>(parsed);
        EXPECT_EQ(exit.status, 0);
        EXPECT_EQ(exit.out, "cpuslack " + std::string(program_version) + "\n");
        EXPECT_EQ(exit.err, "");
    }
}

TEST(CommandLine, HelpListsEveryOptionInOrder) {
    const auto parsed = parse({"--help"}, "/opt/bin/slackd");
    const auto& exit = std::get<EarlyExit>(parsed);
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.err, "");
    const std::string& help = exit.out;
    EXPECT_TRUE(help.starts_with("Ultra lightweight daemon which keeps an eye on how many CPUs are superfluous\n\n"
                                 "Usage: slackd [OPTIONS]\n\nOptions:\n"));
    std::size_t position = 0;
    for (const char* expected : {
             "-l, --console_log_level <console_log_level>",
             "The log level to use if running in a console; if CPUSLACK_LOG is set, CPUSLACK_LOG overrides "
             "[default: warn] [possible values: error, warn, info, debug, trace]",
             "-c, --cfgfile <cfgfile>", "Path to configuration file [default: /etc/cpuslack.yaml]",
             "-m, --monitor", "Run in monitor mode", "-r, --recommend",
             "Connect to the running cpuslack and return the number of CPUs to remove", "-h, --help",
             "Print help", "-V, --version", "Print version"}) {
        const auto found = help.find(expected, position);
        ASSERT_NE(found, std::string::npos) << expected;
        position = found;
    }
    EXPECT_EQ(std::get<EarlyExit>(parse({"-h"})).out, std::get<EarlyExit>(parse({"--help"})).out);
}
