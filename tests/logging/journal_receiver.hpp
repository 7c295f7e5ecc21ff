#pragma once

// A bound datagram socket that stands in for the journal, and a decoder for
// the entries it receives.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace cpuslack::test {

// One received datagram and the descriptor it carried, if any.
struct Datagram {
    std::string bytes;
    int fd = -1;

    Datagram() = default;
    Datagram(Datagram&& other) noexcept : bytes(std::move(other.bytes)), fd(std::exchange(other.fd, -1)) {}
    Datagram& operator=(Datagram&&) = delete;
    ~Datagram() {
        if (fd >= 0) close(fd);
    }

    // The entry: the datagram itself, or the file whose descriptor it carried.
    [[nodiscard]] std::string entry() const {
        if (fd < 0) return bytes;
        std::string content;
        char buffer[65536];
        ssize_t got = 0;
        while ((got = pread(fd, buffer, sizeof buffer, static_cast<off_t>(content.size()))) > 0) {
            content.append(buffer, static_cast<std::size_t>(got));
        }
        return content;
    }
};

class JournalReceiver {
public:
    // Bound in a temporary directory of its own.
    JournalReceiver() {
        std::string pattern = (std::filesystem::temp_directory_path() / "cpuslack-journal-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        directory_ = pattern;
        bind_to(directory_ + "/socket");
    }
    // Bound at `path`, which must not exist yet.
    explicit JournalReceiver(std::string path) { bind_to(std::move(path)); }
    ~JournalReceiver() {
        close(socket_);
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
        if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
    }
    JournalReceiver(const JournalReceiver&) = delete;
    JournalReceiver& operator=(const JournalReceiver&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] const std::string& directory() const { return directory_; }

    // The next datagram already sent, without waiting; nothing when none is queued.
    std::optional<Datagram> receive() {
        const ssize_t size = recv(socket_, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
        if (size < 0) return std::nullopt;
        Datagram datagram;
        datagram.bytes.resize(static_cast<std::size_t>(size));
        iovec part{datagram.bytes.data(), datagram.bytes.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (recvmsg(socket_, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC) != size) {
            throw std::runtime_error("recvmsg failed");
        }
        if (const cmsghdr* header = CMSG_FIRSTHDR(&message);
            header != nullptr && header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
            std::memcpy(&datagram.fd, CMSG_DATA(header), sizeof datagram.fd);
        }
        return datagram;
    }

private:
    void bind_to(std::string path) {
        path_ = std::move(path);
        socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (socket_ < 0 || bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("journal socket " + path_ + ": " + std::strerror(errno));
        }
    }

    std::string directory_;
    std::string path_;
    int socket_ = -1;
};

using Field = std::pair<std::string, std::string>;

// The fields of an entry in either form, NAME=value or NAME, length, value.
// An entry that breaks the framing gives what was read before the break.
inline std::vector<Field> decode_entry(std::string_view entry) {
    std::vector<Field> fields;
    while (!entry.empty()) {
        const auto end = entry.find_first_of("=\n");
        if (end == std::string_view::npos) break;
        std::string name(entry.substr(0, end));
        if (entry[end] == '=') {
            const auto line_end = entry.find('\n', end);
            if (line_end == std::string_view::npos) break;
            fields.emplace_back(std::move(name), entry.substr(end + 1, line_end - end - 1));
            entry.remove_prefix(line_end + 1);
            continue;
        }
        if (entry.size() < end + 9) break;
        std::uint64_t length = 0;
        for (int byte = 7; byte >= 0; --byte) {
            length = length << 8 | static_cast<unsigned char>(entry[end + 1 + static_cast<std::size_t>(byte)]);
        }
        const std::string_view rest = entry.substr(end + 9);
        if (rest.size() <= length || rest[length] != '\n') break;
        fields.emplace_back(std::move(name), rest.substr(0, length));
        entry = rest.substr(length + 1);
    }
    return fields;
}

} // namespace cpuslack::test
