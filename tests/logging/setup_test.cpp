/*
 * Checks how `setup_logging` chooses outputs and levels from its arguments and the environment.
 * `run_in_child` forks, applies environment changes, runs the body and hands back its exit status
 * and captured output, while the journal entries stay queued on a socket the parent owns and are
 * read afterwards by `journal_messages`. Child bodies report through the exit status and standard
 * output, because variables they change are lost with the child.
 */
#include "logging/setup.hpp"

#include "journal_receiver.hpp"
#include "logging/log.hpp"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The logger is set up once per process, so every case runs in a child of its own.

namespace cpuslack::logging {
namespace {

// The parent never logs, so its copy stays 0 and each forked child starts counting from 0.
int formatted_count = 0;

// An argument that counts how often it is formatted.
struct Counted {
    std::string_view text;
};

} // namespace
} // namespace cpuslack::logging

// A specialization of an fmt template can't be declared inside `cpuslack::logging`, which is why
// the namespaces are closed and reopened around it. Parsing of the format text is inherited from
// the `string_view` formatter.
template <>
struct fmt::formatter<cpuslack::logging::Counted> : fmt::formatter<std::string_view> {
    auto format(const cpuslack::logging::Counted& counted, fmt::format_context& ctx) const {
        // Counts formatting and not delivery: a message that reaches both console and journal must
        // add just 1.
        ++cpuslack::logging::formatted_count;
        return fmt::formatter<std::string_view>::format(counted.text, ctx);
    }
};

namespace cpuslack::logging {
namespace {

// Changes to the child's environment: a value to set, or nothing to unset.
using Environment = std::vector<std::pair<const char*, std::optional<std::string>>>;

struct ChildResult {
    // Stays -1 for a child that was ended by a signal.
    int exit_status = -1;
    std::string out;
    std::string err;
};

// Reads until end of file and then closes `fd`. The end comes only once each write end of the pipe
// is closed, so the caller must close its own first.
std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    close(fd);
    return text;
}

// Runs `body` in a forked child after the environment changes; its return
// value is the exit status. Output is small, so the pipes are read after the end.
ChildResult run_in_child(const Environment& environment, const std::function<int()>& body) {
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
    // Text still buffered at the fork would be copied into the child and flushed into the captured
    // output.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        for (const auto& [name, value] : environment) {
            if (value) setenv(name, value->c_str(), 1);
            else unsetenv(name);
        }
        const int status = body();
        // Standard output is now a pipe and fully buffered, and `_exit` doesn't flush it.
        std::fflush(stdout);
        // Skips the exit handlers and static destructors inherited from the test process, which
        // belong to the parent.
        _exit(status);
    }
    // Without these two calls `read_all` would wait forever, since the parent itself would still
    // hold the write ends.
    close(out[1]);
    close(err[1]);
    int status = 0;
    // Waiting first works only while the output fits in the pipes: a child blocked on a full pipe
    // would never end.
    waitpid(pid, &status, 0);
    ChildResult result;
    result.out = read_all(out[0]);
    result.err = read_all(err[0]);
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The MESSAGE fields of the entries after the probe's empty datagram.
std::vector<std::string> journal_messages(test::JournalReceiver& receiver) {
    std::vector<std::string> messages;
    const auto probe = receiver.receive();
    if (!probe) return messages;
    EXPECT_EQ(probe->bytes, "");
    while (const auto entry = receiver.receive()) {
        const auto fields = test::decode_entry(entry->entry());
        // `MESSAGE` has to be the last field; any other entry fails the test and is skipped.
        if (fields.empty() || fields.back().first != "MESSAGE") {
            ADD_FAILURE() << "no MESSAGE at the end of " << entry->bytes;
            continue;
        }
        messages.push_back(fields.back().second);
    }
    return messages;
}

// Logs one message per level; the exit status counts how many were formatted.
int log_each_level() {
    LOG_ERROR("{}", Counted{"error"});
    LOG_WARN("{}", Counted{"warn"});
    LOG_INFO("{}", Counted{"info"});
    LOG_DEBUG("{}", Counted{"debug"});
    LOG_TRACE("{}", Counted{"trace"});
    // With the console at warn and the journal at info the result is 3: info is still formatted
    // for the journal, debug and trace for nobody.
    return formatted_count;
}

