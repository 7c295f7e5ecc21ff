#pragma once

// Collects what the process-wide logger emits while an instance lives, every
// level included, as "LEVEL message" lines (LEVEL: ERROR WARN INFO DEBUG TRACE).

#include "logging/log.hpp"

#include <memory>
#include <string>
#include <vector>

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

namespace cpuslack::test {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    [[nodiscard]] const std::vector<std::string>& lines() const { return sink_->lines; }
    void clear() { sink_->lines.clear(); }

private:
    struct Sink : spdlog::sinks::base_sink<spdlog::details::null_mutex> {
        std::vector<std::string> lines;
        void sink_it_(const spdlog::details::log_msg& msg) override;
        void flush_() override {}
    };
    std::shared_ptr<Sink> sink_;
    spdlog::level::level_enum previous_level_;
};

} // namespace cpuslack::test
