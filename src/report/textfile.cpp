#include "report/textfile.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cpuslack::report {

namespace {

std::string join(const std::string& directory, std::string_view name) {
    std::string joined = directory;
    if (!joined.ends_with('/')) joined += '/';
    joined += name;
    return joined;
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return false;
        if (written == 0) {
            // Nothing written and no error: the disk is full.
            errno = ENOSPC;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Fills in the remaining steps once the temporary file exists; the caller removes it on failure.
Result<void> fill_and_rename(int fd, const std::string& temp_path, const std::string& target,
                             std::string_view content) {
    if (!write_all(fd, content)) {
        return std::unexpected(Error::os(errno).context("Could not write temporary file " + temp_path));
    }
    // The collector runs as another user; mkstemp made the file private.
    if (fchmod(fd, 0644) != 0) {
        return std::unexpected(Error::os(errno).context("Could not set the mode of temporary file " + temp_path));
    }
    if (fsync(fd) != 0) {
        return std::unexpected(Error::os(errno).context("Could not sync temporary file " + temp_path));
    }
    if (rename(temp_path.c_str(), target.c_str()) != 0) {
        return std::unexpected(Error::os(errno).context("Could not rename " + temp_path + " to " + target));
    }
    return {};
}

} // namespace

std::string textfile_path(const std::string& directory) { return join(directory, "cpuslack.prom"); }

Result<void> write_textfile(const std::string& directory, std::string_view content) {
    const std::string target = textfile_path(directory);
    std::string temp_path = join(directory, ".cpuslack.prom.XXXXXX");
    const int fd = mkostemp(temp_path.data(), O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(
            Error::os(errno).context("Could not create a temporary file in " + directory).context("Could not write " + target));
    }
    auto filled = fill_and_rename(fd, temp_path, target, content);
    if (!filled) unlink(temp_path.c_str());
    close(fd);
    if (!filled) return std::unexpected(std::move(filled.error()).context("Could not write " + target));
    return {};
}

} // namespace cpuslack::report
