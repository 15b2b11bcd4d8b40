// Our own packers for both LZ schemes, used to make every fixture, demo and
// benchmark corpus. Tokens can be given one by one (to build exact or
// malformed streams), found by a greedy matcher over any data (for streams
// packed tighter than readers allow, and as the yardstick the optimal
// encoders beat), or packed by the shipped encoders (every well-formed
// fixture).
#pragma once

#include "tests/support/bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace support {

// A literal (distance 0) or a back-reference of `length` bytes from
// `distance` bytes back.
struct LzToken {
    std::size_t length = 1;
    std::size_t distance = 0;
    std::uint8_t literal = 0;
};

// The bytes a token list stands for, by the byte-by-byte overlapping copy.
Bytes expand_tokens(std::span<const LzToken> tokens);

// ---- flag-bit LZ ----

enum class FlagLzForm { literal, short_match, long_match, long_extended };

struct FlagLzToken {
    FlagLzForm form = FlagLzForm::literal;
    std::size_t length = 1;   // short 2..5, long 3..9, extended 1..256
    std::size_t distance = 0; // short 1..256, long and extended 1..8192
    std::uint8_t literal = 0;
};

// A stream under construction: flag bytes are placed where the decoder will
// fetch them, just before the first data byte that follows their first bit.
struct FlagLzStream {
    Bytes bytes;
    std::size_t flag_pos = 0;
    unsigned bits_used = 8;
};

void put_bit(FlagLzStream& stream, bool bit);
void put_token(FlagLzStream& stream, const FlagLzToken& token);
Bytes flaglz_stream_of(std::span<const FlagLzToken> tokens);

// The form the greedy packer would pick for a match, or literal.
FlagLzForm flaglz_form_for(std::size_t length, std::size_t distance);

// Greedy packing of `data`; decodes back to exactly `data`, however tight.
Bytes flaglz_pack_greedy(std::span<const std::uint8_t> data);

// The shipped encoder's stream for `data`: the shortest that readers, which
// decode into 5 times a stream's size, can hold.
Bytes flaglz_pack(std::span<const std::uint8_t> data);

// ---- run-table LZ ----

// A packed block (header, flag area, token area) for the tokens. Literals
// and back-references of distance 1..256, length 3..258.
Bytes runlz_block_of(std::span<const LzToken> tokens);

// Greedy packing of `data` into one block; its payload must fit 16 bits
// (std::length_error where it does not).
Bytes runlz_pack_greedy(std::span<const std::uint8_t> data);

// The shipped encoder's block for `data`, the shortest; std::length_error
// where its payload would not fit 16 bits.
Bytes runlz_pack(std::span<const std::uint8_t> data);

// runlz_encode for each of `inputs`, on `threads` threads (0: one per core):
// blocks[k] is the block of inputs[k], or empty where runlz_encode refuses
// it. The blocks are the same on any number of threads.
std::vector<std::vector<std::uint8_t>> runlz_encode_all(std::span<const std::span<const std::uint8_t>> inputs,
                                                        unsigned threads = 0);

} // namespace support
