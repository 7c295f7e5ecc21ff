// The profile file's reader, and the report's figures and grid from what it
// accepts. An accepted profile must be written and read back unchanged.

#include "profile/profile_json.hpp"
#include "report/profile_facts.hpp"
#include "report/profile_text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace cpuslack;

namespace {

// The precision bounds each print because a string_view need not end in a NUL, though a NUL inside
// the text still cuts the print short.
[[noreturn]] void fault(std::string_view what, std::string_view detail) {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(), static_cast<int>(detail.size()),
                 detail.data());
    // Abort raises SIGABRT, which a fuzzing engine records as a crash together with the input.
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto parsed = parse_profile_json(text);
    if (!parsed) {
        // A rejection is an ordinary outcome, so it only has to carry a message.
        if (parsed.error().message().empty()) fault("rejection without a reason", text);
        return 0;
    }

    fmt::memory_buffer written;
    append_profile_json(written, *parsed);
    const std::string_view json(written.data(), written.size());
    const auto reread = parse_profile_json(json);
    if (!reread) fault("written form does not read back", reread.error().message());
    // The values are compared, not the texts, so an input spelled differently from the writer's
    // form still passes. Reading *reread here relies on fault never returning.
    if (*reread != *parsed) fault("written form reads back as another profile", json);

    // Every hour of the week as the current one, and fewer weeks kept than stored.
    const std::size_t hour = size % hours_per_week;
    // Both limits use the same hour, taken from the input's length: a size of hours_per_week + 3
    // gives hour 3.
    for (const std::uint64_t weeks_kept : {std::uint64_t{1}, std::uint64_t{52}}) {
        // Each round passes its own copy of the profile, so the second limit starts from the same
        // data as the first.
        const auto facts = report::compute_profile_facts(std::optional<WeekProfile>(*parsed), weeks_kept,
                                                         "profile.json", hour);
        if (facts.weeks_recorded > weeks_kept) fault("more weeks recorded than kept", json);
        for (std::size_t h = 0; h < hours_per_week; ++h) {
            if (facts.free_cpus[h] && *facts.free_cpus[h] > facts.n_cpus) fault("more CPUs free than there are", json);
            // Checked in both directions: a figure without ticks fails, and so do ticks without a
            // figure.
            if (facts.free_cpus[h].has_value() != (facts.ticks[h] > 0)) fault("a measured hour without ticks", json);
        }
        (void)report::profile_section(facts, report::TextStyle::plain);
        (void)report::profile_section(facts, report::TextStyle::terminal);
    }
    return 0;
}
