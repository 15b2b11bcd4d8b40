/*
 * Gives whole-tool fuzz targets one scratch tree, built on the first call and shared by later
 * runs, which must each end with the check that empties work/.
 */
#include "fuzz/fuzz_check.hpp"

#include <random>
#include <string>
#include <unistd.h>

namespace fuzz {

const ToolScratch& tool_scratch() {
    static const ToolScratch scratch = [] {
        ToolScratch s;
        std::random_device rd;
        // The pid separates processes running at once; the random number covers a pid used again
        // later.
        s.root = std::filesystem::temp_directory_path() /
                 ("archunpack-fuzz-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(s.root / "in");
        std::filesystem::create_directories(s.root / "work");
        s.archive = s.root / "in" / "archive";
        s.work = s.root / "work";
        std::filesystem::current_path(s.work);
        FUZZ_CHECK(std::freopen("/dev/null", "w", stdout) != nullptr);
        // An exception leaving an exit handler would call std::terminate, hence the error_code
        // overload.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
        });
        return s;
    }();
    return scratch;
}

void check_and_clear_scratch(const ToolScratch& scratch) {
    std::fflush(stdout);
    std::size_t beside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.root)) {
        (void)entry;
        ++beside;
    }
    // Just in/ and work/: a file written to ../x makes three.
    FUZZ_CHECK(beside == 2);
    for (const auto& entry : std::filesystem::directory_iterator(scratch.work)) {
        // is_regular_file follows links, so a link to a regular file needs the second test.
        FUZZ_CHECK(entry.is_regular_file() && !entry.is_symlink());
        const std::string name = entry.path().filename().string();
        // POSIX allows backslashes and colons in a file name.
        FUZZ_CHECK(name.find_first_of("/\\:") == std::string::npos);
        std::filesystem::remove(entry.path());
    }
}

} // namespace fuzz
