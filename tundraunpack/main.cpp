/*
 * Runs run_tundraunpack through tool_main, whose result becomes the exit status.
 */
#include "tundraunpack/tundraunpack.hpp"

#include "frame/tool_main.hpp"

int main(int argc, char** argv) {
    return tool_main(run_tundraunpack, argc, argv);
}
