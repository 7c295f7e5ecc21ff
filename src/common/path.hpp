#pragma once

#include <string>
#include <string_view>

namespace cpuslack {

// "{directory}/{name}", with no doubled separator.
std::string join_path(const std::string& directory, std::string_view name);

} // namespace cpuslack
