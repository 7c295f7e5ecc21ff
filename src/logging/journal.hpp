#pragma once

// The journal output: one entry per event in the journal's native protocol,
// sent on an unbound local datagram socket.

#include "common/file_descriptor.hpp"

#include <expected>
#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>

namespace cpuslack::logging {

inline constexpr std::string_view journal_socket_path = "/run/systemd/journal/socket";

class JournalWriter;

// Creates the socket and sends one empty datagram to `socket_path`. On success
// the writer keeps that socket; otherwise the errno of the failed call.
std::expected<JournalWriter, int> probe_journal(std::string_view socket_path = journal_socket_path);

// Writes entries with the fields PRIORITY, TARGET, CODE_FILE, CODE_LINE,
// SYSLOG_IDENTIFIER and MESSAGE. A failed send loses the entry.
class JournalWriter {
public:
    JournalWriter(JournalWriter&& other) noexcept = default;
    JournalWriter& operator=(JournalWriter&&) = delete;
    ~JournalWriter() = default;

    void write(spdlog::level::level_enum level, const spdlog::source_loc& source, std::string_view message);

private:
    friend std::expected<JournalWriter, int> probe_journal(std::string_view socket_path);
    JournalWriter(FileDescriptor socket, const sockaddr_un& address, socklen_t address_length, std::string identifier);

    void append_field(std::string_view name, std::string_view value);
    void send_payload();
    void send_payload_as_memfd();

    FileDescriptor socket_;
    sockaddr_un address_;
    socklen_t address_length_;
    std::string identifier_;
    std::string payload_; // kept between entries, so that a warm writer does not allocate
};

// SYSLOG_IDENTIFIER: the last component of the executable's path, each maximal
// invalid UTF-8 sequence replaced by U+FFFD.
std::string syslog_identifier(std::string_view executable_path);

// Hands each event that passes its level to the writer.
class JournalSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    explicit JournalSink(JournalWriter writer) : writer_(std::move(writer)) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    JournalWriter writer_;
};

} // namespace cpuslack::logging
