#include "common/atomic_file.hpp"

#include "common/file_io.hpp"
#include "common/path.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace cpuslack {

namespace {

constexpr std::string_view name_characters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t suffix_length = 6;

// Holds back the signals that stop a process while it lives: one that comes
// takes effect once the temporary file is renamed or removed. Simpler than a
// handler, which would have to find and remove the file and raise the signal again.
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

std::unexpected<ReplaceFailure> failed(ReplaceStep step, int os_error) {
    return std::unexpected(ReplaceFailure{step, os_error});
}

int sync_data(int fd) {
    int synced = 0;
    do {
        synced = fdatasync(fd);
    } while (synced != 0 && errno == EINTR);
    return synced;
}

// Makes the rename itself durable. A failure is ignored: the new file is in place.
void sync_directory(const std::string& directory) {
    const FileDescriptor fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.is_open()) fsync(fd.get());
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

AtomicFileWriter::AtomicFileWriter(const ReplacedFile& file, Random& random)
    : directory_(file.directory),
      target_path_(join_path(directory_, file.name)),
      temp_path_(join_path(directory_, std::string(file.temp_prefix) + std::string(suffix_length, 'X'))),
      mode_(file.mode),
      max_temp_names_(file.max_temp_names),
      random_(random) {}

std::expected<void, ReplaceFailure> AtomicFileWriter::replace(std::string_view content) {
    const StopSignalsHeld held;
    auto created = create_temp_file();
    if (!created) return std::unexpected(created.error());
    FileDescriptor fd = std::move(*created);
    if (auto filled = fill_and_rename(fd.get(), content); !filled) {
        unlink(temp_path_.c_str());
        return filled;
    }
    fd.reset();
    sync_directory(directory_);
    return {};
}

std::expected<void, ReplaceFailure> AtomicFileWriter::try_create() {
    const StopSignalsHeld held;
    auto created = create_temp_file();
    if (!created) return std::unexpected(created.error());
    unlink(temp_path_.c_str());
    return {};
}

std::expected<FileDescriptor, ReplaceFailure> AtomicFileWriter::create_temp_file() {
    char* const suffix = temp_path_.data() + (temp_path_.size() - suffix_length);
    for (unsigned attempt = 0; attempt < max_temp_names_; ++attempt) {
        const auto drawn = random_name_suffix(random_);
        std::copy(drawn.begin(), drawn.end(), suffix);
        int fd = -1;
        do {
            // O_EXCL: never an existing file, never through a symbolic link.
            fd = open(temp_path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) return FileDescriptor(fd);
        if (errno != EEXIST && errno != EADDRINUSE) return failed(ReplaceStep::create, errno);
    }
    return failed(ReplaceStep::all_names_taken, 0);
}

// The steps once the temporary file exists; the caller removes it on failure.
std::expected<void, ReplaceFailure> AtomicFileWriter::fill_and_rename(int fd, std::string_view content) const {
    if (auto written = write_all(fd, content); !written) return failed(ReplaceStep::write, written.error());
    if (mode_ == ReplacedFileMode::exact_0644 && fchmod(fd, 0644) != 0) return failed(ReplaceStep::set_mode, errno);
    // Without the sync, a power failure soon after the rename can leave an empty file on ext4 or XFS.
    if (sync_data(fd) != 0) return failed(ReplaceStep::sync, errno);
    if (rename(temp_path_.c_str(), target_path_.c_str()) != 0) return failed(ReplaceStep::rename, errno);
    return {};
}

} // namespace cpuslack
