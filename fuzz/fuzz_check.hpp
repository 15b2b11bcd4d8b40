// What every fuzz target shares: an invariant check that stops the run with
// a message libFuzzer keeps beside the reproducer, and a scratch folder for
// the targets that run a whole tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#define FUZZ_CHECK(cond)                                                                                     \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #cond);                \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

namespace fuzz {

// root/in holds the archive, root/work is the current directory of every
// run. Made once per process; the tools' console output goes to /dev/null.
struct ToolScratch {
    std::filesystem::path root;
    std::filesystem::path archive;
    std::filesystem::path work;
};

const ToolScratch& tool_scratch();

// Checks that the run left only regular files in work/ and nothing new
// beside it, then empties work/ for the next run.
void check_and_clear_scratch(const ToolScratch& scratch);

} // namespace fuzz
