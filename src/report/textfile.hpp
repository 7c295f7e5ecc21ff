#pragma once

#include "common/error.hpp"

#include <string>
#include <string_view>

namespace cpuslack::report {

// "{directory}/cpuslack.prom", with no doubled separator.
std::string textfile_path(const std::string& directory);

// Replaces the metrics file in `directory` atomically: a ".cpuslack.prom.XXXXXX"
// file (the collector reads only *.prom) written whole, synced, made 0644 and
// renamed into place. On any failure the temporary file is removed and the
// file in place is left as it was. SIGTERM, SIGINT and SIGHUP wait until the
// temporary file is renamed or removed.
Result<void> write_textfile(const std::string& directory, std::string_view content);

} // namespace cpuslack::report
