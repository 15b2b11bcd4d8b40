// The flag-bit encoder with a choice of match-tree key, so the tests, the
// fuzzer and the benchmark can check that the hashed keys give the very
// bytes the two-byte one does, and time them side by side. flaglz_encode
// uses the four-byte hash.
#pragma once

#include "common/match_tree.hpp"
#include "flaglz/flaglz.hpp"

std::vector<std::uint8_t> flaglz_encode_keyed(std::span<const std::uint8_t> data, unsigned threads,
                                              const FlaglzProgress& progress, MatchTreeKey key);

// For the tests, the fuzzer and the benchmark: the size of the shortest
// stream for `data`, whether or not readers can hold it: what flaglz_encode
// gives where that packs no tighter than 5:1, and the bound it gives bytes
// up against where it does.
std::size_t flaglz_shortest_size(std::span<const std::uint8_t> data, unsigned threads = 0);
