/*
 * Passes run_holmunpack to tool_main, whose result becomes the process's exit status.
 */
#include "holmunpack.hpp"

#include "tool_main.hpp"

int main(int argc, char** argv) {
    return tool_main(run_holmunpack, argc, argv);
}
