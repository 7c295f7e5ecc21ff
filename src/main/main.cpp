#include "main/startup.hpp"

int main(int argc, char** argv) { return cpuslack::main_entry(argc, argv); }
