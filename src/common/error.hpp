#pragma once

#include <expected>
#include <string>
#include <vector>

namespace cpuslack {

// A failure on its way up to the entry point: the outermost message first,
// then each cause down to the root one.
class Error {
public:
    explicit Error(std::string message);

    // An operating-system error, rendered as its description and " (os error N)".
    static Error os(int errnum);

    // This error becomes the cause of a new, outer message.
    [[nodiscard]] Error context(std::string outer) &&;

    [[nodiscard]] const std::string& message() const { return chain_.front(); }
    [[nodiscard]] const std::vector<std::string>& chain() const { return chain_; }

private:
    std::vector<std::string> chain_;
};

template <class T = void>
using Result = std::expected<T, Error>;

// The description of an errno value with " (os error N)" appended.
std::string os_error_text(int errnum);

} // namespace cpuslack
