// The flag-bit encoder with a choice of match-tree key, so the benchmark
// can check that the hashed key gives the very bytes the two-byte one does,
// and time the two side by side. flaglz_encode uses the hashed key.
#pragma once

#include "flaglz.hpp"
#include "match_tree.hpp"

std::vector<std::uint8_t> flaglz_encode_keyed(std::span<const std::uint8_t> data, unsigned threads,
                                              const FlaglzProgress& progress, MatchTreeKey key);
