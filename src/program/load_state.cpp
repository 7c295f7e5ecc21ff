#include "program/load_state.hpp"

#include "logging/log.hpp"
#include "monitor/boot_sleep.hpp"
#include "state/save.hpp"

#include <string_view>
#include <utility>

namespace cpuslack {

namespace {

// Start-up's first read of /proc/stat; the count is what a fresh state compares with.
std::uint64_t first_cpu_count(CpuList& cpus) {
    cpus.build_if_empty();
    cpus.sample_if_due();
    return cpus.count();
}

// The steps both modes share once the file's content is in memory.
Result<ReconciledState> decode_and_reconcile(const Cfg& cfg, CpuList& cpus, std::string_view content,
                                             const std::string& path, std::uint64_t at_first_read, RunMode mode) {
    auto stored = decode_state_file(content, path);
    if (!stored) return std::unexpected(std::move(stored.error()));
    const std::optional<LowUsageCounts>& record = *stored;
    const LowUsageCounts fresh;
    LOG_TRACE("init: usage_state: {}", record ? *record : fresh);
    cpus.rebuild();
    auto reconciled = reconcile_usage_state(std::move(*stored), cfg.measure_interval_s, {at_first_read, cpus.count()},
                                            mode);
    if (reconciled.counters_reset) LOG_WARN("Counters reset, because measure interval was changed");
    return reconciled;
}

} // namespace

Result<ReconciledState> load_monitor_state(const Cfg& cfg, CpuList& cpus, Random& random, Sleeper sleep) {
    if (!path_exists(cfg.workdir)) {
        if (auto created = create_work_directory(cfg.workdir); !created) {
            return std::unexpected(std::move(created.error()));
        }
    }
    const std::uint64_t at_first_read = first_cpu_count(cpus);
    const std::string path = state_file_path(cfg.workdir);

    std::string content;
    if (!path_exists(path)) {
        LOG_INFO("No saved state to work with, starting fresh");
        LOG_DEBUG("Saving empty file at {}", path);
        if (auto created = create_empty_state_file(path); !created) return std::unexpected(std::move(created.error()));
    } else {
        LOG_INFO("Importing already saved state from {}", path);
        auto read = read_state_file(path);
        if (!read) return std::unexpected(std::move(read.error()));
        content = std::move(*read);
    }

    // A work directory that takes no save fails this start, not the first save one
    // interval later: only then do systemd's restarts meet its start limit.
    if (auto writable = check_temp_file_creation(cfg.workdir, random); !writable) {
        return std::unexpected(std::move(writable.error()));
    }
    // The file was read before the sleep; a change made during it is not seen.
    sleep_if_recently_booted(cfg.boot_time_sleep_s, uptime_s(), sleep);
    return decode_and_reconcile(cfg, cpus, content, path, at_first_read, RunMode::monitor);
}

Result<std::variant<ReconciledState, NothingRecorded>> read_recorded_state(const Cfg& cfg, CpuList& cpus) {
    if (!path_exists(cfg.workdir)) return NothingRecorded::no_workdir;
    const std::uint64_t at_first_read = first_cpu_count(cpus);
    const std::string path = state_file_path(cfg.workdir);

    if (!path_exists(path)) return NothingRecorded::no_state;
    auto content = read_state_file(path);
    if (!content) return std::unexpected(std::move(content.error()));
    if (content->empty()) return NothingRecorded::no_state;
    return decode_and_reconcile(cfg, cpus, *content, path, at_first_read, RunMode::recommend);
}

} // namespace cpuslack
