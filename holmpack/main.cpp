/*
 * Hands the command line and run_holmpack to tool_main, returning its result.
 */
#include "holmpack/holmpack.hpp"

#include "frame/tool_main.hpp"

int main(int argc, char** argv) {
    return tool_main(run_holmpack, argc, argv);
}
