#pragma once

#include "common/atomic_file.hpp"
#include "common/error.hpp"
#include "common/random.hpp"

#include <string>
#include <string_view>

namespace cpuslack::report {

// Replaces "{directory}/cpuslack.prom" through an AtomicFileWriter. The
// temporary ".cpuslack.prom.XXXXXX" escapes the collector, which reads only
// *.prom; the mode is 0644 whatever the umask, since the collector runs as
// another user. On any failure the file in place is left as it was.
Result<void> write_textfile(const std::string& directory, std::string_view content, Random& random,
                            unsigned max_temp_names = default_max_temp_names);

} // namespace cpuslack::report
