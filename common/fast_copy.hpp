// Fixed-width moves for the decoders' fast loops. A fast loop runs only where
// its input and output margins cover every move, so these moves may read and
// write past the bytes a token needs; what they leave past the decode front
// is overwritten by the next token, and the loop zeroes what is left when it
// ends. Header-only: both decoders use it, and holmunpack links nothing of
// the song tools.
#pragma once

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
