// Flag-bit LZ encoder: the shortest stream, found as a shortest path over
// positions. Every token has a fixed cost in bits (literal 1 + 8, short match
// 4 + 8, long match 2 + 16, extended long match 2 + 24), and a stream of T
// bits takes ceil(T / 8) bytes however its flag bytes fall, so the fewest
// bits make the fewest bytes. The cost of encoding the rest never rises as
// its start moves forward (a token cut by its first byte is never dearer
// than the token), so within each kind the longest match available is the
// best: each position needs four candidates, not 256.
#include "flaglz.hpp"
#include "flaglz_keyed.hpp"

#include "match_tree.hpp"
#include "parallel.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t literal_bits = 1 + 8;
constexpr std::uint32_t short_bits = 4 + 8;
constexpr std::uint32_t long_bits = 2 + 16;
constexpr std::uint32_t extended_bits = 2 + 24;

// The longest match at each position within each distance class, and the
// nearest one of that length (so the choice, and the stream, is the same
// however the input is split among threads). A length of 0 is no match.
struct Candidates {
    std::size_t far_length = 0; // within 8192 back, 3 to 256, or 0
    std::size_t far_distance = 1;
    std::size_t near_length = 0; // within 256 back, 2 to the short match's 5, or 0
    std::size_t near_distance = 1;
};

// Candidates as the search stores them, 4 bytes a position: far length - 1
// (0 for none, as 1 is never a match) in bits 0-7, far distance - 1 in bits
// 8-20, near length in bits 21-23, near distance - 1 in bits 24-31. The
// array is left unset until the search writes it, so that its pages are
// first touched by the threads.
using PackedCandidates = std::uint32_t;
static_assert(flaglz_ext_length_max == 1 << 8 && flaglz_long_distance_max == 1 << 13 &&
              flaglz_short_length_max < 1 << 3 && flaglz_short_distance_max == 1 << 8);

PackedCandidates pack(const Candidates& c) {
    return static_cast<PackedCandidates>((c.far_length == 0 ? 0 : c.far_length - 1) |
                                         (c.far_distance - 1) << 8 | c.near_length << 21 |
                                         (c.near_distance - 1) << 24);
}

Candidates unpack(PackedCandidates p) {
    const std::size_t far = p & 0xFFu;
    return {far + (far != 0), (p >> 8 & 0x1FFFu) + 1, p >> 21 & 7u, (p >> 24) + 1};
}

// The work of one thread: an input piece of this many bytes, after the 8192
// before it are replayed into a tree of its own (3 % more work), small
// enough that the threads finish together and the shortest path, which
// follows them from the end, is not left waiting long.
constexpr std::size_t piece_bytes = std::size_t{1} << 18;

void find_matches(std::span<const std::uint8_t> data, std::size_t begin, std::size_t end,
                  PackedCandidates* found, MatchTreeKey key) {
    const std::size_t n = data.size();
    const std::size_t origin = begin - std::min(begin, flaglz_long_distance_max);
    const std::size_t key_bytes = match_tree_key_bytes(key);
    MatchTree tree = make_match_tree(flaglz_long_distance_max, flaglz_ext_length_max, origin, key);
    // With the hashed key, the 2-byte matches (short ones only: a 2-byte
    // long match never beats two literals) come from each byte pair's last
    // position, which is the nearest suffix sharing 2 bytes.
    const bool pairs = key == MatchTreeKey::hash_of_three;
    std::vector<std::uint32_t> last_pair(pairs ? 65536 : 0, 0); // position + 1; 0 for none
    const auto pair_at = [&](std::size_t pos) { return std::size_t{data[pos]} << 8 | data[pos + 1]; };
    for (std::size_t pos = origin; pos < begin; ++pos) {
        if (pos + key_bytes <= n) match_tree_insert(tree, data, pos, [](std::size_t, std::size_t) {});
        if (pairs && pos + 2 <= n) last_pair[pair_at(pos)] = static_cast<std::uint32_t>(pos - origin + 1);
    }
    for (std::size_t pos = begin; pos < end; ++pos) {
        Candidates c;
        if (pos + key_bytes <= n) {
            match_tree_insert(tree, data, pos, [&c](std::size_t distance, std::size_t length) {
                if (length < 2) return;
                if (length > c.far_length) {
                    c.far_length = length;
                    c.far_distance = distance;
                }
                const std::size_t short_length = std::min(length, flaglz_short_length_max);
                if (distance <= flaglz_short_distance_max && short_length > c.near_length) {
                    c.near_length = short_length;
                    c.near_distance = distance;
                }
            });
            if (c.far_length < flaglz_long_length_min) c.far_length = 0;
        }
        if (pairs && pos + 2 <= n) {
            std::uint32_t& last = last_pair[pair_at(pos)];
            const std::size_t distance = pos - origin + 1 - last;
            // Only where the tree found nothing nearer of 3 bytes or more.
            if (c.near_length < 3) {
                c.near_length = 0;
                if (last != 0 && distance <= flaglz_short_distance_max) {
                    c.near_length = flaglz_short_length_min;
                    c.near_distance = distance;
                }
            }
            last = static_cast<std::uint32_t>(pos - origin + 1);
        }
        found[pos] = pack(c);
    }
}

