#include "state/state_file.hpp"

namespace cpuslack {

std::string state_file_path(const std::string& workdir) {
    return workdir.ends_with('/') ? workdir + "state.json" : workdir + "/state.json";
}

} // namespace cpuslack
