#include "state/state_file.hpp"

#include "common/file_descriptor.hpp"
#include "common/path.hpp"
#include "common/text.hpp"
#include "state/state_json.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace cpuslack {

namespace {

bool is_directory(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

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

} // namespace

std::string state_file_path(const std::string& workdir) {
    return join_path(workdir, state_file_name);
}

bool path_exists(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

Result<void> create_work_directory(const std::string& workdir) {
    if (auto created = create_directory_with_parents(workdir); !created) {
        return std::unexpected(std::move(created.error()).context("Could not create work directory " + workdir));
    }
    return {};
}

Result<void> create_empty_state_file(const std::string& path) {
    const FileDescriptor fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.is_open()) {
        return std::unexpected(Error::os(errno).context("Could not create state file at path " + path));
    }
    return {};
}

Result<std::string> read_state_file(const std::string& path) {
    auto read = read_text_file(path);
    if (!read) return std::unexpected(std::move(read.error()).context("Could not read from state file at path " + path));
    return read;
}

Result<std::optional<LowUsageCounts>> decode_state_file(std::string_view content, const std::string& path) {
    if (content.empty()) return std::nullopt;
    auto decoded = parse_state_json(content);
    if (!decoded) return std::unexpected(std::move(decoded.error()).context("Could not parse JSON from file " + path));
    return std::move(*decoded);
}

} // namespace cpuslack
