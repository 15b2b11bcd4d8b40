// The run-table encoder with a choice of match-tree key, so the benchmark
// can check that the hashed key gives the very blocks the two-byte one
// does, and time the two side by side. runlz_encode uses the hash of three;
// the four-byte hash is not for this encoder, which would miss 3-byte
// back-references with it.
#pragma once

#include "common/match_tree.hpp"
#include "holmunpack/runlz.hpp"

bool runlz_encode_keyed(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& block,
                        MatchTreeKey key);
