#pragma once

// profile.json in the work directory: read at start-up and by the report,
// replaced whole at every save of the state.

#include "common/atomic_file.hpp"
#include "common/error.hpp"
#include "common/random.hpp"
#include "profile/week_profile.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace cpuslack {

inline constexpr std::string_view profile_file_name = "profile.json";
// Where a profile that cannot be read is kept.
inline constexpr std::string_view bad_profile_file_name = "profile.json.bad";

// "{workdir}/profile.json", with no doubled separator.
std::string profile_file_path(const std::string& workdir);

// The stored profile; none when there is no file. The error says why the file
// cannot be read or decoded.
Result<std::optional<WeekProfile>> read_profile_file(const std::string& path);

// Monitor mode's profile at start-up: the stored one when it was measured with
// this CPU count and measure interval, otherwise a new one. A profile is
// advisory, so a file that cannot be read or decoded stops nothing: it is
// logged, set aside as profile.json.bad, and a new profile starts. The weeks
// have room for `weeks_kept` + 1, so recording never allocates.
struct MeasuredWith {
    std::uint64_t n_cpus = 0;
    std::uint64_t measure_interval_s = 0;
};
WeekProfile load_profile(const std::string& workdir, MeasuredWith now, std::size_t weeks_kept);

// Replaces profile.json as the state is replaced (AtomicFileWriter). A failure
// is logged and loses only this save: the file keeps what it held.
class ProfileSaver {
public:
    // `random` must outlive the saver.
    ProfileSaver(std::string workdir, std::size_t weeks_kept, Random& random);

    void save(const WeekProfile& profile);

private:
    AtomicFileWriter writer_;
    fmt::memory_buffer json_;
};

} // namespace cpuslack
