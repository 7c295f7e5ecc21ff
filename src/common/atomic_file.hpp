#pragma once

#include "common/file_descriptor.hpp"
#include "common/random.hpp"

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace cpuslack {

// Six characters from A-Z a-z 0-9: the random part of a temporary file's name.
std::array<char, 6> random_name_suffix(Random& random);

// After this many names that are taken, the directory is assumed to be filled
// with leftovers rather than unlucky.
inline constexpr unsigned default_max_temp_names = 65536;

// The permission bits that the replaced file ends up with.
enum class ReplacedFileMode {
    // 0644 less the umask, as any file the process creates.
    umask_0644,
    // 0644 whatever the umask, for a file that another user reads.
    exact_0644,
};

struct ReplacedFile {
    // As given: a relative one is taken from the current directory at each call.
    std::string directory;
    std::string_view name;
    // The temporary file is this followed by six random characters.
    std::string_view temp_prefix;
    ReplacedFileMode mode;
    unsigned max_temp_names = default_max_temp_names;
};

// The step at which a replacement failed; each caller words its own messages.
enum class ReplaceStep { create, all_names_taken, write, set_mode, sync, rename };

struct ReplaceFailure {
    ReplaceStep step;
    // The errno of the failed call; 0 for all_names_taken.
    int os_error;
};

// Replaces a file atomically and durably: a new temporary file in the same
// directory is created exclusively, written whole, given its mode, synced and
// renamed onto the file, then the directory is synced (a failure of that is
// ignored: the file is in place). On every failure the temporary file is
// removed and the file keeps what it held. SIGTERM, SIGINT and SIGHUP wait
// while the temporary file exists, so that a stop never leaves it behind.
// The paths are built once: replacing allocates nothing.
class AtomicFileWriter {
public:
    // `random` draws the temporary names and must outlive the writer.
    AtomicFileWriter(const ReplacedFile& file, Random& random);

    std::expected<void, ReplaceFailure> replace(std::string_view content);

    // Creates a temporary file as a replacement would and removes it again:
    // whether replacing can work at all.
    std::expected<void, ReplaceFailure> try_create();

    [[nodiscard]] const std::string& directory() const { return directory_; }
    [[nodiscard]] const std::string& target_path() const { return target_path_; }
    // The temporary file of the last call, for messages.
    [[nodiscard]] const std::string& temp_path() const { return temp_path_; }

private:
    std::expected<FileDescriptor, ReplaceFailure> create_temp_file();
    std::expected<void, ReplaceFailure> fill_and_rename(int fd, std::string_view content) const;

    std::string directory_;
    std::string target_path_;
    // The last 6 characters are drawn again for each name.
    std::string temp_path_;
    ReplacedFileMode mode_;
    unsigned max_temp_names_;
    Random& random_;
};

} // namespace cpuslack
