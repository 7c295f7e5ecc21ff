#include "report/run.hpp"

int main(int argc, char** argv) { return cpuslack::report::run_report(argc, argv); }
