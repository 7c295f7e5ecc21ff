#pragma once

#include "common/random.hpp"
#include "profile/local_clock.hpp"
#include "profile/profile_file.hpp"
#include "profile/week_profile.hpp"

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace cpuslack {

// The week-by-hour profile as monitor mode keeps it: each measured tick goes
// into the hour of the week it was measured in, and every save of the state
// also saves the profile.
class ProfileRecording {
public:
    // `random` must outlive the recording.
    ProfileRecording(WeekProfile loaded, std::size_t weeks_kept, const std::string& workdir, Random& random,
                     LocalClock clock = LocalClock());

    struct Tick {
        std::uint64_t n_cpus = 0;
        std::uint64_t low_usage_cpus = 0;
    };

    // A tick measured at `now`. A change of the CPU count starts a new
    // profile, as it changes what a busy CPU is out of; a tick that read no
    // CPU is left out.
    void record(std::time_t now, Tick tick);

    void save() { saver_.save(profile_); }

    [[nodiscard]] const WeekProfile& profile() const { return profile_; }

private:
    WeekProfile profile_;
    std::size_t weeks_kept_;
    LocalClock clock_;
    ProfileSaver saver_;
};

} // namespace cpuslack
