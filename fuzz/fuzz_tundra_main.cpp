// The whole of tundraunpack on any archive file, in a scratch folder: it must
// end normally with one of its statuses and leave only plain files in the
// current folder.
#include "fuzz/fuzz_check.hpp"
#include "tundraunpack/tundraunpack.hpp"

#include "tests/support/tool_run.hpp"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::ToolScratch& scratch = fuzz::tool_scratch();
    support::write_file(scratch.archive, std::span(data, size));
    std::string program = "tundraunpack";
    std::string path = scratch.archive.string();
    std::string raw = "raw";
    char* argv[] = {program.data(), path.data(), raw.data(), nullptr};
    const int packed = run_tundraunpack(2, argv);
    FUZZ_CHECK(packed == 0 || packed == -3);
    fuzz::check_and_clear_scratch(scratch);
    const int unpacked = run_tundraunpack(3, argv);
    FUZZ_CHECK(unpacked == 0 || unpacked == -3);
    fuzz::check_and_clear_scratch(scratch);
    return 0;
}
