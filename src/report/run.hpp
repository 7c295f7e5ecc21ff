#pragma once

namespace cpuslack::report {

// cpuslack-report from the command line to the exit status. It sets up no
// logging: nothing goes to the journal, and no log line reaches standard output.
int run_report(int argc, char** argv);

} // namespace cpuslack::report
