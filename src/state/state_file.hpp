#pragma once

#include <string>

namespace cpuslack {

// "{workdir}/state.json", with no doubled separator.
std::string state_file_path(const std::string& workdir);

} // namespace cpuslack
