/*
 * Hands the command line to run_archunpack() by way of tool_main().
 */
#include "archunpack/command.hpp"

#include "frame/tool_main.hpp"

int main(int argc, char** argv) {
    return tool_main(run_archunpack, argc, argv);
}
