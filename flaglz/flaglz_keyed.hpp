// The flag-bit encoder with a choice of match-tree key, so the tests, the
// fuzzer and the benchmark can check that the hashed keys give the very
// bytes the two-byte one does, and time them side by side.
#pragma once

#include "common/match_tree.hpp"
#include "flaglz/flaglz.hpp"

// The work of one thread: an input piece of this many bytes, after the 8192
// before it are replayed into a tree of its own (3 % more work), small
// enough that the threads finish together and the shortest path, which
// follows them from the end, is not left waiting long. Any even size gives
// the same bytes; the fuzzer takes small ones, to reach many pieces.
inline constexpr std::size_t flaglz_piece_bytes = std::size_t{1} << 18;

// The key flaglz_encode searches with.
inline constexpr MatchTreeKey flaglz_search_key = {.hash = MatchTreeHash::hash_of_four, .runs = true};

std::vector<std::uint8_t> flaglz_encode_keyed(std::span<const std::uint8_t> data, unsigned threads,
                                              const FlaglzProgress& progress, MatchTreeKey key,
                                              std::size_t piece_bytes = flaglz_piece_bytes);

// For the tests, the fuzzer and the benchmark: the size of the shortest
// stream for `data`, whether or not readers can hold it: what flaglz_encode
// gives where that packs no tighter than 5:1, and the bound it gives bytes
// up against where it does.
std::size_t flaglz_shortest_size(std::span<const std::uint8_t> data, unsigned threads = 0);
