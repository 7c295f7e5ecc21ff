// The state-file reader. A record it accepts must be written and read back
// unchanged, and every rejection must say where the fault is.

#include "state/state_json.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace cpuslack;

namespace {

[[noreturn]] void fault(std::string_view what, std::string_view detail) {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(), static_cast<int>(detail.size()),
                 detail.data());
    // The process must end here, since callers go on to dereference results that they have just
    // found empty.
    std::abort();
}

bool is_number(std::string_view digits) {
    // The test for emptiness is needed because all_of holds for an empty range; names_place relies
    // on it before reading a first character.
    return !digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
}

// "... at line L column C", L and C from 1.
bool names_place(std::string_view message) {
    // The last occurrence counts, so the same words earlier in the message do not mislead the
    // search.
    const auto at = message.rfind(" at line ");
    if (at == std::string_view::npos) return false;
    const auto place = message.substr(at + 9);
    const auto column = place.find(" column ");
    if (column == std::string_view::npos) return false;
    const auto line = place.substr(0, column);
    const auto col = place.substr(column + 8);
    // The digit checks come first, so neither index reads an empty view. A leading zero is
    // refused, which rules out both "0" and "07".
    return is_number(line) && is_number(col) && line[0] != '0' && col[0] != '0';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto parsed = parse_state_json(text);
    if (!parsed) {
        if (!names_place(parsed.error().message())) fault("rejection without a place", parsed.error().message());
        return 0;
    }

    fmt::memory_buffer written;
    append_state_json(written, *parsed);
    const std::string_view json(written.data(), written.size());
    const auto reread = parse_state_json(json);
    if (!reread) fault("written form does not read back", reread.error().message());
    if (*reread != *parsed) fault("written form reads back as another record", json);

    // Equal records need not produce equal text, so the bytes are compared as well. This takes a
    // second buffer because json still points into the first.
    fmt::memory_buffer rewritten;
    append_state_json(rewritten, *reread);
    if (std::string_view(rewritten.data(), rewritten.size()) != json) fault("written form is not stable", json);
    return 0;
}
