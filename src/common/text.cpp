#include "common/text.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace cpuslack {

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xbf;
        if (b0 >= 0xc2 && b0 <= 0xdf) {
            length = 2;
        } else if (b0 >= 0xe0 && b0 <= 0xef) {
            length = 3;
            if (b0 == 0xe0) low = 0xa0;  // overlong
            if (b0 == 0xed) high = 0x9f; // surrogates
        } else if (b0 >= 0xf0 && b0 <= 0xf4) {
            length = 4;
            if (b0 == 0xf0) low = 0x90;  // overlong
            if (b0 == 0xf4) high = 0x8f; // above U+10FFFF
        } else {
            return false;
        }
        if (n - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xbf)) return false;
        }
        i += length;
    }
    return true;
}

Result<std::string> read_text_file(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(Error::os(errno));
    }
    std::string content;
    char buffer[8192];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int saved = errno;
            close(fd);
            return std::unexpected(Error::os(saved));
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    if (!is_valid_utf8(content)) {
        return std::unexpected(Error(std::string(invalid_utf8_message)));
    }
    return content;
}

} // namespace cpuslack
