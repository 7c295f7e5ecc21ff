#include "logging/setup.hpp"

#include "common/fault.hpp"
#include "common/text.hpp"
#include "logging/level.hpp"
#include "logging/log.hpp"

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <spdlog/sinks/stdout_sinks.h>

namespace cpuslack {

namespace {

std::optional<std::string_view> utf8_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return value;
}

} // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the order of the declaration, console first.
Result<void> setup_logging(std::string_view console_level_text, std::string_view journal_level_text,
                           std::string_view journal_socket) {
    const std::string_view console_text = utf8_environment("CPUSLACK_LOG").value_or(console_level_text);
    const auto console_level = logging::parse_level(console_text);
    if (!console_level) {
        return std::unexpected(Error(fmt::format("Unknown console log level: {}", console_text)));
    }
    const auto journal_level = logging::parse_level(journal_level_text);
    if (!journal_level) {
        return std::unexpected(Error("Unknown journald log level"));
    }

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
        console->set_level(*console_level);
        target.sinks().push_back(std::move(console));
        most_verbose = std::min(most_verbose, *console_level);
    }
    if (journal) {
        auto sink = std::make_shared<logging::JournalSink>(std::move(*journal));
        sink->set_level(*journal_level);
        target.sinks().push_back(std::move(sink));
        most_verbose = std::min(most_verbose, *journal_level);
    }
    target.set_level(most_verbose);

    if (!journal) {
        LOG_ERROR("couldn't connect to journald: {}", os_error_text(journal.error()));
    }
    return {};
}

} // namespace cpuslack
