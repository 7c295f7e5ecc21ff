/*
 * Joins a directory and a name into one path.
 */
#include "common/path.hpp"

namespace cpuslack {

std::string join_path(const std::string& directory, std::string_view name) {
    std::string joined = directory;
    // An empty directory gets the slash too, so "" and "a" give "/a".
    if (!joined.ends_with('/')) joined += '/';
    joined += name;
    return joined;
}

} // namespace cpuslack
