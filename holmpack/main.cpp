#include "holmpack.hpp"

#include "output_file.hpp"

#ifdef _WIN32
// MinGW's runtime expands wildcards in the arguments when asked, as a Unix shell
// would: cmd.exe passes them on as they are.
int _dowildcard = -1;
#endif

int main(int argc, char** argv) {
    prepare_output_signals();
    return run_holmpack(argc, argv);
}
