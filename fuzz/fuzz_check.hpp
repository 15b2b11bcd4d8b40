// What every fuzz target shares: an invariant check that stops the run with
// a message libFuzzer keeps beside the reproducer, and a scratch folder for
// the targets that run a whole tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#define FUZZ_CHECK(cond)                                                                                     \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #cond);                \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

namespace fuzz {

// root/in holds the archive, root/work is the current directory of every
// run. Made once per process under the temporary folder, and removed when
// it exits; the tools' console output goes to /dev/null.
struct ToolScratch {
    std::filesystem::path root;
    std::filesystem::path archive;
    std::filesystem::path work;
};

const ToolScratch& tool_scratch();

// Checks that the run left only regular files in work/ and nothing new
// beside it, then empties work/ for the next run.
void check_and_clear_scratch(const ToolScratch& scratch);

// Where a target's input holds an archive and files to put into it, each
// file begins after this marker: a marker of a few bytes survives the
// mutations inside an archive or a file, where a length field would not.
// make_seeds writes its seeds with it.
inline constexpr std::string_view file_marker = "#FILE#";

// The input cut at every file_marker: the part before the first, then the
// part after each.
std::vector<std::span<const std::uint8_t>> marked_parts(std::span<const std::uint8_t> input);

// The same bytes make the same choices: an FNV-1a hash of the input, to
// seed a generator from.
std::uint32_t input_hash(std::span<const std::uint8_t> input);

} // namespace fuzz
