// Run-table LZ: the scheme of the chunk archive's index and packed chunks.
//
// A packed block keeps its control bits and its data apart:
//   bytes 0-1  payload length P (little-endian): the bytes after this header
//   bytes 2-3  flag-area length F (little-endian)
//   4 ..       F flag bytes, one per group of up to eight tokens, bit 0 first;
//              0 is a literal, 1 a back-reference
//   4 + F ..   token bytes: a literal is one byte; a back-reference is a, b:
//              distance a + 1 (1..256), length b + 3 (3..258)
// The run table turns a whole flag byte into its token sequence with literal
// runs merged, so the decoder never looks at single bits.
#pragma once

#include "common/byte_order.hpp" // read_le16, read_le32
#include "common/match_runs.hpp"
#include "common/match_tree.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

inline constexpr std::size_t runlz_header_bytes = 4;
inline constexpr std::size_t runlz_payload_length_field = 0;
inline constexpr std::size_t runlz_flag_length_field = 2;
inline constexpr std::size_t runlz_payload_max = 0xFFFF;
inline constexpr std::size_t runlz_tokens_per_flag = 8;
inline constexpr std::size_t runlz_length_min = 3;
inline constexpr std::size_t runlz_length_max = 258;
static_assert(runlz_length_max == 255 + runlz_length_min);

// One row per flag byte value: 1..8 is a run of that many literals, 0 one
// back-reference, -1 the end of the flag byte's tokens (absent when all eight
// entries are used).
inline constexpr std::int8_t run_table_end = -1;
using RunTableRow = std::array<std::int8_t, runlz_tokens_per_flag>;
using RunTable = std::array<RunTableRow, 256>;

RunTable build_run_table();

// How far past the returned count a decode may change the output: bytes in
// [written, written + runlz_zeroed_tail_bytes) that lie within the output may be
// set to zero. Nothing past that window is ever written. So an output that
// was zero-filled (the chunk index) stays zero past the data.
inline constexpr std::size_t runlz_zeroed_tail_bytes = 32;

// Decodes the packed block `block` (its size is the block's end, header
// included) into `output` and returns the number of bytes decoded: out[0,
// result) is the data. A back-reference that lacks its second byte or
// reaches before the output's first byte ends the decode and writes nothing;
// a copy that would pass the output's end is cut there, so the data is
// always a prefix of the unbounded decode. Past it, see runlz_zeroed_tail_bytes.
std::size_t runlz_decode(const RunTable& table, std::span<std::uint8_t> output,
                         std::span<const std::uint8_t> block);

// The shortest block that decodes to `data`, into `block`. Returns false,
// leaving `block` as it was, when its payload would not fit the header's
// 16 bits (incompressible data near 64 KiB); the decode area is the caller's
// to respect.
bool runlz_encode(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& block);

// What an encode works in. One kept from block to block spares each block a
// megabyte of allocations, which the allocator would hand back to the
// system and fault in again, block after block.
struct RunlzScratch {
    MatchTree tree;
    std::vector<std::uint16_t> longest;  // by position: the longest back-reference
    std::vector<std::uint16_t> distance; // and the nearest one of that length
    std::vector<std::uint32_t> cost;
    std::vector<std::uint32_t> ends;
    std::vector<std::uint16_t> length_of;
    std::vector<std::uint8_t> flags;
    std::vector<std::uint8_t> tokens;
    MatchRuns runs; // with run trees
    bool operator==(const RunlzScratch&) const = default;
};

// True when the shortest block of `data` surely fits the 16-bit payload,
// told in a fraction of an encode's time from a parse no shorter than it:
// greedy, each match the nearest of three bytes or more that a hash
// recalls, until the rest would fit as literals. False tells nothing.
bool runlz_surely_fits(std::span<const std::uint8_t> data);

// The same block, made in `scratch`.
bool runlz_encode(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& block,
                  RunlzScratch& scratch);
