/*
 * Brings the week profile into memory at start-up and writes it back whole at a save. load_profile
 * calls read_profile_file, which decodes the text with parse_profile_json, and turns each outcome,
 * a failure included, into a usable profile. ProfileSaver goes the other way, through one reused
 * buffer and the atomic writer. Both sides size their memory from `weeks_kept`, so a saver given a
 * smaller number than the loader may have to grow its buffer.
 */
#include "profile/profile_file.hpp"

#include "common/file_io.hpp"
#include "common/path.hpp"
#include "common/text.hpp"
#include "logging/log.hpp"
#include "profile/profile_json.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <utility>

namespace cpuslack {

std::string profile_file_path(const std::string& workdir) { return join_path(workdir, profile_file_name); }

Result<std::optional<WeekProfile>> read_profile_file(const std::string& path) {
    struct stat status {};
    // Only ENOENT means that there is no profile. lstat does not follow links, so a dangling
    // symbolic link counts as present; it and other lstat failures go on to the read.
    if (lstat(path.c_str(), &status) != 0 && errno == ENOENT) return std::nullopt;
    auto text = read_text_file(path);
    if (!text) return std::unexpected(std::move(text.error()));
    auto profile = parse_profile_json(*text);
    if (!profile) return std::unexpected(std::move(profile.error()));
    return std::optional<WeekProfile>(std::move(*profile));
}

WeekProfile load_profile(const std::string& workdir, MeasuredWith now, std::size_t weeks_kept) {
    const auto [n_cpus, measure_interval_s] = now;
    const std::string path = profile_file_path(workdir);
    WeekProfile fresh{.n_cpus = n_cpus, .measure_interval_s = measure_interval_s, .weeks = {}};
    fresh.weeks.reserve(weeks_kept + 1);

    auto stored = read_profile_file(path);
    if (!stored) {
        const std::string aside = join_path(workdir, bad_profile_file_name);
        // Moved before this returns, because a later save writes to the same path and would
        // replace the unreadable content.
        const auto moved = move_file(path, aside);
        LOG_WARN("Could not read the profile at {}: {}; {}, and a new profile starts", path,
                 fmt::join(stored.error().chain(), ": "),
                 moved ? fmt::format("it is kept as {}", aside)
                       : fmt::format("it could not be kept as {} ({})", aside, os_error_text(moved.error())));
        return fresh;
    }
    std::optional<WeekProfile>& found = *stored;
    if (!found) return fresh;
    WeekProfile& profile = *found;
    // Peaks and tick counts from another CPU count or interval cannot be mixed with new ones. The
    // old file stays in place until a save replaces it.
    if (profile.n_cpus != n_cpus || profile.measure_interval_s != measure_interval_s) {
        LOG_INFO("The profile at {} was measured with {} CPUs every {}s; a new one starts for {} CPUs every {}s",
                 path, profile.n_cpus, profile.measure_interval_s, n_cpus, measure_interval_s);
        return fresh;
    }
    // The decoder checks the order of the weeks but not their span, and the file may hold more
    // weeks than are kept now.
    keep_newest_weeks(profile, weeks_kept);
    profile.weeks.reserve(weeks_kept + 1);
    LOG_DEBUG("Continuing the profile at {} ({} weeks)", path, profile.weeks.size());
    // A reference into the read result: without the move it would be copied.
    // cppcheck-suppress returnStdMoveLocal
    return std::move(profile);
}

ProfileSaver::ProfileSaver(std::string workdir, std::size_t weeks_kept, Random& random)
    : writer_({.directory = std::move(workdir),
               .name = profile_file_name,
               .temp_prefix = ".tmp",
               .mode = ReplacedFileMode::umask_0644},
              random) {
    // Room for the widest form of every week, so that saves never allocate.
    json_.reserve(max_profile_json_size(weeks_kept));
}

void ProfileSaver::save(const WeekProfile& profile) {
    // Clearing keeps the reserved memory, which is what makes the reservation in the constructor
    // last.
    json_.clear();
    append_profile_json(json_, profile);
    if (const auto replaced = writer_.replace({json_.data(), json_.size()}); !replaced) {
        const ReplaceFailure& failure = replaced.error();
        LOG_WARN("Could not save the profile to {}: {}", writer_.target_path(),
                 failure.step == ReplaceStep::all_names_taken ? "too many temporary files exist"
                                                               : os_error_text(failure.os_error));
        return;
    }
    LOG_DEBUG("Saved the profile to {}", writer_.target_path());
}

} // namespace cpuslack
