#include "report/textfile.hpp"

#include "common/file_descriptor.hpp"
#include "common/file_io.hpp"

#include <cerrno>
#include <csignal>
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

// Holds back the signals that stop a run (SIGPIPE is ignored) while it
// lives: one that comes takes effect once the temporary file is renamed or
// removed, so that a stop never leaves it behind. Simpler than a handler,
// which would have to find and remove the file and raise the signal again.
class StopSignalsHeld {
public:
    StopSignalsHeld() {
        sigset_t stop_signals;
        sigemptyset(&stop_signals);
        for (const int stop_signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop_signals, stop_signal);
        sigprocmask(SIG_BLOCK, &stop_signals, &previous_);
    }
    ~StopSignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

private:
    sigset_t previous_{};
};

// Fills in the remaining steps once the temporary file exists; the caller removes it on failure.
Result<void> fill_and_rename(int fd, const std::string& temp_path, const std::string& target,
                             std::string_view content) {
    if (auto written = write_all(fd, content); !written) {
        return std::unexpected(Error::os(written.error()).context("Could not write temporary file " + temp_path));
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
    const StopSignalsHeld held;
    FileDescriptor fd(mkostemp(temp_path.data(), O_CLOEXEC));
    if (!fd.is_open()) {
        return std::unexpected(
            Error::os(errno).context("Could not create a temporary file in " + directory).context("Could not write " + target));
    }
    auto filled = fill_and_rename(fd.get(), temp_path, target, content);
    if (!filled) unlink(temp_path.c_str());
    fd.reset();
    if (!filled) return std::unexpected(std::move(filled.error()).context("Could not write " + target));
    return {};
}

} // namespace cpuslack::report
