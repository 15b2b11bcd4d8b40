// What each program's main() does around its main flow: the stop signals
// set up first, and on Windows the arguments' wildcards expanded, as a Unix
// shell would (cmd.exe passes them on as they are; MinGW's runtime expands
// them when a program asks). Included once, by each program's main.cpp.
#pragma once

#include "frame/output_file.hpp"

#ifdef _WIN32
int _dowildcard = -1;
#endif

inline int tool_main(int (*run)(int, char**), int argc, char** argv) {
    prepare_output_signals();
    return run(argc, argv);
}
