/*
 * Hooks a recording sink into the shared logger: construction attaches it and opens up the level,
 * each message is stored as one string, and destruction undoes both.
 */
#include "support/log_capture.hpp"

#include <algorithm>

namespace cpuslack::test {

namespace {

const char* level_name(spdlog::level::level_enum level) {
    switch (level) {
    case spdlog::level::err: return "ERROR";
    case spdlog::level::warn: return "WARN";
    case spdlog::level::info: return "INFO";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::trace: return "TRACE";
    default: return "OTHER";
    }
}

} // namespace

void LogCapture::Sink::sink_it_(const spdlog::details::log_msg& msg) {
    // The payload is a view with no guaranteed terminator, hence the explicit size.
    lines.push_back(std::string(level_name(msg.level)) + " " + std::string(msg.payload.data(), msg.payload.size()));
}

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()), previous_level_(logging::logger().level()) {
    sink_->set_level(spdlog::level::trace);
    logging::logger().sinks().push_back(sink_);
    // The logger filters before its sinks do, so without this debug messages could be dropped
    // early.
    logging::logger().set_level(spdlog::level::trace);
}

LogCapture::~LogCapture() {
    auto& sinks = logging::logger().sinks();
    // Matches by pointer, so other sinks keep their order.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    logging::logger().set_level(previous_level_);
}

} // namespace cpuslack::test
