// Flag-bit LZ decoder. A fast loop runs while the input and the room left
// cover any token's worst case, so its body needs no per-byte checks; a
// careful loop takes over at a token boundary and finishes. The careful loop
// also serves the size-only pass that song tools use to size their image, so
// the two can never disagree about where a stream ends.
//
// Bytes of the output past the final written count are left as the caller
// had them (song images rely on their zero fill); see TailGuard.
#include "flaglz.hpp"

#include <bit>
#include <cstring>
#include <limits>

namespace {

// Decoder state, shared by both loops:
//   in_pos   bytes of input taken so far; remaining is in_size - in_pos
//   flags    the unread bits of the current flag byte, at the top, zeros below
//   avail    how many bits of `flags` are unread; 0 means the next bit
//            request takes a new flag byte from the stream
//   out_pos  bytes written; out_pos <= capacity
struct Decoder {
    const std::uint8_t* in;
    std::size_t in_size;
    std::size_t in_pos = 0;
    std::uint32_t flags = 0;
    unsigned avail = 0;
    std::uint8_t* out;
    std::size_t capacity;
    std::size_t out_pos = 0;

    std::size_t bytes_left() const { return in_size - in_pos; }
    void fetch_flags() {
        flags = std::uint32_t{in[in_pos++]} << 24;
        avail = 8;
    }
    // Returns false when a new flag byte is needed and no input is left.
    bool next_bit(bool& bit) {
        if (avail == 0) {
            if (in_pos == in_size) return false;
            fetch_flags();
        }
        bit = (flags >> 31) != 0;
        flags <<= 1;
        --avail;
        return true;
    }
};

template <std::size_t N>
void move(std::uint8_t* dst, const std::uint8_t* src) {
    std::memcpy(dst, src, N);
}

// Exact copy of 0..15 bytes whose source ends at or before its destination,
// as two overlapping fixed-width moves.
void copy_short(std::uint8_t* dst, const std::uint8_t* src, std::size_t length) {
    if (length >= 8) {
        move<8>(dst, src);
        move<8>(dst + length - 8, src + length - 8);
    } else if (length >= 4) {
        move<4>(dst, src);
        move<4>(dst + length - 4, src + length - 4);
    } else {
        for (std::size_t i = 0; i < length; ++i)
            dst[i] = src[i];
    }
}

// out[pos..pos+length) = the bytes `distance` back, with the overlapping-copy
// meaning: a distance shorter than the length repeats the last `distance`
// bytes. Writes exactly `length` bytes.
void copy_match(std::uint8_t* out, std::size_t pos, std::size_t distance, std::size_t length) {
    std::uint8_t* dst = out + pos;
    const std::uint8_t* src = dst - distance;
    if (distance >= 16) {
        // Every 16-byte source lies wholly before its destination, so already written.
        if (length < 16) return copy_short(dst, src, length);
        std::size_t i = 0;
        for (; length - i >= 16; i += 16)
            move<16>(dst + i, src + i);
        if (i < length) move<16>(dst + length - 16, src + length - 16);
    } else if (distance >= length) {
        copy_short(dst, src, length);
    } else if (distance == 1) {
        std::memset(dst, *src, length);
    } else {
        // Blocks doubling from `distance`, all read from src: each block's
        // source is already written and ends where the block begins.
        std::size_t block = distance;
        for (std::size_t done = 0; done < length; block *= 2) {
            const std::size_t step = std::min(block, length - done);
            if (step < 16) {
                copy_short(dst + done, src, step);
            } else {
                std::memcpy(dst + done, src, step);
            }
            done += step;
        }
    }
}

// Worst cases of one fast-loop step: a flag byte and an eight-byte literal
// move in; a 256-byte match moved in 16-byte steps, and the 16 bytes past it
// that the tail guard reads, out.
constexpr std::size_t fast_input_margin = 16;
constexpr std::size_t fast_output_margin = flaglz_ext_length_max + 32;

// The fast loop's moves may write up to 15 bytes past their token, so the
// bytes just past out_pos are not always the caller's. Before each token
// writes, the guard keeps the caller's bytes that the token may reach, in a
// linear buffer indexed by output position (stores only, so no load waits on
// them); when the loop ends it puts out[out_pos, out_pos + 16) back, and
// nothing past the written count differs from what the caller had.
struct TailGuard {
    static constexpr std::size_t bytes = 4096;
    static constexpr std::size_t token_max = flaglz_ext_length_max;
    std::uint8_t saved[bytes];
    std::size_t first = 0; // output position of saved[0]

