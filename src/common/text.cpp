#include "common/text.hpp"

#include "common/file_descriptor.hpp"
#include "common/file_io.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>

namespace cpuslack {

Utf8Sequence next_utf8_sequence(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return {1, true};
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;  // overlong
        if (lead == 0xed) high = 0x9f; // surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;  // overlong
        if (lead == 0xf4) high = 0x8f; // above U+10FFFF
    } else {
        return {1, false};
    }
    std::size_t taken = 1;
    for (; taken < length && taken < text.size(); ++taken) {
        const auto next = static_cast<unsigned char>(text[taken]);
        if (next < (taken == 1 ? low : 0x80) || next > (taken == 1 ? high : 0xbf)) break;
    }
    return {taken, taken == length};
}

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        const auto sequence = next_utf8_sequence(text);
        if (!sequence.valid) return false;
        text.remove_prefix(sequence.length);
    }
    return true;
}

std::string to_lossy_utf8(std::string_view text) {
    std::string result;
    while (!text.empty()) {
        const auto sequence = next_utf8_sequence(text);
        result.append(sequence.valid ? text.substr(0, sequence.length) : "\xEF\xBF\xBD");
        text.remove_prefix(sequence.length);
    }
    return result;
}

std::optional<std::string_view> utf8_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return value;
}

Result<std::string> read_text_file(const std::string& path) {
    std::string content;
    {
        const FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.is_open()) return std::unexpected(Error::os(errno));
        if (auto read = read_all(fd.get(), content); !read) return std::unexpected(Error::os(read.error()));
    }
    if (!is_valid_utf8(content)) {
        return std::unexpected(Error(std::string(invalid_utf8_message)));
    }
    return content;
}

} // namespace cpuslack
