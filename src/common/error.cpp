#include "common/error.hpp"

#include <cstring>
#include <fmt/format.h>

namespace cpuslack {

Error::Error(std::string message) { chain_.push_back(std::move(message)); }

Error Error::os(int errnum) { return Error(os_error_text(errnum)); }

Error Error::context(std::string outer) && {
    chain_.insert(chain_.begin(), std::move(outer));
    return std::move(*this);
}

std::string os_error_text(int errnum) {
    char buffer[256];
    // The GNU strerror_r may return a static string instead of filling the buffer.
    const char* description = strerror_r(errnum, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", description, errnum);
}

} // namespace cpuslack
