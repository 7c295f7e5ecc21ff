#include "logging/log.hpp"

namespace cpuslack::logging {

spdlog::logger& logger() {
    static spdlog::logger instance = [] {
        spdlog::logger created("cpuslack");
        created.set_level(spdlog::level::off);
        return created;
    }();
    return instance;
}

} // namespace cpuslack::logging
