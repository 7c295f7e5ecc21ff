#include "report/json.hpp"

#include "common/version.hpp"
#include "profile/profile_json.hpp"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace cpuslack::report {

namespace {

const char* recording_name(Recording recording) {
    switch (recording) {
    case Recording::no_workdir: return "no_workdir";
    case Recording::no_state_file: return "no_state_file";
    case Recording::empty_state_file: return "empty_state_file";
    case Recording::recorded: return "recorded";
    }
    return "";
}

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// 7 rows of 24 hours, Monday first.
template <class Cell, class Write>
void week_grid(JsonWriter& json, const char* key, const ByHourOfWeek<Cell>& cells, Write write) {
    json.Key(key);
    json.StartArray();
    for (std::size_t day = 0; day < 7; ++day) {
        json.StartArray();
        for (std::size_t hour = 0; hour < 24; ++hour) write(cells[day * 24 + hour]);
        json.EndArray();
    }
    json.EndArray();
}

void write_profile(JsonWriter& json, const ProfileFacts& profile) {
    const auto optional_count = [&json](const std::optional<std::uint64_t>& value) {
        value ? json.Uint64(*value) : json.Null();
    };
    json.StartObject();
    json.Key("weeks_kept");
    json.Uint64(profile.weeks_kept);
    json.Key("weeks_recorded");
    json.Uint64(profile.weeks_recorded);
    json.Key("first_week_start");
    if (profile.first_week_start_day) {
        const std::string date = fmt::format("{}", IsoDate{*profile.first_week_start_day});
        json.String(date.c_str(), static_cast<rapidjson::SizeType>(date.size()));
    } else {
        json.Null();
    }
    json.Key("cpus");
    json.Uint64(profile.n_cpus);
    week_grid(json, "free_cpus", profile.free_cpus, optional_count);
    week_grid(json, "peak_busy_cpus", profile.peak_busy_cpus, optional_count);
    week_grid(json, "ticks", profile.ticks, [&json](std::uint64_t ticks) { json.Uint64(ticks); });
    json.Key("file");
    json.String(profile.file_path.c_str(), static_cast<rapidjson::SizeType>(profile.file_path.size()));
    json.Key("problem");
    profile.problem.empty()
        ? json.Null()
        : json.String(profile.problem.c_str(), static_cast<rapidjson::SizeType>(profile.problem.size()));
    json.EndObject();
}

} // namespace

std::string render_json(const Facts& facts) {
    rapidjson::StringBuffer buffer;
    JsonWriter json(buffer);
    const auto optional_int = [&](const char* key, std::optional<std::int64_t> value) {
        json.Key(key);
        value ? json.Int64(*value) : json.Null();
    };

    json.StartObject();
    json.Key("version");
    json.String(program_version);
    json.Key("removable_cpus");
    json.Uint64(facts.removable_cpus);
    json.Key("cpus");
    json.Uint64(facts.n_cpus);
    json.Key("qualified_cpus");
    json.Uint64(facts.qualified_cpus);
    json.Key("held_back_by_minimum");
    json.Bool(facts.held_back_by_minimum);
    json.Key("answer_from_low_total_usage");
    json.Bool(facts.answer_from_low_total_usage);
    json.Key("next_cpu_streak_s");
    json.Uint64(facts.next_cpu.streak_s);
    json.Key("low_total_usage_s");
    json.Uint64(facts.low_total_usage_s);

    json.Key("measure_interval_s");
    json.Uint64(facts.measure_interval_s);
    json.Key("threshold_low_usage_pct");
    json.Uint64(facts.threshold_low_usage_pct);
    json.Key("certainty_time_s");
    json.Int64(facts.certainty_time_s);
    json.Key("certainty_ticks");
    json.Int64(facts.certainty_ticks);
    json.Key("minimum_cpu_count");
    json.Uint64(facts.minimum_cpu_count);

    json.Key("recording");
    json.String(recording_name(facts.recording));
    json.Key("state_file");
    json.String(facts.state_file_path.c_str(), static_cast<rapidjson::SizeType>(facts.state_file_path.size()));
    optional_int("state_saved_timestamp_s", facts.state_saved_s);
    optional_int("state_age_s", facts.state_age_s);
    json.Key("save_interval_s");
    json.Uint64(facts.save_interval_s);
    json.Key("state_stale");
    json.Bool(facts.state_stale);
    json.Key("monitoring_paused");
    json.Bool(facts.monitoring_paused);
    json.Key("counters_reset");
    json.Bool(facts.counters_reset);
    json.Key("recorded_levels");
    json.Uint64(facts.recorded_levels);

    json.Key("levels");
    json.StartArray();
    for (const auto& row : facts.streak_rows) {
        json.StartObject();
        json.Key("from");
        json.Uint64(row.first_level);
        json.Key("to");
        json.Uint64(row.last_level);
        json.Key("streak_s");
        json.Uint64(row.longest_s);
        json.Key("shortest_streak_s");
        json.Uint64(row.shortest_s);
        json.Key("qualifies");
        json.Bool(row.shortest_qualifies);
        json.EndObject();
    }
    json.EndArray();
    if (facts.profile) {
        json.Key("profile");
        write_profile(json, *facts.profile);
    }
    json.EndObject();

    std::string out(buffer.GetString(), buffer.GetSize());
    out.push_back('\n');
    return out;
}

} // namespace cpuslack::report
