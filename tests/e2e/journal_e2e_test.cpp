// What the built binary sends to the journal, read from a socket bound at the
// journal's path inside a private mount namespace.

#include "e2e/harness.hpp"
#include "logging/journal_receiver.hpp"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>

using namespace cpuslack::test;

namespace {

// Each test binds a JournalReceiver before it starts the executable and reads the queued
// datagrams, in sending order, once the run has returned. The first test takes them one by one and
// checks field order and both framings byte by byte. The second reduces them to message texts
// through received_entries and messages, and compares only the first text with the first console
// line. Both rely on an empty probe coming ahead of the real entries.
const char* const journal_socket = "/run/systemd/journal/socket";

// The decoded entries after the probe's empty datagram. Start-up sends only a
// handful, well below the socket's queue limit, so they can be read afterwards.
std::vector<std::vector<Field>> received_entries(JournalReceiver& journal) {
    std::vector<std::vector<Field>> entries;
    const auto probe = journal.receive();
    if (!probe) return entries;
    EXPECT_EQ(probe->bytes, "");
    // The first receive that yields nothing ends the loop, so call this only after the sender has
    // finished. entry() is used because bytes is empty for an entry sent as a memory file.
    while (const auto datagram = journal.receive()) {
        entries.push_back(decode_entry(datagram->entry()));
    }
    return entries;
}

std::vector<std::string> messages(const std::vector<std::vector<Field>>& entries) {
    std::vector<std::string> result;
    for (const auto& fields : entries) {
        // Relies on MESSAGE being the last field, which the first test pins at index 5. An entry
        // without fields gives an empty text, so positions still match.
        result.push_back(fields.empty() ? "" : fields.back().second);
    }
    return result;
}

std::string le64(std::uint64_t value) {
    std::string bytes;
    // Least significant byte first, whatever the host's order: 300 (0x12c) gives 2c 01 and six
    // zero bytes.
    for (int byte = 0; byte < 8; ++byte) bytes += static_cast<char>((value >> (8 * byte)) & 0xff);
    return bytes;
}

} // namespace

