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
#include <vector>

// The image is five times the archive; nothing may make that overflow.
inline constexpr std::size_t song_archive_limit =
    std::numeric_limits<std::size_t>::max() / flaglz_image_factor;

// The decode leaves a mark about every this many bytes of output, so that
// the question of which packed bytes produced a range counts tokens from
// the nearest mark, never from the stream's start. A mark costs the decode
// one stop, a few hundred bytes on its careful loop: nothing measurable.
inline constexpr std::size_t song_image_mark_bytes = std::size_t{1} << 20;

struct SongImage {
    ByteBuffer bytes;
    std::size_t size = 0;
    std::size_t data_size = 0; // the decoded length
    bool cut_short = false;    // the stream stops inside a token
    // Token boundaries the decode passed, in order, about
    // song_image_mark_bytes of output apart.
    std::vector<FlaglzCursor> marks;
};

// One pass into the 5 * n image; an archive packed tighter than 5:1 grows
// it by half at a time as the decode goes on. False when memory runs out.
bool decode_to_song_image(std::span<const std::uint8_t> archive, SongImage& image);

// Bytes [start, end) of an image or a file.
struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// For each of `ranges` of the image (each start at most its end), the bytes
// of `archive`, the stream `image` was decoded from, that the decoder read
// while it produced them: from where the token that wrote the range's first
// byte starts to where the token that wrote its last byte ends (flaglz_places).
// An empty range is empty where the token writing its position starts. No
// token writes the bytes past the data: a range reaching past it runs to
// the archive's end. Equal ranges get equal spans.
std::vector<ByteRange> packed_ranges(std::span<const std::uint8_t> archive, const SongImage& image,
                                     std::span<const ByteRange> ranges);
