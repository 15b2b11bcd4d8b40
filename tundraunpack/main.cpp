#include "tundraunpack.hpp"

int main(int argc, char** argv) {
    return run_tundraunpack(argc, argv);
}
