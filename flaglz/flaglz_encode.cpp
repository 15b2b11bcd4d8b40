// Flag-bit LZ encoder: the shortest stream, found as a shortest path over
// positions. Every token has a fixed cost in bits (literal 1 + 8, short match
// 4 + 8, long match 2 + 16, extended long match 2 + 24), and a stream of T
// bits takes ceil(T / 8) bytes however its flag bytes fall, so the fewest
// bits make the fewest bytes. The cost of encoding the rest never rises as
// its start moves forward (a token cut by its first byte is never dearer
// than the token), so within each kind the longest match available is the
// best: each position needs four candidates, not 256.
#include "flaglz.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

constexpr std::uint32_t literal_bits = 1 + 8;
constexpr std::uint32_t short_bits = 4 + 8;
constexpr std::uint32_t long_bits = 2 + 16;
constexpr std::uint32_t extended_bits = 2 + 24;

// The longest match at each position within each distance class, found by
// walking every earlier position with the same two bytes, nearest first, up
// to 8192 back: exact, with no depth cut.
struct Matches {
    std::vector<std::uint16_t> near_length; // within 256 back
    std::vector<std::uint16_t> near_distance;
    std::vector<std::uint16_t> far_length; // within 8192 back
    std::vector<std::uint16_t> far_distance;
};

Matches find_matches(std::span<const std::uint8_t> data) {
    const std::size_t n = data.size();
    Matches m{std::vector<std::uint16_t>(n), std::vector<std::uint16_t>(n), std::vector<std::uint16_t>(n),
              std::vector<std::uint16_t>(n)};
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> head(65536, none);
    std::vector<std::size_t> previous(n, none);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const std::size_t key = std::size_t{data[i]} << 8 | data[i + 1];
        const std::size_t limit = std::min(flaglz_ext_length_max, n - i);
        std::size_t best = 0;
        std::size_t best_near = 0;
        for (std::size_t c = head[key]; c != none && i - c <= flaglz_long_distance_max; c = previous[c]) {
            // Only a candidate that beats the best so far is worth comparing whole.
            const bool near = i - c <= flaglz_short_distance_max;
            const std::size_t target = near ? std::min(best, best_near) : best;
            if (target < limit && data[c + target] != data[i + target]) continue;
            std::size_t length = 0;
            while (length < limit && data[c + length] == data[i + length])
                ++length;
            if (length > best) {
                best = length;
                m.far_length[i] = static_cast<std::uint16_t>(length);
                m.far_distance[i] = static_cast<std::uint16_t>(i - c);
            }
            if (near && length > best_near) {
                best_near = length;
                m.near_length[i] = static_cast<std::uint16_t>(length);
                m.near_distance[i] = static_cast<std::uint16_t>(i - c);
            }
            if (best == limit && (!near || best_near == limit)) break;
        }
        previous[i] = head[key];
        head[key] = i;
    }
    return m;
}

enum class Form { literal, short_match, long_match, long_extended };

struct Token {
    Form form;
    std::size_t length;
    std::size_t distance;
};

// Writes the tokens as the decoder reads them: each flag byte is placed in
// the stream when its first bit is needed, between the data bytes.
std::vector<std::uint8_t> write_stream(std::span<const std::uint8_t> data, const std::vector<Token>& tokens) {
    std::vector<std::uint8_t> out;
    std::size_t flag_pos = 0;
    unsigned used = 8; // bits of the current flag byte already taken
    const auto put_bit = [&](bool bit) {
        if (used == 8) {
            flag_pos = out.size();
            out.push_back(0);
            used = 0;
        }
        if (bit) out[flag_pos] = static_cast<std::uint8_t>(out[flag_pos] | 0x80u >> used);
        ++used;
    };
    std::size_t pos = 0;
    for (const Token& t : tokens) {
        switch (t.form) {
        case Form::literal:
            put_bit(true);
            out.push_back(data[pos]);
            break;
        case Form::short_match: {
            const std::size_t code = t.length - flaglz_short_length_min;
            put_bit(false);
            put_bit(false);
            put_bit((code & 2) != 0);
            put_bit((code & 1) != 0);
            out.push_back(static_cast<std::uint8_t>(flaglz_short_distance_max - t.distance));
            break;
        }
        case Form::long_match:
        case Form::long_extended: {
            put_bit(false);
            put_bit(true);
            const bool extended = t.form == Form::long_extended;
            const std::size_t code = extended ? 0 : t.length - 2;
            const std::size_t word =
                (flaglz_long_distance_max - t.distance) << flaglz_long_length_bits | code;
            out.push_back(static_cast<std::uint8_t>(word >> 8));
            out.push_back(static_cast<std::uint8_t>(word));
            if (extended) out.push_back(static_cast<std::uint8_t>(t.length - 1));
            break;
        }
        }
        pos += t.length;
    }
    return out;
}

} // namespace

std::vector<std::uint8_t> flaglz_encode(std::span<const std::uint8_t> data) {
    const std::size_t n = data.size();
    const Matches m = find_matches(data);
    // cost[i]: the fewest bits for data[i, n); choice[i]: the first token of that.
    std::vector<std::uint64_t> cost(n + 1, 0);
    std::vector<Token> choice(n);
    for (std::size_t i = n; i-- > 0;) {
        Token best{Form::literal, 1, 0};
        std::uint64_t best_cost = literal_bits + cost[i + 1];
        const auto consider = [&](Form form, std::size_t length, std::size_t distance, std::uint32_t bits) {
            if (bits + cost[i + length] < best_cost) {
                best_cost = bits + cost[i + length];
                best = {form, length, distance};
            }
        };
        if (m.near_length[i] >= flaglz_short_length_min)
            consider(Form::short_match, std::min<std::size_t>(m.near_length[i], flaglz_short_length_max),
                     m.near_distance[i], short_bits);
        if (m.far_length[i] >= flaglz_long_length_min) {
            consider(Form::long_match, std::min<std::size_t>(m.far_length[i], flaglz_long_length_max),
                     m.far_distance[i], long_bits);
            consider(Form::long_extended, m.far_length[i], m.far_distance[i], extended_bits);
        }
        cost[i] = best_cost;
        choice[i] = best;
    }

    // Readers of this format have always decoded into 5 * n bytes, n the
    // stream's size. Where the optimum packs tighter than that, the fewest
    // leading literals that make the stream long enough are given up: with
    // j of them the stream costs 9j + cost[j] bits, which never falls as j
    // grows, so the smallest j is found by binary search.
    const auto bytes_with = [&](std::size_t j) { return (literal_bits * j + cost[j] + 7) / 8; };
    std::size_t literals = 0;
    if (bytes_with(0) * flaglz_image_factor < n) {
        std::size_t lo = 0;
        std::size_t hi = n;
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (bytes_with(mid) * flaglz_image_factor >= n) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        literals = lo;
    }

    std::vector<Token> tokens(literals, Token{Form::literal, 1, 0});
    for (std::size_t i = literals; i < n; i += choice[i].length)
        tokens.push_back(choice[i]);
    return write_stream(data, tokens);
}
