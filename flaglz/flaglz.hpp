// Flag-bit LZ: the scheme both song archives are packed with, plus the
// big-endian readers their directories need.
//
// The stream interleaves flag bytes with data bytes. Each flag byte gives
// eight control bits, most significant first, and is taken from the stream
// only when its first bit is needed, so it sits between the data bytes of the
// tokens around it. Tokens (first bits, then data bytes):
//   1          literal: one byte
//   0 1        long match: big-endian word w; distance 8192 - (w >> 3);
//              length (w & 7) + 2, or when w & 7 == 0 one more byte e, length e + 1
//   0 0 b1 b2  short match: length 2 + 2*b1 + b2; one byte o, distance 256 - o
// There is no end marker: decoding ends when the input is used up.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr std::size_t flaglz_long_distance_max = 8192;
inline constexpr std::size_t flaglz_short_distance_max = 256;
inline constexpr unsigned flaglz_long_length_bits = 3;
inline constexpr std::size_t flaglz_long_length_min = 3;
inline constexpr std::size_t flaglz_long_length_max = 9;
inline constexpr std::size_t flaglz_ext_length_max = 256;
inline constexpr std::size_t flaglz_short_length_min = 2;
inline constexpr std::size_t flaglz_short_length_max = 5;
static_assert(flaglz_long_distance_max == (std::size_t{0x10000} >> flaglz_long_length_bits));
static_assert(flaglz_long_length_max == (1u << flaglz_long_length_bits) - 1 + 2);

// Decodes the whole of `input` into `output`, from its first byte on.
// `written` receives the number of bytes produced. A malformed token (one
// that needs more input than is left, or whose distance reaches before the
// output's first byte) ends the decode and writes nothing; a token that would
// pass the output's end is written up to the end, and the decode stops there.
// Bytes of `output` past `written` are never touched.
void flaglz_decode(std::span<const std::uint8_t> input, std::span<std::uint8_t> output, std::size_t& written);

// The number of bytes flaglz_decode would write given unlimited room, found
// without writing anything.
std::size_t flaglz_decoded_size(std::span<const std::uint8_t> input);

inline std::uint16_t read_be16(std::span<const std::uint8_t> buf, std::size_t pos) {
    assert(pos <= buf.size() && buf.size() - pos >= 2);
    return static_cast<std::uint16_t>(buf[pos] << 8 | buf[pos + 1]);
}

inline std::uint32_t read_be32(std::span<const std::uint8_t> buf, std::size_t pos) {
    assert(pos <= buf.size() && buf.size() - pos >= 4);
    return std::uint32_t{buf[pos]} << 24 | std::uint32_t{buf[pos + 1]} << 16 |
           std::uint32_t{buf[pos + 2]} << 8 | std::uint32_t{buf[pos + 3]};
}
