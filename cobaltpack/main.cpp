#include "cobaltpack.hpp"

#include "output_file.hpp"

int main(int argc, char** argv) {
    prepare_output_signals();
    return run_cobaltpack(argc, argv);
}
