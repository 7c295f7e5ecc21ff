// The configuration reader, followed by what start-up does with a Cfg it read.

#include "config/cfg.hpp"
#include "config/pause.hpp"
#include "trace_sink.hpp"
#include "logging/level.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace cpuslack;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::trace_to_nowhere();
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    auto cfg = parse_cfg(text);
    if (!cfg) return 0;
    // The "Effective configuration" rendering, with whatever strings the file held.
    (void)fmt::format("{}", *cfg);
    if (!validate_cfg(*cfg)) return 0;
    (void)heavy_operation_interval(cfg->measure_interval_s);
    (void)logging::parse_level(cfg->journal_log_level);
    if (auto periods = interpret_mon_pause_strings(cfg->mon_pauses)) {
        (void)build_pause_table(*periods);
    }
    return 0;
}
