// The whole of holmunpack on any archive file, in a scratch folder: it must
// end normally with one of its statuses and leave only plain files in the
// current folder.
#include "fuzz/fuzz_check.hpp"
#include "holmunpack/holmunpack.hpp"

#include "tests/support/tool_run.hpp"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::ToolScratch& scratch = fuzz::tool_scratch();
    support::write_file(scratch.archive, std::span(data, size));
    std::string program = "holmunpack";
    std::string path = scratch.archive.string();
    char* argv[] = {program.data(), path.data(), nullptr};
    const int status = run_holmunpack(2, argv);
    FUZZ_CHECK(status == 0 || status == 1);
    fuzz::check_and_clear_scratch(scratch);
    return 0;
}