    void start(const std::uint8_t* out, std::size_t pos) {
        first = pos;
        std::memcpy(saved, out + pos, 16);
    }
    // Invariant: saved holds the caller's out[pos, pos + 16). A token of
    // `length` bytes moves that window to pos + length; out[pos + 16, ...)
    // is still the caller's, so keeping 16 bytes from there (or from the new
    // window itself, for a long token) keeps the invariant.
    void keep(const std::uint8_t* out, std::size_t pos, std::size_t length) {
        if (pos - first + token_max + 32 > bytes) {
            std::memmove(saved, saved + (pos - first), 16);
            first = pos;
        }
        const std::size_t from = length < 16 ? pos + 16 : pos + length;
        std::memcpy(saved + (from - first), out + from, 16);
    }
    void restore(std::uint8_t* out, std::size_t pos) const {
        std::memcpy(out + pos, saved + (pos - first), 16);
    }
};

// Runs while every step is sure of its input and room; leaves `d` at a token
// boundary. Returns false when a malformed token ended the decode.
bool decode_fast(Decoder& d) {
    if (d.bytes_left() < fast_input_margin || d.capacity - d.out_pos < fast_output_margin) return true;
    TailGuard guard;
    guard.start(d.out, d.out_pos);
    bool well_formed = true;
    while (d.bytes_left() >= fast_input_margin && d.capacity - d.out_pos >= fast_output_margin) {
        if (d.avail == 0) d.fetch_flags();
        // A token has at most four code bits. When this flag byte holds fewer,
        // the rest come from the next flag byte, which the stream places at
        // the cursor: right after this token's first bit, before its data.
        std::uint32_t peek = d.flags;
        if (d.avail < 4) peek |= std::uint32_t{d.in[d.in_pos]} << (24 - d.avail);
        const auto consume = [&](unsigned bits) {
            const bool refill = bits > d.avail;
            d.in_pos += refill;
            d.flags = refill ? peek << bits : d.flags << bits;
            d.avail = refill ? d.avail + 8 - bits : d.avail - bits;
        };

        if ((peek >> 31) != 0) {
            // A run of literals: every set bit at the top of this flag byte,
            // moved as one eight-byte block.
            const unsigned run = static_cast<unsigned>(std::countl_one(d.flags));
            guard.keep(d.out, d.out_pos, run);
            move<8>(d.out + d.out_pos, d.in + d.in_pos);
            d.in_pos += run;
            d.out_pos += run;
            d.flags <<= run;
            d.avail -= run;
            continue;
        }

        std::size_t distance = 0;
        std::size_t length = 0;
        if ((peek >> 30) != 0) {
            consume(2);
            const unsigned word = unsigned{d.in[d.in_pos]} << 8 | d.in[d.in_pos + 1];
            const unsigned code = word & ((1u << flaglz_long_length_bits) - 1);
            const std::size_t extension = d.in[d.in_pos + 2];
            distance = flaglz_long_distance_max - (word >> flaglz_long_length_bits);
            length = code != 0 ? code + 2 : extension + 1;
            d.in_pos += code != 0 ? 2 : 3;
        } else {
            const unsigned code = peek >> 28;
            consume(4);
            length = flaglz_short_length_min + code;
            distance = flaglz_short_distance_max - d.in[d.in_pos++];
        }
        if (distance > d.out_pos) {
            well_formed = false;
            break;
        }
        guard.keep(d.out, d.out_pos, length);
        std::uint8_t* dst = d.out + d.out_pos;
        if (distance >= 16) {
            // Each 16-byte source lies wholly before its destination.
            const std::uint8_t* src = dst - distance;
            for (std::size_t i = 0; i < length; i += 16)
                move<16>(dst + i, src + i);
        } else {
            copy_match(d.out, d.out_pos, distance, length);
        }
        d.out_pos += length;
    }
    guard.restore(d.out, d.out_pos);
    return well_formed;
}

// Token by token, checking every byte of input and of room; `Write` false
// only counts.
template <bool Write>
void decode_careful(Decoder& d) {
    for (;;) {
        bool literal = false;
        // Note: the end test comes after the first bit, whose flag byte may
        // be the stream's last byte.
        if (!d.next_bit(literal) || d.bytes_left() == 0) return;
        if (literal) {
            if (d.out_pos == d.capacity) return;
            if constexpr (Write) d.out[d.out_pos] = d.in[d.in_pos];
            ++d.in_pos;
            ++d.out_pos;
            continue;
        }

        bool long_match = false;
        if (!d.next_bit(long_match)) return;
        std::size_t distance = 0;
        std::size_t length = 0;
        if (long_match) {
            if (d.bytes_left() < 2) return;
            const unsigned word = unsigned{d.in[d.in_pos]} << 8 | d.in[d.in_pos + 1];
            d.in_pos += 2;
            distance = flaglz_long_distance_max - (word >> flaglz_long_length_bits);
            const unsigned code = word & ((1u << flaglz_long_length_bits) - 1);
            if (code != 0) {
                length = code + 2;
            } else {
                // Note: an extension byte of 0 is a one-byte copy, not an end marker.
                if (d.bytes_left() < 1) return;
                length = std::size_t{d.in[d.in_pos++]} + 1;
            }
        } else {
            bool b1 = false;
            bool b2 = false;
            if (!d.next_bit(b1) || !d.next_bit(b2)) return;
            if (d.bytes_left() < 1) return;
            length = flaglz_short_length_min + 2 * std::size_t{b1} + std::size_t{b2};
            distance = flaglz_short_distance_max - d.in[d.in_pos++];
        }

        if (distance > d.out_pos) return;
        const bool cut = length > d.capacity - d.out_pos;
        if (cut) length = d.capacity - d.out_pos;
        if constexpr (Write) copy_match(d.out, d.out_pos, distance, length);
        d.out_pos += length;
        if (cut) return;
    }
}

} // namespace

void flaglz_decode(std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                   std::size_t& written) {
    written = 0;
    Decoder d{input.data(), input.size(), 0, 0, 0, output.data(), output.size(), 0};
    if (decode_fast(d)) decode_careful<true>(d);
    written = d.out_pos;
}

std::size_t flaglz_decoded_size(std::span<const std::uint8_t> input) {
    Decoder d{input.data(), input.size(), 0, 0, 0, nullptr, std::numeric_limits<std::size_t>::max(), 0};
    decode_careful<false>(d);
    return d.out_pos;
}
