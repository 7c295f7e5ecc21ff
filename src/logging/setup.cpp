#include "logging/setup.hpp"

#include "common/fault.hpp"
#include "common/text.hpp"
#include "logging/level.hpp"
#include "logging/log.hpp"

#include <algorithm>
#include <memory>
#include <spdlog/sinks/stdout_sinks.h>

namespace cpuslack {

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the order of the declaration, console first.
Result<void> setup_logging(std::string_view console_level_text, std::string_view journal_level_text,
                           std::string_view journal_socket) {
    auto levels = logging::check_log_levels(console_level_text, journal_level_text);
    if (!levels) return std::unexpected(std::move(levels.error()));

    auto journal = logging::probe_journal(journal_socket);
    // Under the service manager the journal already receives standard output.
    const bool console_wanted = !journal || !utf8_environment("INVOCATION_ID");

    spdlog::logger& target = logging::logger();
    if (!target.sinks().empty()) {
        internal_fault("failed to set global default subscriber");
    }
    // Only present outputs count, so that a statement none of them shows is never formatted.
    auto most_verbose = spdlog::level::off;
    if (console_wanted) {
        auto console = std::make_shared<spdlog::sinks::stdout_sink_st>();
        console->set_pattern("%v");
        console->set_level(levels->console);
        target.sinks().push_back(std::move(console));
        most_verbose = std::min(most_verbose, levels->console);
    }
    if (journal) {
        auto sink = std::make_shared<logging::JournalSink>(std::move(*journal));
        sink->set_level(levels->journal);
        target.sinks().push_back(std::move(sink));
        most_verbose = std::min(most_verbose, levels->journal);
    }
    target.set_level(most_verbose);

    if (!journal) {
        LOG_ERROR("couldn't connect to journald: {}", os_error_text(journal.error()));
    }
    return {};
}

} // namespace cpuslack
