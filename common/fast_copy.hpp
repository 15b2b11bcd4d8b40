// The LZ copies both decoders share: the exact overlapping copy, and the
// fixed-width moves of their fast loops. A fast loop runs only where
// its input and output margins cover every move, so these moves may read and
// write past the bytes a token needs; what they leave past the decode front
// is overwritten by the next token, and the loop zeroes what is left when it
// ends. Header-only: both decoders use it, and holmunpack links nothing of
// the song tools.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Moves N bytes through a register-sized local, so source and destination may
// overlap: all N are read before any is written.
template <std::size_t N>
inline void move_bytes(std::uint8_t* dst, const std::uint8_t* src) {
    std::uint8_t block[N];
    std::memcpy(block, src, N);
    std::memcpy(dst, block, N);
}

// dst[0, length) = src[0, length) in 16-byte moves, for a source whose first
// `length` bytes are all written before the copy starts (src + length <= dst)
// or lie at least 16 bytes back (dst - src >= 16). Writes up to 15 bytes past
// dst + length.
inline void copy_wide(std::uint8_t* dst, const std::uint8_t* src, std::size_t length) {
    for (std::size_t i = 0; i < length; i += 16)
        move_bytes<16>(dst + i, src + i);
}

// dst[0, length) = the bytes `distance` back, with the overlapping-copy
// meaning (a distance shorter than the length repeats the last `distance`
// bytes), writing nothing past dst + length. Blocks start at min(distance,
// length) and double, all read from dst - distance: each block's source is
// already written and ends where the block begins, so plain copies give the
// same bytes as a byte-by-byte copy.
inline void copy_overlapping(std::uint8_t* dst, std::size_t distance, std::size_t length) {
    const std::uint8_t* src = dst - distance;
    std::size_t block = std::min(distance, length);
    for (std::size_t done = 0; done < length; block *= 2) {
        const std::size_t step = std::min(block, length - done);
        std::memcpy(dst + done, src, step);
        done += step;
    }
}
