// The flag-bit encoder's match search over one piece of its input, what
// it finds at each position, and the state it works in, which a thread hands from one piece to the next:
// in a header of its own so the tests can hold a used state, reset, against
// a fresh one, field for field.
#pragma once

#include "common/match_runs.hpp"
#include "common/match_tree.hpp"
#include "flaglz/flaglz.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The longest match at each position within each distance class, and the
// nearest one of that length (so the choice, and the stream, is the same
// however the input is split among threads). A length of 0 is no match.
struct FlaglzCandidates {
    std::size_t far_length = 0; // within 8192 back, 3 to 256, or 0
    std::size_t far_distance = 1;
    std::size_t near_length = 0; // within 256 back, 2 to the short match's 5, or 0
    std::size_t near_distance = 1;
};

// The candidates as the search stores them, 4 bytes a position: far length - 1
// (0 for none, as 1 is never a match) in bits 0-7, far distance - 1 in bits
// 8-20, near length in bits 21-23, near distance - 1 in bits 24-31. The
// array is left unset until the search writes it, so that its pages are
// first touched by the threads.
using FlaglzPackedCandidates = std::uint32_t;
static_assert(flaglz_ext_length_max == 1 << 8 && flaglz_long_distance_max == 1 << 13 &&
              flaglz_short_length_max < 1 << 3 && flaglz_short_distance_max == 1 << 8);

inline FlaglzPackedCandidates flaglz_pack_candidates(const FlaglzCandidates& c) {
    return static_cast<FlaglzPackedCandidates>((c.far_length == 0 ? 0 : c.far_length - 1) |
                                               (c.far_distance - 1) << 8 | c.near_length << 21 |
                                               (c.near_distance - 1) << 24);
}

inline FlaglzCandidates flaglz_unpack_candidates(FlaglzPackedCandidates p) {
    const std::size_t far = p & 0xFFu;
    return {far + (far != 0), (p >> 8 & 0x1FFFu) + 1, p >> 21 & 7u, (p >> 24) + 1};
}

// Each position's nearest earlier one sharing its first three bytes, for a
// tree keyed by four: a chain of the positions by a hash of three, walked
// past those that merely share the hash. Positions are numbered as the
// tree's nodes are.
struct FlaglzTripleChain {
    std::vector<std::uint32_t> heads;    // by the hash, 1 << match_tree_hash_bits
    std::vector<std::uint32_t> previous; // by the id, 2 * flaglz_long_distance_max
    bool operator==(const FlaglzTripleChain&) const = default;
};
static_assert(2 * flaglz_long_distance_max > flaglz_long_distance_max + 1 &&
              std::has_single_bit(2 * flaglz_long_distance_max));

struct FlaglzSearchScratch {
    MatchTree tree;
    std::vector<std::uint32_t> last_pair; // by the byte pair: position + 1; 0 for none
    FlaglzTripleChain chain;
    MatchRuns runs; // with run trees
};

// The state a search of a piece whose window starts at `origin` begins in,
// in the memory `scratch` holds: whatever searched in it before leaves no
// trace.
void flaglz_reset_search(FlaglzSearchScratch& scratch, MatchTreeKey key, std::size_t origin);

// The candidates of every position of data[begin, end) into `found` (one a
// position), after the window before begin is replayed; `scratch` is reset
// first.
void flaglz_find_matches(std::span<const std::uint8_t> data, std::size_t begin, std::size_t end,
                         FlaglzPackedCandidates* found, MatchTreeKey key, FlaglzSearchScratch& scratch);
