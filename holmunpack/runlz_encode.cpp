// Run-table LZ block encoder: the shortest block, found as a shortest path
// over positions. A literal costs 1 flag bit and 8 token bits, a
// back-reference 1 + 16, and a block of T bits takes ceil(T / 8) bytes past
// its header, so the fewest bits make the fewest bytes. Unlike the flag-bit
// scheme, a shorter back-reference can be the better one here (cutting a
// 3-byte one costs two literals), so every length up to the longest is
// tried.
#include "runlz.hpp"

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
    // The longest back-reference at each position, nearest first: exact.
    std::vector<std::uint16_t> longest(n, 0);
    std::vector<std::uint16_t> distance_of(n, 0);
    for (std::size_t i = 1; i < n; ++i) {
        const std::size_t limit = std::min(runlz_length_max, n - i);
        std::size_t best = 0;
        for (std::size_t d = 1; d <= std::min(distance_max, i) && best < limit; ++d) {
            if (data[i - d + best] != data[i + best]) continue;
            std::size_t length = 0;
            while (length < limit && data[i - d + length] == data[i + length])
                ++length;
            if (length > best) {
                best = length;
                distance_of[i] = static_cast<std::uint16_t>(d);
            }
        }
        longest[i] = static_cast<std::uint16_t>(best);
    }

    std::vector<std::uint64_t> cost(n + 1, 0);
    std::vector<std::uint16_t> length_of(n, 1); // 1: a literal
    for (std::size_t i = n; i-- > 0;) {
        std::uint64_t best = literal_bits + cost[i + 1];
        std::size_t best_length = 1;
        for (std::size_t l = runlz_length_min; l <= longest[i]; ++l) {
            if (reference_bits + cost[i + l] < best) {
                best = reference_bits + cost[i + l];
                best_length = l;
            }
        }
        cost[i] = best;
        length_of[i] = static_cast<std::uint16_t>(best_length);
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
