/*
 * Hands the packer's entry function to the shared main wrapper.
 */
#include "cobaltpack.hpp"

#include "tool_main.hpp"

int main(int argc, char** argv) {
    return tool_main(run_cobaltpack, argc, argv);
}