TEST(LoggingSetup, ChoiceOfOutputs) {
    const std::string no_journal = "couldn't connect to journald: No such file or directory (os error 2)\n";
    const struct {
        const char* name;
        // A set `INVOCATION_ID` marks a service, even when empty, and silences the console as long
        // as the journal is reachable. A value that is not UTF-8 counts as unset. Without a
        // journal the console is kept even for a service, or the messages would be lost.
        std::optional<std::string> invocation_id;
        bool journal_reachable;
        const char* console_level;
        const char* journal_level;
        std::string out;
        std::vector<std::string> journal;
        int formatted; // only levels of present outputs count
    } cases[] = {
        {"console and journal", std::nullopt, true, "warn", "info", "error\nwarn\n", {"error", "warn", "info"}, 3},
        {"console more verbose", std::nullopt, true, "debug", "error", "error\nwarn\ninfo\ndebug\n", {"error"}, 4},
        {"service", "0123abcd", true, "trace", "warn", "", {"error", "warn"}, 2},
        {"service, empty id", "", true, "trace", "info", "", {"error", "warn", "info"}, 3},
        {"id not UTF-8", "\xFF", true, "error", "error", "error\n", {"error"}, 1},
        {"no journal", std::nullopt, false, "warn", "trace", no_journal + "error\nwarn\n", {}, 2},
        {"no journal, service", "0123abcd", false, "info", "trace", no_journal + "error\nwarn\ninfo\n", {}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::JournalReceiver receiver;
        const std::string socket = c.journal_reachable ? receiver.path() : receiver.directory() + "/missing";
        // `CPUSLACK_LOG` is unset so that a value from the developer's shell can't override the
        // console level under test.
        const auto child = run_in_child({{"INVOCATION_ID", c.invocation_id}, {"CPUSLACK_LOG", std::nullopt}}, [&] {
            // 100 can't be mistaken for a count, which is at most 5.
            if (!setup_logging(c.console_level, c.journal_level, socket)) return 100;
            return log_each_level();
        });
        EXPECT_EQ(child.exit_status, c.formatted);
        EXPECT_EQ(child.out, c.out);
        EXPECT_EQ(child.err, "");
        EXPECT_EQ(journal_messages(receiver), c.journal);
    }
}

TEST(LoggingSetup, LevelTexts) {
    const struct {
        // When set, it replaces the console level argument, so `debug` wins over `error`. An empty
        // value is still a value and is refused, while one that is not UTF-8 is ignored. The
        // console level is checked first: with `verbose` for both arguments the console error is
        // reported, and only a valid override lets the journal error show.
        std::optional<std::string> cpuslack_log;
        const char* console_level;
        const char* journal_level;
        std::string out; // the error, or the console lines
    } cases[] = {
        {std::nullopt, "warn", "info", "error\nwarn\n"},
        {"debug", "error", "info", "error\nwarn\ninfo\ndebug\n"},
        {"Trace", "warn", "info", "error\nwarn\ninfo\ndebug\ntrace\n"},
        {"5", "warn", "info", "error\nwarn\ninfo\ndebug\ntrace\n"},
        {"\xFF", "info", "info", "error\nwarn\ninfo\n"},
        {"cpuslack=debug", "warn", "info", "Unknown console log level: cpuslack=debug"},
        {"", "warn", "info", "Unknown console log level: "},
        {std::nullopt, "verbose", "verbose", "Unknown console log level: verbose"},
        {"info", "verbose", "verbose", "Unknown journald log level"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cpuslack_log.value_or("(unset)") + " " + c.console_level + " " + c.journal_level);
        test::JournalReceiver receiver;
        const auto child = run_in_child({{"INVOCATION_ID", std::nullopt}, {"CPUSLACK_LOG", c.cpuslack_log}}, [&] {
            const auto result = setup_logging(c.console_level, c.journal_level, receiver.path());
            if (!result) {
                // Goes to standard output so that one expected text covers both errors and console
                // lines.
                std::fputs(result.error().message().c_str(), stdout);
                return 1;
            }
            log_each_level();
            return 0;
        });
        EXPECT_EQ(child.out, c.out);
        EXPECT_EQ(child.exit_status, c.out.starts_with("Unknown") ? 1 : 0);
    }
}

TEST(LoggingSetup, SecondSetupIsAnInternalFault) {
    test::JournalReceiver receiver;
    // The body would return 0, so status 101 shows that the process ended inside the second call.
    const auto child = run_in_child({}, [&] {
        (void)setup_logging("warn", "info", receiver.path());
        (void)setup_logging("warn", "info", receiver.path());
        return 0;
    });
    EXPECT_EQ(child.exit_status, 101);
    EXPECT_NE(child.err.find("failed to set global default subscriber"), std::string::npos) << child.err;
}

} // namespace
} // namespace cpuslack::logging