// The stream as the decoder reads it: each flag byte is placed when its
// first bit is needed, between the data bytes.
struct StreamWriter {
    std::vector<std::uint8_t> out;
    std::size_t flag_pos = 0;
    unsigned used = 8; // bits of the current flag byte already taken
};

void put_bit(StreamWriter& w, bool bit) {
    if (w.used == 8) {
        w.flag_pos = w.out.size();
        w.out.push_back(0);
        w.used = 0;
    }
    if (bit) w.out[w.flag_pos] = static_cast<std::uint8_t>(w.out[w.flag_pos] | 0x80u >> w.used);
    ++w.used;
}

void put_literal(StreamWriter& w, std::uint8_t byte) {
    put_bit(w, true);
    w.out.push_back(byte);
}

void put_short(StreamWriter& w, std::size_t length, std::size_t distance) {
    const std::size_t code = length - flaglz_short_length_min;
    put_bit(w, false);
    put_bit(w, false);
    put_bit(w, (code & 2) != 0);
    put_bit(w, (code & 1) != 0);
    w.out.push_back(static_cast<std::uint8_t>(flaglz_short_distance_max - distance));
}

void put_long(StreamWriter& w, std::size_t length, std::size_t distance, bool extended) {
    put_bit(w, false);
    put_bit(w, true);
    const std::size_t code = extended ? 0 : length - 2;
    const std::size_t word = (flaglz_long_distance_max - distance) << flaglz_long_length_bits | code;
    w.out.push_back(static_cast<std::uint8_t>(word >> 8));
    w.out.push_back(static_cast<std::uint8_t>(word));
    if (extended) w.out.push_back(static_cast<std::uint8_t>(length - 1));
}

// Above every stream's bit count, and far enough below the type's limit that
// a token's bits added to it do not wrap.
template <typename Cost>
constexpr Cost unset_cost = std::numeric_limits<Cost>::max() / 2;

// The candidates at each position and cost[i], the fewest bits for
// data[i, n). Cost is the type of a bit count: 32 bits where every stream
// fits them.
template <typename Cost>
struct ShortestPath {
    std::unique_ptr<PackedCandidates[]> found;
    std::unique_ptr<Cost[]> cost;
};

// The match search on threads, and the shortest path over the costs
// following it piece by piece from the end.
template <typename Cost>
ShortestPath<Cost> shortest_path(std::span<const std::uint8_t> data, unsigned threads,
                                 const FlaglzProgress& progress, MatchTreeKey key) {
    const std::size_t n = data.size();
    ShortestPath<Cost> path{std::unique_ptr<PackedCandidates[]>(new PackedCandidates[n]),
                            std::unique_ptr<Cost[]>(new Cost[n + 1])};
    PackedCandidates* found = path.found.get();
    Cost* cost = path.cost.get();
    cost[n] = 0;
    Cost next = 0;
    std::size_t searched = 0;
    parallel_backward(
        (n + piece_bytes - 1) / piece_bytes, threads,
        [&](std::size_t piece) {
            const std::size_t begin = piece * piece_bytes;
            const std::size_t end = std::min(n, begin + piece_bytes);
            find_matches(data, begin, end, found, key);
            // The first touch of a page is slow and serialised; the thread
            // that writes the costs here next has none left to take.
            std::fill(cost + begin, cost + end, unset_cost<Cost>);
        },
        [&](std::size_t piece) {
            for (std::size_t i = std::min(n, (piece + 1) * piece_bytes); i-- > piece * piece_bytes;) {
                const Candidates c = unpack(found[i]);
                const std::size_t long_length = std::min<std::size_t>(c.far_length, flaglz_long_length_max);
                // For no match, cost[i] is read before it is set: still
                // unset, so beaten by the literal. No branch, and the
                // matches' costs stay off the chain from each cost to the
                // next.
                const Cost short_cost = static_cast<Cost>(short_bits + cost[i + c.near_length]);
                const Cost long_cost = static_cast<Cost>(long_bits + cost[i + long_length]);
                const Cost extended_cost = static_cast<Cost>(extended_bits + cost[i + c.far_length]);
                const Cost matched = std::min({short_cost, long_cost, extended_cost});
                const Cost best = std::min(static_cast<Cost>(literal_bits + next), matched);
                cost[i] = best;
                next = best;
            }
            searched += std::min(n, (piece + 1) * piece_bytes) - piece * piece_bytes;
            if (progress) progress(searched, n);
        });
    return path;
}

