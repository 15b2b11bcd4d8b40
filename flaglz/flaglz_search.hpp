// The flag-bit encoder's match search over one piece of its input, and
// the state it works in, which a thread hands from one piece to the next:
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
                         std::uint32_t* found, MatchTreeKey key, FlaglzSearchScratch& scratch);