TEST(JournalEndToEnd, EntriesInBothProtocolForms) {
    CPUSLACK_REQUIRE_PRIVATE_MOUNTS();
    std::filesystem::create_directories("/run/systemd/journal");
    JournalReceiver journal(journal_socket);
    TempDir dir;
    const std::string long_pause = "Tue 10:00-11:00 " + std::string(300'000, 'x');
    // The doubled backslash puts \n into the file as two characters, which YAML's double quotes
    // turn into a real line break within the pause string.
    const auto cfg = dir.write("cpuslack.yaml", "journal_log_level: trace\n"
                                                "workdir: " + dir.path() + "/missing\n"
                                                "mon_pauses:\n"
                                                "  - \"Mon\\n10:00-11:00\"\n"
                                                "  - " + long_pause + "\n");

    const auto run = run_cpuslack({"-r", "-c", cfg}, {"INVOCATION_ID=0123abcd"});
    EXPECT_EQ(run.out.find("heavy_operation_interval"), std::string::npos) << "journal only under a service";

    const auto probe = journal.receive();
    ASSERT_TRUE(probe.has_value());
    EXPECT_EQ(probe->bytes, "");

    // Every field in its order, with PRIORITY 7 for TRACE.
    const auto first = journal.receive();
    ASSERT_TRUE(first.has_value());
    const auto fields = decode_entry(first->bytes);
    ASSERT_EQ(fields.size(), 6u) << first->bytes;
    EXPECT_EQ(fields[0], Field("PRIORITY", "7"));
    EXPECT_EQ(fields[1], Field("TARGET", "cpuslack"));
    EXPECT_EQ(fields[2], Field("CODE_FILE", "src/main/startup.cpp"));
    EXPECT_EQ(fields[3].first, "CODE_LINE");
    // The exact line may shift with any edit of the source, so only digits are required. The
    // emptiness check matters because all_of holds for an empty string.
    EXPECT_TRUE(!fields[3].second.empty() && std::ranges::all_of(fields[3].second, [](char c) { return c >= '0' && c <= '9'; })) << fields[3].second;
    EXPECT_EQ(fields[4], Field("SYSLOG_IDENTIFIER", "cpuslack"));
    EXPECT_EQ(fields[5], Field("MESSAGE", "heavy_operation_interval: 36"));

    // A line break: the length-prefixed form, in a plain datagram.
    const auto broken = journal.receive();
    ASSERT_TRUE(broken.has_value());
    EXPECT_EQ(broken->fd, -1);
    const std::string broken_prefix = "interpret_mon_pause_strings: Dayperiod string=Mon\n10:00-11:00 => ";
    // A field name alone on its line marks the length-prefixed form; MESSAGE=value would not
    // match. The pattern is 9 bytes long, hence the offset below.
    const auto message_at = broken->bytes.find("\nMESSAGE\n");
    ASSERT_NE(message_at, std::string::npos) << broken->bytes;
    const std::string_view framed = std::string_view(broken->bytes).substr(message_at + 9);
    // Guards the subtraction below against wrapping round and requires at least one byte of value.
    ASSERT_GT(framed.size(), 9u);
    // 8 bytes of length, the value, then one line break: 109 framed bytes hold a value of 100.
    // This works because MESSAGE ends the datagram.
    const std::string_view value = framed.substr(8, framed.size() - 9);
    EXPECT_EQ(framed.substr(0, 8), le64(value.size()));
    EXPECT_TRUE(value.starts_with(broken_prefix)) << value;
    EXPECT_EQ(framed.back(), '\n');

    // Over 300 KB: an empty datagram carrying a sealed memory file.
    const auto large = journal.receive();
    ASSERT_TRUE(large.has_value());
    EXPECT_EQ(large->bytes, "");
    ASSERT_GE(large->fd, 0);
    // Compared for equality, so an extra seal fails as well as a missing one.
    EXPECT_EQ(fcntl(large->fd, F_GET_SEALS), F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    const auto large_fields = decode_entry(large->entry());
    ASSERT_EQ(large_fields.size(), 6u);
    EXPECT_EQ(large_fields[2], Field("CODE_FILE", "src/config/pause.cpp"));
    EXPECT_TRUE(large_fields[5].second.starts_with("interpret_mon_pause_strings: Dayperiod string=" + long_pause +
                                                   " => "));

    const auto configuration = journal.receive();
    ASSERT_TRUE(configuration.has_value());
    const auto configuration_fields = decode_entry(configuration->entry());
    ASSERT_EQ(configuration_fields.size(), 6u);
    EXPECT_TRUE(configuration_fields[5].second.starts_with("Effective configuration: Cfg { "));
}

TEST(JournalEndToEnd, EachOutputHasItsOwnLevel) {
    CPUSLACK_REQUIRE_PRIVATE_MOUNTS();
    std::filesystem::create_directories("/run/systemd/journal");
    // The line looked for is logged at TRACE, so a level of debug drops it from that output alone.
    // In the last case INVOCATION_ID is present but empty, and that is enough to keep the line off
    // the console.
    const struct {
        const char* name;
        std::vector<std::string> env;
        const char* journal_level;
        bool console;
        bool journal;
    } cases[] = {
        {"console and journal", {"CPUSLACK_LOG=trace"}, "trace", true, true},
        {"journal level filters", {"CPUSLACK_LOG=trace"}, "debug", true, false},
        {"console level filters", {"CPUSLACK_LOG=debug"}, "trace", false, true},
        {"service", {"CPUSLACK_LOG=trace", "INVOCATION_ID="}, "trace", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new receiver for each case keeps one run's entries from being counted in the next.
        JournalReceiver journal(journal_socket);
        TempDir dir;
        const auto cfg = dir.write("cpuslack.yaml", std::string("journal_log_level: ") + c.journal_level +
                                                        "\nworkdir: " + dir.path() + "/missing\n");
        // The first case expects a trace line despite "-l error", so CPUSLACK_LOG has to outrank
        // the option.
        const auto run = run_cpuslack({"-r", "-c", cfg, "-l", "error"}, c.env);
        const std::string line = "heavy_operation_interval: 36";
        EXPECT_EQ(run.out.starts_with(line + "\n"), c.console) << run.out;
        const auto sent = messages(received_entries(journal));
        // Other entries may still arrive when this line is filtered out, so the first text is
        // compared rather than the list expected to be empty.
        EXPECT_EQ(!sent.empty() && sent.front() == line, c.journal);
    }
}
