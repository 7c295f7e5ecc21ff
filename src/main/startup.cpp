#include "main/startup.hpp"

namespace cpuslack {

Result<void> run(int, char**) { return {}; }

int main_entry(int argc, char** argv) { return run(argc, argv) ? 0 : 1; }

} // namespace cpuslack
