#include "holmunpack.hpp"

int main(int argc, char** argv) {
    return run_holmunpack(argc, argv);
}
