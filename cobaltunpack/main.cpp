/*
 * Hands the command line to run_cobaltunpack and returns its status.
 */
#include "cobaltunpack.hpp"

int main(int argc, char** argv) {
    return run_cobaltunpack(argc, argv);
}
