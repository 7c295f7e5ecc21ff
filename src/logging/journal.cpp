#include "logging/journal.hpp"

#include "common/file_io.hpp"
#include "common/text.hpp"

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace cpuslack::logging {

namespace {

// A buffer grown by one very large entry is given back rather than kept for
// the life of the process.
constexpr std::size_t retained_payload_capacity = std::size_t{64} * 1024;

// spdlog counts up from trace to critical, syslog priorities count down:
// trace 7, debug 6, info 5, warn 4, err 3.
char priority_digit(spdlog::level::level_enum level) { return static_cast<char>('7' - level); }

std::string executable_path() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).native();
}

} // namespace

std::string syslog_identifier(std::string_view executable_path) {
    const std::size_t slash = executable_path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? executable_path : executable_path.substr(slash + 1);
    return to_lossy_utf8(name);
}

std::expected<JournalWriter, int> probe_journal(std::string_view socket_path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket_path.size() >= sizeof address.sun_path) {
        return std::unexpected(ENAMETOOLONG);
    }
    std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
    const auto address_length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_path.size() + 1);

    FileDescriptor fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.is_open()) {
        return std::unexpected(errno);
    }
    if (sendto(fd.get(), nullptr, 0, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), address_length) < 0) {
        return std::unexpected(errno);
    }
    return JournalWriter(std::move(fd), address, address_length, syslog_identifier(executable_path()));
}

JournalWriter::JournalWriter(FileDescriptor socket, const sockaddr_un& address, socklen_t address_length,
                             std::string identifier)
    : socket_(std::move(socket)), address_(address), address_length_(address_length),
      identifier_(std::move(identifier)) {}

void JournalWriter::write(spdlog::level::level_enum level, const spdlog::source_loc& source,
                          std::string_view message) {
    payload_.clear();
    const char priority = priority_digit(level);
    append_field("PRIORITY", {&priority, 1});
    append_field("TARGET", "cpuslack");
    // Every statement of the program carries its location; one without it
    // (default source_loc, null file name) gets no code fields.
    if (!source.empty()) {
        char line[16];
        const auto converted = std::to_chars(line, line + sizeof line, source.line);
        append_field("CODE_FILE", source.filename);
        append_field("CODE_LINE", {line, converted.ptr});
    }
    append_field("SYSLOG_IDENTIFIER", identifier_);
    append_field("MESSAGE", message);
    send_payload();
    if (payload_.capacity() > retained_payload_capacity) {
        payload_ = std::string();
    }
}

void JournalWriter::append_field(std::string_view name, std::string_view value) {
    payload_.append(name);
    if (value.find('\n') == std::string_view::npos) {
        payload_ += '=';
        payload_.append(value);
        payload_ += '\n';
        return;
    }
    payload_ += '\n';
    auto length = static_cast<std::uint64_t>(value.size());
    for (int byte = 0; byte < 8; ++byte) {
        payload_ += static_cast<char>(length & 0xff);
        length >>= 8;
    }
    payload_.append(value);
    payload_ += '\n';
}

void JournalWriter::send_payload() {
    iovec part{payload_.data(), payload_.size()};
    msghdr message{};
    message.msg_name = &address_;
    message.msg_namelen = address_length_;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (sendmsg(socket_.get(), &message, MSG_NOSIGNAL) < 0 && (errno == EMSGSIZE || errno == ENOBUFS)) {
        send_payload_as_memfd();
    }
}

// Too large for one datagram: the journal reads the entry from a sealed memory
// file whose descriptor arrives with an empty datagram. It ignores unsealed ones.
void JournalWriter::send_payload_as_memfd() {
    const FileDescriptor memfd(memfd_create("journal-entry", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!memfd.is_open()) return;
    const int fd = memfd.get();
    if (write_all(fd, payload_) &&
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0) {
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof fd)]{};
        msghdr message{};
        message.msg_name = &address_;
        message.msg_namelen = address_length_;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof fd);
        std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
        sendmsg(socket_.get(), &message, MSG_NOSIGNAL);
    }
}

void JournalSink::sink_it_(const spdlog::details::log_msg& msg) {
    writer_.write(msg.level, msg.source, {msg.payload.data(), msg.payload.size()});
}

} // namespace cpuslack::logging
