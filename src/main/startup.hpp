#pragma once

#include "common/error.hpp"

namespace cpuslack {

// The start-up sequence and the chosen mode. Help, version, usage errors and
// mode errors end the process from inside; everything else comes back as an error.
Result<void> run(int argc, char** argv);

// Runs `run`, writes the error report on failure, and returns the exit status.
int main_entry(int argc, char** argv);

} // namespace cpuslack
