#include "holmpack.hpp"

#include "output_file.hpp"

int main(int argc, char** argv) {
    prepare_output_signals();
    return run_holmpack(argc, argv);
}
