#pragma once

#include "program/options.hpp"

#include <string>
#include <variant>

namespace cpuslack::report {

enum class OutputForm { text, json, prometheus, textfile };

struct ReportCommandLine {
    std::string cfgfile = "/etc/cpuslack.yaml";
    OutputForm form = OutputForm::text;
    // The directory of --textfile.
    std::string textfile_dir;
};

// cpuslack-report [-c|--cfgfile <cfgfile>] [--json | --prometheus | --textfile <dir>];
// help, version and usage errors as cpuslack's.
std::variant<ReportCommandLine, EarlyExit> parse_report_command_line(int argc, const char* const* argv);

} // namespace cpuslack::report
