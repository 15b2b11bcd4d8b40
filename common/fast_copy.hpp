// The LZ copies both decoders share: the exact overlapping copy, and the
// fixed-width moves of their fast loops. A fast loop runs only where
// its input and output margins cover every move, so these moves may read and
// write past the bytes a token needs; what they leave past the decode front
// is overwritten by the next token, and the loop zeroes what is left when it
// ends. Header-only: both decoders use it, and holmunpack links nothing of
// the song tools.
#pragma once

#include <algorithm>
#include <bit>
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

// Repeats the `distance` bytes before dst (1..7 of them) over dst[0, length),
// as the overlapping copy would, in eight-byte stores that may run 7 bytes
// past the end.
inline void copy_short_period(std::uint8_t* dst, std::size_t distance, std::size_t length) {
    const std::uint8_t* src = dst - distance;
    std::uint8_t pattern[8];
    if constexpr (std::endian::native == std::endian::little) {
        // The bytes past the pattern are masked off before they are used.
        std::uint64_t word;
        std::memcpy(&word, src, 8);
        word &= ~std::uint64_t{0} >> (64 - 8 * distance);
        for (std::size_t shift = 8 * distance; shift < 64; shift *= 2)
            word |= word << shift;
        std::memcpy(pattern, &word, 8);
    } else {
        for (std::size_t k = 0; k < 8; ++k)
            pattern[k] = src[k % distance];
    }
    // A whole number of periods, so each store starts the pattern afresh.
    const std::size_t step = distance * (8 / distance);
    for (std::size_t i = 0; i < length; i += step)
        std::memcpy(dst + i, pattern, 8);
}
