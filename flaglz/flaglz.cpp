// Flag-bit LZ decoder. One token loop serves both the real decode and the
// size-only pass that song tools use to size their image, so the two can
// never disagree about where a stream ends.
#include "flaglz.hpp"

#include <cstring>
#include <limits>

namespace {

// Decoder state, local to one call:
//   in_pos    bytes of input taken so far; remaining is input.size() - in_pos
//   flags     the current flag byte, shifted left once per further bit; the
//             bit under test is always 0x80
//   bits_left bits of `flags` not yet used plus one; starts at 1 so the first
//             request fetches a flag byte
//   out_pos   bytes written; out_pos <= capacity
struct BitReader {
    std::span<const std::uint8_t> input;
    std::size_t in_pos = 0;
    unsigned flags = 0;
    unsigned bits_left = 1;

    // Returns false when a new flag byte is needed and no input is left.
    bool next_bit(bool& bit) {
        if (--bits_left > 0) {
            flags <<= 1;
        } else {
            if (in_pos == input.size()) return false;
            flags = input[in_pos++];
            bits_left = 8;
        }
        bit = (flags & 0x80) != 0;
        return true;
    }
    std::size_t bytes_left() const { return input.size() - in_pos; }
};

template <bool Write>
std::size_t decode_tokens(std::span<const std::uint8_t> input, std::uint8_t* out, std::size_t capacity) {
    BitReader in{input};
    std::size_t out_pos = 0;
    for (;;) {
        bool literal = false;
        if (!in.next_bit(literal) || in.bytes_left() == 0) return out_pos;
        if (literal) {
            if (out_pos == capacity) return out_pos;
            if constexpr (Write) out[out_pos] = input[in.in_pos];
            ++in.in_pos;
            ++out_pos;
            continue;
        }

        bool long_match = false;
        if (!in.next_bit(long_match)) return out_pos;
        std::size_t distance = 0;
        std::size_t length = 0;
        if (long_match) {
            if (in.bytes_left() < 2) return out_pos;
            const unsigned word = read_be16(input, in.in_pos);
            in.in_pos += 2;
            distance = flaglz_long_distance_max - (word >> flaglz_long_length_bits);
            const unsigned code = word & ((1u << flaglz_long_length_bits) - 1);
            if (code != 0) {
                length = code + 2;
            } else {
                // Note: an extension byte of 0 is a one-byte copy, not an end marker.
                if (in.bytes_left() < 1) return out_pos;
                length = std::size_t{input[in.in_pos++]} + 1;
            }
        } else {
            bool b1 = false;
            bool b2 = false;
            if (!in.next_bit(b1) || !in.next_bit(b2)) return out_pos;
            if (in.bytes_left() < 1) return out_pos;
            length = flaglz_short_length_min + 2 * std::size_t{b1} + std::size_t{b2};
            distance = flaglz_short_distance_max - input[in.in_pos++];
        }

        if (distance > out_pos) return out_pos;
        const bool cut = length > capacity - out_pos;
        if (cut) length = capacity - out_pos;
        if constexpr (Write) {
            std::uint8_t* dst = out + out_pos;
            const std::uint8_t* src = dst - distance;
            if (distance >= length) {
                std::memcpy(dst, src, length);
            } else {
                // Overlapping copy: a distance shorter than the length repeats
                // the last `distance` bytes, so it must go byte by byte.
                for (std::size_t i = 0; i < length; ++i)
                    dst[i] = src[i];
            }
        }
        out_pos += length;
        if (cut) return out_pos;
    }
}

} // namespace

void flaglz_decode(std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                   std::size_t& written) {
    written = 0;
    written = decode_tokens<true>(input, output.data(), output.size());
}

std::size_t flaglz_decoded_size(std::span<const std::uint8_t> input) {
    return decode_tokens<false>(input, nullptr, std::numeric_limits<std::size_t>::max());
}
