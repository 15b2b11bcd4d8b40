// Replacing parts of an image in place: the bytes around each replaced run
// are kept as they are and only move by what the runs before them grew or
// shrank. The format modules' updates use it, so a member not replaced keeps
// every byte, and only its position changes.
#pragma once

#include "common/member_name.hpp"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// How an update of an archive's image ended: `refused` comes with a refusal.
enum class UpdateEnd { updated, damaged, refused };

// Why a song image is refused for its size: its offsets and sizes are 32 bits.
inline constexpr char image_too_big_reason[] = "the archive would pass 4 GiB";

// The new bytes for the member written as `file_name`, or null to keep it.
using ReplacementFor = std::function<const std::vector<std::uint8_t>*(const std::string& file_name)>;

struct SpliceRun {
    std::size_t start; // old[start, end) becomes `bytes`
    std::size_t end;
    std::span<const std::uint8_t> bytes;
};

// `old` with every run replaced; the runs are sorted, disjoint and inside `old`.
inline std::vector<std::uint8_t> splice_image(std::span<const std::uint8_t> old,
                                              std::span<const SpliceRun> runs) {
    std::vector<std::uint8_t> image;
    std::size_t kept_from = 0;
    for (const SpliceRun& run : runs) {
        assert(kept_from <= run.start && run.start <= run.end && run.end <= old.size());
        image.insert(image.end(), old.begin() + static_cast<std::ptrdiff_t>(kept_from),
                     old.begin() + static_cast<std::ptrdiff_t>(run.start));
        image.insert(image.end(), run.bytes.begin(), run.bytes.end());
        kept_from = run.end;
    }
    image.insert(image.end(), old.begin() + static_cast<std::ptrdiff_t>(kept_from), old.end());
    return image;
}
