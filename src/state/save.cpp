#include "state/save.hpp"

#include "common/file_io.hpp"
#include "common/render.hpp"
#include "logging/log.hpp"
#include "state/state_file.hpp"
#include "state/state_json.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace cpuslack {

namespace {

constexpr std::string_view name_characters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view temp_prefix = ".tmp";
constexpr std::size_t suffix_length = 6;
// After this many names that are taken, the directory is assumed to be filled
// with leftovers rather than unlucky.
constexpr unsigned max_temp_names = 65536;
constexpr std::string_view create_failure = "Could not create temporary file";

std::string join(const std::string& directory, std::string_view name) {
    std::string joined = directory;
    if (!joined.ends_with('/')) joined += '/';
    joined += name;
    return joined;
}

// "{workdir}/.tmpXXXXXX": the X are drawn for each name.
std::string temp_path_pattern(const std::string& workdir) {
    return join(workdir, std::string(temp_prefix) + std::string(suffix_length, 'X'));
}

// A relative path as seen from the current directory, for error messages only.
// Falls back to the path as it is when the current directory is unknown.
std::string absolute_for_message(const std::string& path) {
    if (path.starts_with('/')) return path;
    char* cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) return path;
    std::string joined = join(cwd, path);
    std::free(cwd);
    return joined;
}

// Writes the whole buffer, then makes the data durable: without the sync, a
// power failure soon after the rename can leave a 0-byte state file on ext4 or XFS.
bool write_and_sync(int fd, const fmt::memory_buffer& data) {
    if (!write_all(fd, {data.data(), data.size()})) return false;
    int synced = 0;
    do {
        synced = fdatasync(fd);
    } while (synced != 0 && errno == EINTR);
    return synced == 0;
}

// Makes the rename itself durable. A failure is ignored: the new file is in place.
void sync_directory(const std::string& directory) {
    const FileDescriptor fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.is_open()) fsync(fd.get());
}

// Creates a new file under `temp_path`, whose last 6 characters are drawn
// again until the name is not taken; the name is left in `temp_path`.
Result<FileDescriptor> create_named_temp_file(std::string& temp_path, const std::string& workdir, Random& random) {
    char* const suffix = temp_path.data() + (temp_path.size() - suffix_length);
    for (unsigned attempt = 0; attempt < max_temp_names; ++attempt) {
        const auto drawn = random_name_suffix(random);
        std::copy(drawn.begin(), drawn.end(), suffix);
        int fd = -1;
        do {
            // O_EXCL: never an existing file, never through a symbolic link.
            fd = open(temp_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) return FileDescriptor(fd);
        if (errno == EEXIST || errno == EADDRINUSE) continue;
        const int error = errno;
        return std::unexpected(Error(fmt::format("{} at path {}", os_error_text(error),
                                                 Quoted{absolute_for_message(temp_path)})));
    }
    return std::unexpected(
        Error(fmt::format("too many temporary files exist at path {}", Quoted{absolute_for_message(workdir)})));
}

} // namespace

std::array<char, 6> random_name_suffix(Random& random) {
    std::array<char, 6> suffix{};
    for (char& c : suffix) {
        // The modulo bias over 2^64 values is far below anything that matters for a file name.
        c = name_characters[random.next() % name_characters.size()];
    }
    return suffix;
}

StateSaver::StateSaver(std::string workdir, std::uint64_t heavy_operation_interval, Random& random)
    : workdir_(std::move(workdir)),
      state_file_path_(state_file_path(workdir_)),
      heavy_operation_interval_(heavy_operation_interval),
      random_(random),
      temp_path_(temp_path_pattern(workdir_)) {}

Result<void> check_temp_file_creation(const std::string& workdir, Random& random) {
    std::string temp_path = temp_path_pattern(workdir);
    auto created = create_named_temp_file(temp_path, workdir, random);
    if (!created) return std::unexpected(std::move(created.error()).context(std::string(create_failure)));
    unlink(temp_path.c_str());
    return {};
}

Result<void> StateSaver::save_state(const LowUsageCounts& usage_state, bool cpu_count_changed) {
    const std::uint64_t n = usage_state.n_ticks;
    const std::uint64_t k = heavy_operation_interval_;
    const std::uint64_t r = n % k;
    if (!cpu_count_changed && r != 0) {
        LOG_TRACE("In save_state(), returning without persisting, because usage_state.n_ticks={}%{}={} which is not 0",
                  n, k, r);
        return {};
    }

    auto created = create_named_temp_file(temp_path_, workdir_, random_);
    if (!created) {
        return std::unexpected(std::move(created.error()).context(std::string(create_failure)));
    }
    FileDescriptor& fd = *created;

    json_.clear();
    // Counters gain digits as they grow; the room for the widest keeps saves from allocating.
    json_.reserve(max_state_json_size(usage_state.lowusage_counts.size()));
    append_state_json(json_, usage_state);

    if (!write_and_sync(fd.get(), json_)) {
        LOG_WARN("Could not write to file {}", state_file_path_);
        unlink(temp_path_.c_str());
        return {};
    }
    if (rename(temp_path_.c_str(), state_file_path_.c_str()) != 0) {
        unlink(temp_path_.c_str());
        fd.reset();
        LOG_WARN("Could not rename temporary file");
        return {};
    }
    fd.reset();
    sync_directory(workdir_);

    LOG_DEBUG("In save_state(): Persisted file to {}", state_file_path_);
    LOG_DEBUG("save_state() persisting, because usage_state.n_ticks={}%{}={} which is 0", n, k, r);
    return {};
}

} // namespace cpuslack
