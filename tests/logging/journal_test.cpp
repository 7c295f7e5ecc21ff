/*
 * Checks the journal writer byte for byte against a local datagram socket. `probe_journal`
 * connects to a `JournalReceiver` and yields the writer, a `JournalSink` puts it behind an spdlog
 * logger, and each logged message is read back as one datagram or as the file whose descriptor it
 * carried. The receiver doesn't wait, so an entry must have been sent by the time the log call
 * returns. Failed probes and the cleaning of the program name are tested without a logger.
 */
#include "logging/journal.hpp"

#include "journal_receiver.hpp"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <spdlog/logger.h>

namespace cpuslack::logging {
namespace {

using namespace std::string_literals;
using test::JournalReceiver;

// A logger whose only output is a journal writer aimed at `receiver`, with the
// probe's empty datagram already taken off the socket.
std::shared_ptr<spdlog::logger> journal_logger(JournalReceiver& receiver) {
    // Failures throw because gtest's ASSERT macros work only in functions that return void.
    auto writer = probe_journal(receiver.path());
    if (!writer) throw std::runtime_error("probe failed");
    const auto probe = receiver.receive();
    if (!probe || !probe->bytes.empty()) throw std::runtime_error("no empty probe datagram");
    auto logger = std::make_shared<spdlog::logger>("test", std::make_shared<JournalSink>(std::move(*writer)));
    // An spdlog logger starts at info level and would drop the debug and trace cases.
    logger->set_level(spdlog::level::trace);
    return logger;
}

// The fields come in this fixed order, with the message last. File and line must match the
// `source_loc` that the tests pass to the logger.
std::string fields(char priority, std::string_view message_field) {
    return "PRIORITY="s + priority +
           "\nTARGET=cpuslack\nCODE_FILE=src/monitor/tick.cpp\nCODE_LINE=42\nSYSLOG_IDENTIFIER=unit_tests\n" +
           std::string(message_field);
}

TEST(JournalWriter, EntryBytes) {
    const struct {
        spdlog::level::level_enum level;
        std::string message;
        // A message without a newline is written as `MESSAGE=value`. One with a newline has the
        // name on its own line, then the length as 8 bytes, lowest first, then the value and a
        // newline: `two\nlines` has 9 bytes, and 300 is 0x012c, sent as 2c 01. The `s` suffix
        // keeps the zero bytes, where a plain literal would end at the first.
        std::string expected;
    } cases[] = {
        {spdlog::level::err, "plain", fields('3', "MESSAGE=plain\n")},
        {spdlog::level::warn, "a=b \"c\" \xC3\xA9", fields('4', "MESSAGE=a=b \"c\" \xC3\xA9\n")},
        {spdlog::level::info, "", fields('5', "MESSAGE=\n")},
        {spdlog::level::debug, "two\nlines", fields('6', "MESSAGE\n\x09\0\0\0\0\0\0\0two\nlines\n"s)},
        {spdlog::level::trace, "\n", fields('7', "MESSAGE\n\x01\0\0\0\0\0\0\0\n\n"s)},
        {spdlog::level::info, std::string(300, '\n'), fields('5', "MESSAGE\n\x2c\x01\0\0\0\0\0\0"s +
                                                                       std::string(300, '\n') + "\n")},
    };
    JournalReceiver receiver;
    const auto logger = journal_logger(receiver);
    for (const auto& c : cases) {
        logger->log(spdlog::source_loc{"src/monitor/tick.cpp", 42, "tick"}, c.level, "{}", c.message);
        const auto entry = receiver.receive();
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->bytes, c.expected);
        EXPECT_EQ(entry->fd, -1);
    }
    EXPECT_FALSE(receiver.receive().has_value());
}

TEST(JournalWriter, EntryTooLargeForADatagramComesAsSealedMemfd) {
    JournalReceiver receiver;
    const auto logger = journal_logger(receiver);
    // 4 MiB plus 4 bytes, too much for one datagram. The newline near the end also forces the form
    // with a length.
    const std::string message = std::string(4 << 20, 'x') + "\nend";
    const spdlog::source_loc here{"src/monitor/tick.cpp", 42, "tick"};

    logger->log(here, spdlog::level::info, "{}", message);
    // Sent before anything is read, to show that order is kept and that the writer goes back to
    // plain datagrams after a large entry.
    logger->log(here, spdlog::level::info, "small again");

    const auto large = receiver.receive();
    ASSERT_TRUE(large.has_value());
    EXPECT_EQ(large->bytes, "");
    ASSERT_GE(large->fd, 0);
    // With all four seals the file can't be shrunk, extended or written, and no seal can be added
    // later.
    EXPECT_EQ(fcntl(large->fd, F_GET_SEALS), F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    std::string expected = fields('5', "MESSAGE\n");
    const std::uint64_t length = message.size();
    // The length is built by hand, lowest byte first: 4194308 is 0x400004, so the bytes start 04
    // 00 40.
    for (int byte = 0; byte < 8; ++byte) expected += static_cast<char>((length >> (8 * byte)) & 0xff);
    expected += message + "\n";
    EXPECT_TRUE(large->entry() == expected); // not EXPECT_EQ: no 4 MiB diff

    const auto small = receiver.receive();
    ASSERT_TRUE(small.has_value());
    EXPECT_EQ(small->bytes, fields('5', "MESSAGE=small again\n"));
    EXPECT_EQ(small->fd, -1);
}

TEST(JournalProbe, SendsOneEmptyDatagram) {
    JournalReceiver receiver;
    ASSERT_TRUE(probe_journal(receiver.path()).has_value());
    const auto probe = receiver.receive();
    ASSERT_TRUE(probe.has_value());
    EXPECT_EQ(probe->bytes, "");
    EXPECT_EQ(probe->fd, -1);
    EXPECT_FALSE(receiver.receive().has_value());
}

TEST(JournalProbe, FailureGivesTheErrno) {
    JournalReceiver receiver;
    const std::string not_a_socket = receiver.directory() + "/file";
    // The temporary stream is closed at the end of this statement, which leaves an empty regular
    // file to connect to.
    std::ofstream(not_a_socket) << "";
    const struct {
        std::string path;
        // A regular file refuses the connection, as no socket is bound there. The last path has
        // 201 characters, more than the 108 bytes a Unix socket address holds on Linux.
        int error;
    } cases[] = {
        {receiver.directory() + "/missing", ENOENT},
        {not_a_socket, ECONNREFUSED},
        {"/" + std::string(200, 'a'), ENAMETOOLONG},
    };
    for (const auto& c : cases) {
        const auto writer = probe_journal(c.path);
        ASSERT_FALSE(writer.has_value()) << c.path;
        EXPECT_EQ(writer.error(), c.error) << c.path;
    }
}

TEST(JournalWriter, SyslogIdentifier) {
    const struct {
        std::string_view path;
        // The part after the last slash, so a trailing slash gives an empty name. Invalid UTF-8
        // becomes U+FFFD (EF BF BD), once per broken sequence: E2 82 is a valid beginning cut
        // short and gives one, while in ED A0 80 the second byte can't follow the first, so each
        // of the three bytes gives its own.
        std::string_view identifier;
    } cases[] = {
        {"/usr/bin/cpuslack", "cpuslack"},
        {"cpuslack", "cpuslack"},
        {"/usr/bin/", ""},
        {"/opt/caf\xC3\xA9/t\xC3\xA9st", "t\xC3\xA9st"},
        {"/a/x\xFFy", "x\xEF\xBF\xBDy"},
        {"/a/\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // never a lead byte
        {"/a/\xE2\x82", "\xEF\xBF\xBD"},                             // cut short: one replacement
        {"/a/\xE2\x82z", "\xEF\xBF\xBDz"},                           // broken off: one replacement
        {"/a/\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
        {"/a/\xF0\x9F\x98", "\xEF\xBF\xBD"},
        {"/a/\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // above U+10FFFF
        {"/a/\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(syslog_identifier(c.path), c.identifier) << c.path;
    }
}

} // namespace
} // namespace cpuslack::logging
