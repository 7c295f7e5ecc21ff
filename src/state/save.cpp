#include "state/save.hpp"

#include "common/path.hpp"
#include "common/render.hpp"
#include "logging/log.hpp"
#include "state/state_file.hpp"
#include "state/state_json.hpp"

#include <cstdlib>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace cpuslack {

namespace {

constexpr std::string_view create_failure = "Could not create temporary file";

AtomicFileWriter state_file_writer(std::string workdir, Random& random, unsigned max_temp_names) {
    return AtomicFileWriter({.directory = std::move(workdir),
                             .name = state_file_name,
                             .temp_prefix = ".tmp",
                             .mode = ReplacedFileMode::umask_0644,
                             .max_temp_names = max_temp_names},
                            random);
}

// A relative path as seen from the current directory, for error messages only.
// Falls back to the path as it is when the current directory is unknown.
std::string absolute_for_message(const std::string& path) {
    if (path.starts_with('/')) return path;
    char* cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) return path;
    std::string joined = join_path(cwd, path);
    std::free(cwd);
    return joined;
}

Error creation_error(const AtomicFileWriter& writer, const ReplaceFailure& failure) {
    std::string cause =
        failure.step == ReplaceStep::all_names_taken
            ? fmt::format("too many temporary files exist at path {}", Quoted{absolute_for_message(writer.directory())})
            : fmt::format("{} at path {}", os_error_text(failure.os_error),
                          Quoted{absolute_for_message(writer.temp_path())});
    return Error(std::move(cause)).context(std::string(create_failure));
}

} // namespace

StateSaver::StateSaver(std::string workdir, std::uint64_t heavy_operation_interval, Random& random,
                       unsigned max_temp_names)
    : heavy_operation_interval_(heavy_operation_interval),
      writer_(state_file_writer(std::move(workdir), random, max_temp_names)) {}

Result<void> check_temp_file_creation(const std::string& workdir, Random& random) {
    AtomicFileWriter writer = state_file_writer(workdir, random, default_max_temp_names);
    if (auto created = writer.try_create(); !created) return std::unexpected(creation_error(writer, created.error()));
    return {};
}

Result<void> StateSaver::save_state(const LowUsageCounts& usage_state, bool cpu_count_changed) {
    const std::uint64_t n = usage_state.n_ticks;
    const std::uint64_t k = heavy_operation_interval_;
    const std::uint64_t r = n % k;
    if (!is_due(usage_state, cpu_count_changed)) {
        LOG_TRACE("In save_state(), returning without persisting, because usage_state.n_ticks={}%{}={} which is not 0",
                  n, k, r);
        return {};
    }

    json_.clear();
    // Counters gain digits as they grow; the room for the widest keeps saves from allocating.
    json_.reserve(max_state_json_size(usage_state.lowusage_counts.size()));
    append_state_json(json_, usage_state);

    if (const auto replaced = writer_.replace({json_.data(), json_.size()}); !replaced) {
        const ReplaceStep step = replaced.error().step;
        if (step == ReplaceStep::create || step == ReplaceStep::all_names_taken) {
            return std::unexpected(creation_error(writer_, replaced.error()));
        }
        // Only the creation is fatal: the next due tick tries again.
        if (step == ReplaceStep::rename) {
            LOG_WARN("Could not rename temporary file");
        } else {
            LOG_WARN("Could not write to file {}", writer_.target_path());
        }
        return {};
    }

    LOG_DEBUG("In save_state(): Persisted file to {}", writer_.target_path());
    LOG_DEBUG("save_state() persisting, because usage_state.n_ticks={}%{}={} which is 0", n, k, r);
    return {};
}

} // namespace cpuslack
