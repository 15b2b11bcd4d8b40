/*
 * Gives fuzz targets a scratch folder, a check of it after a run, and two pure functions over the
 * input bytes. The first tool_scratch call moves the whole process into work/ and sends stdout to
 * /dev/null; later calls return the same paths. check_and_clear_scratch relies on that layout.
 */
#include "fuzz/fuzz_check.hpp"

#include <algorithm>
#include <random>
#include <string>
#include <unistd.h>

namespace fuzz {

const ToolScratch& tool_scratch() {
    static const ToolScratch scratch = [] {
        ToolScratch s;
        std::random_device rd;
        s.root = std::filesystem::temp_directory_path() /
                 ("archunpack-fuzz-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(s.root / "in");
        std::filesystem::create_directories(s.root / "work");
        s.archive = s.root / "in" / "archive";
        s.work = s.root / "work";
        std::filesystem::current_path(s.work);
        FUZZ_CHECK(std::freopen("/dev/null", "w", stdout) != nullptr);
        // A copy the exit can still read: the scratch itself may be gone by then.
        static const std::filesystem::path* const made = new std::filesystem::path(s.root);
        std::atexit([] {
            std::error_code ec;
            // Steps out of work/ before deleting it; the error code keeps a failed cleanup from
            // throwing during exit.
            std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
            std::filesystem::remove_all(*made, ec);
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
    // The two are in/ and work/. Only the root's own entries count, so an extra file inside in/
    // passes.
    FUZZ_CHECK(beside == 2);
    for (const auto& entry : std::filesystem::directory_iterator(scratch.work)) {
        FUZZ_CHECK(entry.is_regular_file() && !entry.is_symlink());
        const std::string name = entry.path().filename().string();
        FUZZ_CHECK(name.find_first_of("/\\:") == std::string::npos);
        std::filesystem::remove(entry.path());
    }
}

std::vector<std::span<const std::uint8_t>> marked_parts(std::span<const std::uint8_t> input) {
    std::vector<std::span<const std::uint8_t>> parts;
    auto from = input.begin();
    while (true) {
        const auto at = std::search(from, input.end(), file_marker.begin(), file_marker.end(),
                                    [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
        // Added before the end test, so even empty input yields one part. Parts can be empty:
        // "a#FILE#" gives "a", then an empty one.
        parts.emplace_back(from, at);
        if (at == input.end()) return parts;
        from = at + static_cast<std::ptrdiff_t>(file_marker.size());
    }
}

std::uint32_t input_hash(std::span<const std::uint8_t> input) {
    // Empty input returns this start value; the unsigned product below wraps modulo 2^32.
    std::uint32_t hash = 2166136261u;
    for (const std::uint8_t byte : input)
        hash = (hash ^ byte) * 16777619u;
    return hash;
}

} // namespace fuzz
