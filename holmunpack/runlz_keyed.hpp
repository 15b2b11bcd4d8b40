// The run-table encoder with a choice of match-tree key, so the benchmark
// can check that the hashed key gives the very blocks the two-byte one
// does, and time the two side by side. runlz_encode uses the hash of three
// with run trees; the four-byte hash is not for this encoder, which would
// miss 3-byte back-references with it.
#pragma once

#include "common/match_tree.hpp"
#include "holmunpack/runlz.hpp"

// The key runlz_encode searches with.
inline constexpr MatchTreeKey runlz_search_key = {.hash = MatchTreeHash::hash_of_three, .runs = true};

bool runlz_encode_keyed(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& block,
                        MatchTreeKey key);

// The same, in `scratch`, kept from block to block as the packers keep theirs.
bool runlz_encode_keyed(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& block,
                        MatchTreeKey key, RunlzScratch& scratch);

// The state an encode of `n` bytes with `key` begins in, in the memory
// `scratch` holds: whatever encoded in it before leaves no trace. (The
// encoder starts each block with it; the tests hold a used scratch, reset,
// against a fresh one.)
void runlz_reset_scratch(RunlzScratch& scratch, std::size_t n, MatchTreeKey key);
