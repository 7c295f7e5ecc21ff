/*
 * Loops over descriptor calls until all data has passed, and a rename, with failures returned as
 * errno values.
 */
#include "common/file_io.hpp"

#include <cerrno>
#include <cstdio>

namespace cpuslack {

std::expected<void, int> read_all(int fd, std::string& out, ReadCall read_call) {
    char chunk[8192];
    for (;;) {
        const ssize_t got = read_call(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            // What earlier rounds appended stays in out.
            return std::unexpected(errno);
        }
        if (got == 0) return {};
        out.append(chunk, static_cast<std::size_t>(got));
    }
}

std::expected<void, int> write_all(int fd, std::string_view data, WriteCall write_call) {
    while (!data.empty()) {
        const ssize_t written = write_call(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        // Without this, a call that keeps returning 0 would loop forever, as data would never
        // shrink.
        if (written == 0) return std::unexpected(ENOSPC);
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::expected<void, int> move_file(const std::string& from, const std::string& to) {
    // An existing file at the new name is replaced; a move to another file system fails with
    // EXDEV.
    if (std::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
    return {};
}

} // namespace cpuslack
