#include "report/textfile.hpp"

#include <utility>

namespace cpuslack::report {

namespace {

Error failure_cause(const AtomicFileWriter& writer, const ReplaceFailure& failure) {
    const std::string& temp_path = writer.temp_path();
    switch (failure.step) {
    case ReplaceStep::create:
        return Error::os(failure.os_error).context("Could not create a temporary file in " + writer.directory());
    case ReplaceStep::all_names_taken:
        return Error("too many temporary files exist").context("Could not create a temporary file in " + writer.directory());
    case ReplaceStep::write: return Error::os(failure.os_error).context("Could not write temporary file " + temp_path);
    case ReplaceStep::set_mode:
        return Error::os(failure.os_error).context("Could not set the mode of temporary file " + temp_path);
    case ReplaceStep::sync: return Error::os(failure.os_error).context("Could not sync temporary file " + temp_path);
    case ReplaceStep::rename:
        return Error::os(failure.os_error).context("Could not rename " + temp_path + " to " + writer.target_path());
    }
    std::unreachable();
}

} // namespace

Result<void> write_textfile(const std::string& directory, std::string_view content, Random& random,
                            unsigned max_temp_names) {
    AtomicFileWriter writer({.directory = directory,
                             .name = "cpuslack.prom",
                             .temp_prefix = ".cpuslack.prom.",
                             .mode = ReplacedFileMode::exact_0644,
                             .max_temp_names = max_temp_names},
                            random);
    if (auto replaced = writer.replace(content); !replaced) {
        return std::unexpected(failure_cause(writer, replaced.error()).context("Could not write " + writer.target_path()));
    }
    return {};
}

} // namespace cpuslack::report
