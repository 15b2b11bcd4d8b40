// The six programs as one WebAssembly program for the web page: the first
// argument names the program, the rest are its own, and its main flow runs
// as it does natively, on the page worker's in-memory file system.
#include "cobaltpack/cobaltpack.hpp"
#include "cobaltunpack/cobaltunpack.hpp"
#include "frame/tool_main.hpp"
#include "holmpack/holmpack.hpp"
#include "holmunpack/holmunpack.hpp"
#include "tundrapack/tundrapack.hpp"
#include "tundraunpack/tundraunpack.hpp"

#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    constexpr struct {
        std::string_view name;
        int (*run)(int, char**);
    } programs[] = {
        {"tundraunpack", run_tundraunpack}, {"cobaltunpack", run_cobaltunpack},
        {"holmunpack", run_holmunpack},     {"tundrapack", run_tundrapack},
        {"cobaltpack", run_cobaltpack},     {"holmpack", run_holmpack},
    };
    if (argc >= 2)
        for (const auto& program : programs)
            if (program.name == argv[1]) return tool_main(program.run, argc - 1, argv + 1);
    std::fputs("usage: archtool <program> [arguments]\n", stderr);
    return 2;
}
