#include "report/facts.hpp"

#include "profile/profile_file.hpp"
#include "program/load_state.hpp"
#include "report/compute_facts.hpp"

#include <sys/stat.h>
#include <utility>
#include <variant>

namespace cpuslack::report {

namespace {

std::optional<std::int64_t> modification_time_s(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return std::nullopt;
    return static_cast<std::int64_t>(status.st_mtim.tv_sec);
}

} // namespace

Result<Facts> gather_facts(const Cfg& cfg, CpuList& cpus, Moment moment) {
    StateReading state;
    state.state_file_path = state_file_path(cfg.workdir);

    auto outcome = read_recorded_state(cfg, cpus);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    state.state_saved_s = modification_time_s(state.state_file_path);

    if (const auto* nothing = std::get_if<NothingRecorded>(&*outcome)) {
        // Recommend mode stops before reading /proc/stat when there is no work directory.
        cpus.build_if_empty();
        cpus.sample_if_due();
        state.n_cpus = cpus.count();
        if (*nothing == NothingRecorded::no_workdir) {
            state.recording = Recording::no_workdir;
        } else {
            state.recording = state.state_saved_s ? Recording::empty_state_file : Recording::no_state_file;
        }
    } else {
        auto& loaded = std::get<ReconciledState>(*outcome);
        state.recording = Recording::recorded;
        state.counters_reset = loaded.counters_reset;
        state.recorded_levels = loaded.prev_n_cpus;
        state.n_cpus = loaded.n_cpus;
        state.counters = std::move(loaded.usage_state);
    }
    Facts facts = compute_facts(cfg, moment, state);
    if (cfg.profile_weeks > 0) {
        const std::string path = profile_file_path(cfg.workdir);
        facts.profile = compute_profile_facts(read_profile_file(path), cfg.profile_weeks, path, moment.hour_of_week);
    }
    return facts;
}

} // namespace cpuslack::report