// The 5:1 fix, then the stream: its tokens are read back off the costs,
// ties going to the first of literal, short, long and extended long match.
template <typename Cost>
std::vector<std::uint8_t> write_readable(std::span<const std::uint8_t> data, const ShortestPath<Cost>& path) {
    const std::size_t n = data.size();
    const PackedCandidates* found = path.found.get();
    const Cost* cost = path.cost.get();

    // Readers of this format have always decoded into 5 * n bytes, n the
    // stream's size. Where the optimum packs tighter than that, the fewest
    // leading literals that make the stream long enough are given up: with
    // j of them the stream costs 9j + cost[j] bits, which never falls as j
    // grows, so the smallest j is found by binary search.
    const auto bytes_with = [&](std::size_t j) {
        return (literal_bits * std::uint64_t{j} + cost[j] + 7) / 8;
    };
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

    StreamWriter w;
    w.out.reserve(static_cast<std::size_t>(bytes_with(literals)));
    std::size_t i = 0;
    for (; i < literals; ++i)
        put_literal(w, data[i]);
    while (i < n) {
        const Candidates c = unpack(found[i]);
        const auto costs = [&](std::uint32_t bits, std::size_t length) {
            return bits + cost[i + length] == cost[i];
        };
        const std::size_t long_length = std::min<std::size_t>(c.far_length, flaglz_long_length_max);
        if (costs(literal_bits, 1)) {
            put_literal(w, data[i]);
            i += 1;
        } else if (c.near_length >= flaglz_short_length_min && costs(short_bits, c.near_length)) {
            put_short(w, c.near_length, c.near_distance);
            i += c.near_length;
        } else if (c.far_length >= flaglz_long_length_min && costs(long_bits, long_length)) {
            put_long(w, long_length, c.far_distance, false);
            i += long_length;
        } else {
            put_long(w, c.far_length, c.far_distance, true);
            i += c.far_length;
        }
    }
    return std::move(w.out);
}

// No stream costs more than 9 bits a byte.
bool costs_fit_32_bits(std::size_t n) {
    return n < (unset_cost<std::uint32_t> - 7) / literal_bits;
}

} // namespace

std::vector<std::uint8_t> flaglz_encode_keyed(std::span<const std::uint8_t> data, unsigned threads,
                                              const FlaglzProgress& progress, MatchTreeKey key) {
    if (costs_fit_32_bits(data.size()))
        return write_readable(data, shortest_path<std::uint32_t>(data, threads, progress, key));
    return write_readable(data, shortest_path<std::uint64_t>(data, threads, progress, key));
}

std::vector<std::uint8_t> flaglz_encode(std::span<const std::uint8_t> data, unsigned threads,
                                        const FlaglzProgress& progress) {
    return flaglz_encode_keyed(data, threads, progress, MatchTreeKey::hash_of_three);
}

std::size_t flaglz_shortest_size(std::span<const std::uint8_t> data, unsigned threads) {
    const std::uint64_t bits =
        costs_fit_32_bits(data.size())
            ? shortest_path<std::uint32_t>(data, threads, {}, MatchTreeKey::hash_of_three).cost[0]
            : shortest_path<std::uint64_t>(data, threads, {}, MatchTreeKey::hash_of_three).cost[0];
    return static_cast<std::size_t>((bits + 7) / 8);
}
