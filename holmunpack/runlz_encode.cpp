// Run-table LZ block encoder: the shortest block, found as a shortest path
// over positions. A literal costs 1 flag bit and 8 token bits, a
// back-reference 1 + 16, and a block of T bits takes ceil(T / 8) bytes past
// its header, so the fewest bits make the fewest bytes. Unlike the flag-bit
// scheme, a shorter back-reference can be the better one here (cutting a
// 3-byte one costs two literals), so every length up to the longest counts;
// a sliding-window minimum gives the best of them in constant time.
#include "runlz.hpp"

#include "match_tree.hpp"
#include "parallel.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr std::uint32_t literal_bits = 1 + 8;
constexpr std::uint32_t reference_bits = 1 + 16;
constexpr std::size_t distance_max = 256;

} // namespace

bool runlz_encode(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& block) {
    const std::size_t n = data.size();
    // Past this, even back-references of 258 bytes alone, at 17 bits each,
    // need more than a 16-bit payload.
    if (n > std::size_t{0xFFFF} * 8 / reference_bits * runlz_length_max + runlz_length_max) return false;
    // The longest back-reference at each position, and the nearest one of
    // that length: exact.
    std::vector<std::uint16_t> longest(n, 0);
    std::vector<std::uint16_t> distance_of(n, 0);
    MatchTree tree = make_match_tree(distance_max, runlz_length_max, 0);
    for (std::size_t i = 0; i + 2 <= n; ++i) {
        match_tree_insert(tree, data, i, [&](std::size_t distance, std::size_t length) {
            if (length > longest[i]) {
                longest[i] = static_cast<std::uint16_t>(length);
                distance_of[i] = static_cast<std::uint16_t>(distance);
            }
        });
    }

    // cost[i]: the fewest bits for data[i, n), with ties to the literal, then
    // to the shortest back-reference. A back-reference from i ends anywhere
    // in [i + 3, i + longest[i]], and that window only moves back as i does
    // (a match at i, one byte shorter, is a match at i + 1), so the cheapest
    // end is the back of a deque of ends whose costs rise towards its front.
    std::vector<std::uint32_t> cost(n + 1, 0);
    std::vector<std::uint16_t> length_of(n, 1); // 1: a literal
    std::vector<std::uint32_t> ends(n + 1);
    std::size_t front = n + 1; // ends[front, back): ends, nearest first
    std::size_t back = n + 1;
    for (std::size_t i = n; i-- > 0;) {
        if (i + runlz_length_min <= n) {
            const auto end = static_cast<std::uint32_t>(i + runlz_length_min);
            while (front < back && cost[ends[front]] >= cost[end])
                ++front;
            ends[--front] = end;
        }
        std::uint32_t best = literal_bits + cost[i + 1];
        if (longest[i] >= runlz_length_min) {
            while (ends[back - 1] > i + longest[i])
                --back;
            const std::uint32_t end = ends[back - 1];
            if (reference_bits + cost[end] < best) {
                best = reference_bits + cost[end];
                length_of[i] = static_cast<std::uint16_t>(end - i);
            }
        }
        cost[i] = best;
    }

    std::vector<std::uint8_t> flags;
    std::vector<std::uint8_t> tokens;
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; i += length_of[i], ++count) {
        if (count % runlz_tokens_per_flag == 0) flags.push_back(0);
        if (length_of[i] == 1) {
            tokens.push_back(data[i]);
            continue;
        }
        flags.back() = static_cast<std::uint8_t>(flags.back() | 1u << (count % runlz_tokens_per_flag));
        tokens.push_back(static_cast<std::uint8_t>(distance_of[i] - 1));
        tokens.push_back(static_cast<std::uint8_t>(length_of[i] - runlz_length_min));
    }
    const std::size_t payload = flags.size() + tokens.size();
    if (payload > 0xFFFF) return false;
    block.assign({static_cast<std::uint8_t>(payload), static_cast<std::uint8_t>(payload >> 8),
                  static_cast<std::uint8_t>(flags.size()), static_cast<std::uint8_t>(flags.size() >> 8)});
    block.insert(block.end(), flags.begin(), flags.end());
    block.insert(block.end(), tokens.begin(), tokens.end());
    return true;
}

std::vector<std::vector<std::uint8_t>> runlz_encode_all(std::span<const std::span<const std::uint8_t>> inputs,
                                                        unsigned threads) {
    std::vector<std::vector<std::uint8_t>> blocks(inputs.size());
    parallel_for(inputs.size(), threads, [&](std::size_t k) { runlz_encode(inputs[k], blocks[k]); });
    return blocks;
}
