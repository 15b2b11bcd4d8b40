// The image every reader of the song formats walks, decoded from an
// archive: max(5 * n, decoded length) bytes for an archive of n, the decoded
// data from its first byte and zeros past it. The tools and the library
// both decode through it, so they walk the same bytes.
#pragma once

#include "common/byte_buffer.hpp"
#include "flaglz/flaglz.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

// The image is five times the archive; nothing may make that overflow.
inline constexpr std::size_t song_archive_limit =
    std::numeric_limits<std::size_t>::max() / flaglz_image_factor;

struct SongImage {
    ByteBuffer bytes;
    std::size_t size = 0;
    std::size_t data_size = 0; // the decoded length
    bool cut_short = false;    // the stream stops inside a token
};

// One pass into the 5 * n image; an archive packed tighter than 5:1 grows
// it by half at a time as the decode goes on. False when memory runs out.
bool decode_to_song_image(std::span<const std::uint8_t> archive, SongImage& image);
