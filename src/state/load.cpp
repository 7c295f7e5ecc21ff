#include "state/load.hpp"

#include "common/file_descriptor.hpp"
#include "common/text.hpp"
#include "logging/log.hpp"
#include "state/state_json.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace cpuslack {

namespace {

// Any failure to get the status, lack of permission included, counts as absent.
bool exists(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

bool is_directory(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Creates the directory and every missing parent with 0777 less the umask.
Result<void> create_directory_with_parents(const std::string& path) {
    for (auto slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string parent = path.substr(0, slash);
        if (mkdir(parent.c_str(), 0777) != 0 && errno != EEXIST) {
            return std::unexpected(Error::os(errno));
        }
    }
    if (mkdir(path.c_str(), 0777) != 0) {
        // Taken before is_directory's stat can replace it: a dangling symbolic link
        // fails with EEXIST here, not with the ENOENT of following it.
        const int error = errno;
        if (!(error == EEXIST && is_directory(path))) return std::unexpected(Error::os(error));
    }
    return {};
}

Result<void> create_empty_file(const std::string& path) {
    const FileDescriptor fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.is_open()) return std::unexpected(Error::os(errno));
    return {};
}

} // namespace

Result<LoadOutcome> load_usage_state(const Cfg& cfg, RunMode mode, CpuList& cpus,
                                     const std::function<void()>& boot_time_sleep) {
    const bool monitor = mode == RunMode::monitor;

    if (!exists(cfg.workdir)) {
        if (!monitor) return NothingRecorded::no_workdir;
        if (auto created = create_directory_with_parents(cfg.workdir); !created) {
            return std::unexpected(std::move(created.error()).context("Could not create work directory " + cfg.workdir));
        }
    }

    cpus.build_if_empty();

    cpus.sample_if_due();
    LoadedState loaded;
    loaded.prev_n_cpus = cpus.count();
    loaded.state_file_path = state_file_path(cfg.workdir);
    const std::string& path = loaded.state_file_path;

    std::string content;
    if (!exists(path)) {
        if (!monitor) return NothingRecorded::no_state;
        LOG_INFO("No saved state to work with, starting fresh");
        LOG_DEBUG("Saving empty file at {}", path);
        if (auto created = create_empty_file(path); !created) {
            return std::unexpected(std::move(created.error()).context("Could not create state file at path " + path));
        }
    } else {
        if (monitor) LOG_INFO("Importing already saved state from {}", path);
        auto read = read_text_file(path);
        if (!read) {
            return std::unexpected(std::move(read.error()).context("Could not read from state file at path " + path));
        }
        content = std::move(*read);
        if (!monitor && content.empty()) return NothingRecorded::no_state;
    }

    // The file was read before the sleep; a change made during it is not seen.
    if (monitor) boot_time_sleep();

    if (!content.empty()) {
        auto decoded = parse_state_json(content);
        if (!decoded) {
            return std::unexpected(std::move(decoded.error()).context("Could not parse JSON from file " + path));
        }
        loaded.usage_state = std::move(*decoded);
        loaded.prev_n_cpus = loaded.usage_state.lowusage_counts.size();
    }
    LowUsageCounts& state = loaded.usage_state;
    LOG_TRACE("init: usage_state: {}", state);

    if (state.last_measure_interval_s == 0) {
        state.last_measure_interval_s = cfg.measure_interval_s;
    } else if (state.last_measure_interval_s != cfg.measure_interval_s) {
        // Saved with interval 0, so the next start adopts whatever is configured then.
        state = LowUsageCounts{};
        loaded.counters_reset = true;
        LOG_WARN("Counters reset, because measure interval was changed");
    }

    cpus.rebuild();
    loaded.n_cpus = cpus.count();
    if (loaded.n_cpus < loaded.prev_n_cpus) {
        state.total_lowusage_count = 0;
    }
    if (monitor) {
        state.lowusage_counts.resize(loaded.n_cpus);
    }
    return loaded;
}

} // namespace cpuslack
