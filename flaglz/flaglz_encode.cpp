// Flag-bit LZ encoder: the shortest stream, found as a shortest path over
// positions. Every token has a fixed cost in bits (literal 1 + 8, short match
// 4 + 8, long match 2 + 16, extended long match 2 + 24), and a stream of T
// bits takes ceil(T / 8) bytes however its flag bytes fall, so the fewest
// bits make the fewest bytes. The cost of encoding the rest never rises as
// its start moves forward (a token cut by its first byte is never dearer
// than the token), so within each kind the longest match available is the
// best: each position needs four candidates, not 256.
#include "flaglz/flaglz.hpp"
#include "flaglz/flaglz_keyed.hpp"
#include "flaglz/flaglz_search.hpp"

#include "common/parallel.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace {

using Candidates = FlaglzCandidates;
using PackedCandidates = FlaglzPackedCandidates;

constexpr std::uint32_t literal_bits = 1 + 8;
constexpr std::uint32_t short_bits = 4 + 8;
constexpr std::uint32_t long_bits = 2 + 16;
constexpr std::uint32_t extended_bits = 2 + 24;

static_assert(flaglz_piece_bytes % 2 == 0, "a piece's steps fill whole bytes");

// The stream as the decoder reads it: each flag byte is placed when its
// first bit is needed, between the data bytes.
struct StreamWriter {
    std::vector<std::uint8_t> out;
    std::size_t flag_pos = 0;
    unsigned used = 8; // bits of the current flag byte already taken

    void put_bit(bool bit) {
        if (used == 8) {
            flag_pos = out.size();
            out.push_back(0);
            used = 0;
        }
        if (bit) out[flag_pos] = static_cast<std::uint8_t>(out[flag_pos] | 0x80u >> used);
        ++used;
    }
    void put_byte(std::uint8_t byte) { out.push_back(byte); }
};

// The tokens, into a StreamWriter or into TokenBits (below).
template <typename Sink>
void put_literal(Sink& w, std::uint8_t byte) {
    w.put_bit(true);
    w.put_byte(byte);
}

template <typename Sink>
void put_short(Sink& w, std::size_t length, std::size_t distance) {
    const std::size_t code = length - flaglz_short_length_min;
    w.put_bit(false);
    w.put_bit(false);
    w.put_bit((code & 2) != 0);
    w.put_bit((code & 1) != 0);
    w.put_byte(static_cast<std::uint8_t>(flaglz_short_distance_max - distance));
}

template <typename Sink>
void put_long(Sink& w, std::size_t length, std::size_t distance, bool extended) {
    w.put_bit(false);
    w.put_bit(true);
    const std::size_t code = extended ? 0 : length - 2;
    const std::size_t word = (flaglz_long_distance_max - distance) << flaglz_long_length_bits | code;
    w.put_byte(static_cast<std::uint8_t>(word >> 8));
    w.put_byte(static_cast<std::uint8_t>(word));
    if (extended) w.put_byte(static_cast<std::uint8_t>(length - 1));
}

// Above every stream's bit count, and far enough below the type's limit that
// a token's bits added to it do not wrap.
template <typename Cost>
constexpr Cost unset_cost = std::numeric_limits<Cost>::max() / 2;

// The token the path takes at each position, 3 bytes a position: its kind
// in bits 0-1, then the candidates' fields it uses, as they are packed: a
// short match's near length and distance, a long one's far length and
// distance (a long match takes min(far length, 9) of it).
enum TokenKind : std::uint32_t { literal_token, short_token, long_token, extended_token };
constexpr std::size_t choice_bytes = 3;
constexpr unsigned near_fields_shift = 21;
constexpr std::uint32_t far_fields_mask = (1u << near_fields_shift) - 1;
static_assert(2 + near_fields_shift <= 8 * choice_bytes && 2 + (32 - near_fields_shift) <= 8 * choice_bytes);

// The token at local position `at` of choices kept as PiecePath keeps them.
std::uint32_t choice_in(const std::uint8_t* choices, std::size_t at) {
    const std::uint8_t* c = choices + 1 + choice_bytes * at;
    return std::uint32_t{c[0]} | std::uint32_t{c[1]} << 8 | std::uint32_t{c[2]} << 16;
}

// How many bytes of the data the token covers.
std::size_t token_length(std::uint32_t token) {
    const std::uint32_t fields = token >> 2;
    switch (static_cast<TokenKind>(token & 3u)) {
    case literal_token:
        break;
    case short_token:
        return flaglz_unpack_candidates(fields << near_fields_shift).near_length;
    case long_token:
        return std::min<std::size_t>(flaglz_unpack_candidates(fields).far_length, flaglz_long_length_max);
    case extended_token:
        return flaglz_unpack_candidates(fields).far_length;
    }
    return 1;
}

// Puts the token at position i, into a StreamWriter or TokenBits; returns
// how many bytes of the data it covers.
template <typename Sink>
std::size_t put_token(Sink& w, std::span<const std::uint8_t> data, std::size_t i, std::uint32_t token) {
    const std::uint32_t fields = token >> 2;
    switch (static_cast<TokenKind>(token & 3u)) {
    case literal_token:
        break;
    case short_token: {
        const Candidates c = flaglz_unpack_candidates(fields << near_fields_shift);
        put_short(w, c.near_length, c.near_distance);
        return c.near_length;
    }
    case long_token: {
        const Candidates c = flaglz_unpack_candidates(fields);
        const std::size_t length = std::min<std::size_t>(c.far_length, flaglz_long_length_max);
        put_long(w, length, c.far_distance, false);
        return length;
    }
    case extended_token: {
        const Candidates c = flaglz_unpack_candidates(fields);
        put_long(w, c.far_length, c.far_distance, true);
        return c.far_length;
    }
    }
    put_literal(w, data[i]);
    return 1;
}

// A piece's share of the shortest path, from its search to its turn in the
// backward pass: the candidates, and the costs and tokens the pass gives.
// The costs are kept in half a byte a position: cost[i] never rises as i
// moves forward (a parse of data[i, n) cut by its first byte parses
// data[i + 1, n) no dearer) and never falls by more than a literal's 9
// bits, so cost[i] - cost[i + 1] is 0 to 9. Cost is the type of a bit
// count: 32 bits where every stream fits them. Positions are counted from
// the piece's first, which is even.
template <typename Cost>
struct PiecePath {
    std::unique_ptr<PackedCandidates[]> candidates;
    std::unique_ptr<std::uint8_t[]> choices; // choice_bytes a position from byte 1 on, little-endian
    std::unique_ptr<std::uint8_t[]> steps;   // cost[i] - cost[i + 1], two a byte, the even position low
    // The guess's costs at the piece's first cost_reach positions, where it
    // is passed on a guess that the costs after it are all zero.
    std::vector<Cost> guess_bottom;

    explicit PiecePath(std::size_t size)
        : candidates(new PackedCandidates[size]), choices(new std::uint8_t[choice_bytes * size + 1]),
          steps(new std::uint8_t[size / 2 + 1]) {}
    unsigned step(std::size_t at) const { return unsigned{steps[at / 2]} >> (4 * (at % 2)) & 0xFu; }
};

// The costs the backward pass reads: cost[i + 1] to cost[i + 256], in a ring
// with room to spare, so a slot is reused only once it is out of reach.
constexpr std::size_t cost_ring_size = 512;
constexpr std::size_t cost_ring_mask = cost_ring_size - 1;
static_assert(cost_ring_size > flaglz_ext_length_max + 1);

// How many costs running decide every cost before them: a position's cost
// is read from the 256 after it.
constexpr std::size_t cost_reach = flaglz_ext_length_max + 1;

// One position of the backward pass: cost[i] from its candidates and the
// costs after it in the ring (which it joins), and the token taken there.
template <typename Cost>
struct PassStep {
    Cost cost;
    std::uint32_t token;
};

template <typename Cost>
inline PassStep<Cost> pass_position(Cost* ring, std::size_t i, Cost next, PackedCandidates packed) {
    const Candidates c = flaglz_unpack_candidates(packed);
    const std::size_t long_length = std::min<std::size_t>(c.far_length, flaglz_long_length_max);
    // For no match, cost[i] is read before it is set: unset, so beaten by
    // the literal. No branch, and the matches' costs stay off the chain from
    // each cost to the next.
    ring[i & cost_ring_mask] = unset_cost<Cost>;
    const Cost literal_cost = static_cast<Cost>(literal_bits + next);
    const Cost short_cost = static_cast<Cost>(short_bits + ring[(i + c.near_length) & cost_ring_mask]);
    const Cost long_cost = static_cast<Cost>(long_bits + ring[(i + long_length) & cost_ring_mask]);
    const Cost extended_cost = static_cast<Cost>(extended_bits + ring[(i + c.far_length) & cost_ring_mask]);
    const Cost best = std::min({literal_cost, short_cost, long_cost, extended_cost});
    assert(best >= next && best - next <= literal_bits);
    ring[i & cost_ring_mask] = best;
    // The token taken here, ties to the first of literal, short, long and
    // extended long match (an absent match costs more than any stream, so
    // it never ties). Chosen by index, not by branches the data makes
    // unpredictable.
    const std::uint32_t kind =
        (literal_cost != best) * (1u + (short_cost != best) * (1u + (long_cost != best)));
    const std::uint32_t fields = kind == short_token ? packed >> near_fields_shift : packed & far_fields_mask;
    return {best, kind | fields << 2};
}

// Keeps what the path holds of local position `at`: its step, two a byte
// (the odd position's, passed first, waits in odd_step for its even
// neighbour's), and its token. With the byte before it free, the token goes
// in one 4-byte store whose first byte is the next position down's last,
// not yet written (the array starts a byte early).
template <typename Cost>
inline void keep_position(std::uint8_t* steps, std::uint8_t* choices, std::size_t at,
                          const PassStep<Cost>& at_i, Cost next, unsigned& odd_step, bool byte_before_free) {
    if (at % 2 == 1) {
        odd_step = static_cast<unsigned>(at_i.cost - next);
    } else {
        steps[at / 2] = static_cast<std::uint8_t>((at_i.cost - next) | odd_step << 4);
        odd_step = 0;
    }
    std::uint8_t* here = choices + 1 + choice_bytes * at;
    if (byte_before_free) {
        const std::uint32_t word = at_i.token << 8;
        const std::uint8_t bytes[4] = {0, static_cast<std::uint8_t>(word >> 8),
                                       static_cast<std::uint8_t>(word >> 16),
                                       static_cast<std::uint8_t>(word >> 24)};
        std::memcpy(here - 1, bytes, 4);
    } else {
        here[0] = static_cast<std::uint8_t>(at_i.token);
        here[1] = static_cast<std::uint8_t>(at_i.token >> 8);
        here[2] = static_cast<std::uint8_t>(at_i.token >> 16);
    }
}

// The backward pass over the piece [begin, end), from the costs of the
// positions from `end` on in the ring and next = cost[end]: writes the
// piece's steps and tokens, and leaves the ring and `next` at begin.
template <typename Cost>
void pass_piece(PiecePath<Cost>& path, std::size_t begin, std::size_t end, Cost* ring_out, Cost& next_out) {
    // In locals, which the stores into the path can't alias: the chain from
    // each cost to the next stays in registers.
    Cost ring[cost_ring_size];
    std::copy(ring_out, ring_out + cost_ring_size, ring);
    Cost next = next_out;
    std::uint8_t* const choices = path.choices.get();
    std::uint8_t* const steps = path.steps.get();
    const PackedCandidates* const candidates = path.candidates.get();
    unsigned odd_step = 0;
    for (std::size_t i = end; i-- > begin;) {
        const PassStep<Cost> at_i = pass_position(ring, i, next, candidates[i - begin]);
        keep_position(steps, choices, i - begin, at_i, next, odd_step, true);
        next = at_i.cost;
    }
    std::copy(ring, ring + cost_ring_size, ring_out);
    next_out = next;
}

// Passes a piece again, from the true costs after it in the ring, where it
// was passed on a guess. Once the true costs have been the guessed ones
// plus one constant for cost_reach positions running, every cost below is
// the guessed one plus that constant, and every step and token the guess
// gave stands. Leaves the ring and `next` at begin, as pass_piece does.
template <typename Cost>
void correct_piece(PiecePath<Cost>& path, std::size_t begin, std::size_t end, Cost* ring, Cost& next) {
    unsigned odd_step = 0;
    std::int64_t guessed = 0; // the guess's cost at i (at end, zero)
    std::int64_t last_offset = 0;
    std::size_t run = 0; // positions running whose costs are the guessed ones plus last_offset
    for (std::size_t i = end; i-- > begin;) {
        // The guess's step here, read before it is overwritten (an odd
        // position's byte is written with its even neighbour's).
        guessed += path.step(i - begin);
        const PassStep<Cost> at_i = pass_position(ring, i, next, path.candidates[i - begin]);
        // The guess's token before this one stays, if the pass stops here.
        keep_position(path.steps.get(), path.choices.get(), i - begin, at_i, next, odd_step, false);
        next = at_i.cost;

        const std::int64_t offset = static_cast<std::int64_t>(at_i.cost) - guessed;
        run = run != 0 && offset == last_offset ? run + 1 : 1;
        last_offset = offset;
        // At an even position, so that no step byte is left half written.
        if (run >= cost_reach && i % 2 == 0) {
            for (std::size_t p = begin; p < std::min(i, begin + cost_reach); ++p)
                ring[p & cost_ring_mask] =
                    static_cast<Cost>(static_cast<std::int64_t>(path.guess_bottom[p - begin]) + offset);
            if (i > begin) next = static_cast<Cost>(static_cast<std::int64_t>(path.guess_bottom[0]) + offset);
            return;
        }
    }
}

// A stretch of the stream's tokens with their flag bits and data bytes
// kept apart: where its flag bytes fall depends on how many bits come
// before it, known only when the stream is written from its start.
struct TokenBits {
    std::vector<std::uint8_t> flags; // the bits in order, most significant first
    std::size_t bit_count = 0;
    std::vector<std::uint8_t> bytes;

    void put_bit(bool bit) {
        if (bit_count % 8 == 0) flags.push_back(0);
        if (bit) flags.back() = static_cast<std::uint8_t>(flags.back() | 0x80u >> (bit_count % 8));
        ++bit_count;
    }
    void put_byte(std::uint8_t byte) { bytes.push_back(byte); }
};

// The tokens of `tokens` into the stream, read as the decoder reads them.
void put_tokens(StreamWriter& w, const TokenBits& tokens) {
    std::size_t bit = 0;
    std::size_t byte = 0;
    const auto take_bit = [&] {
        const bool set = (unsigned{tokens.flags[bit / 8]} >> (7 - bit % 8) & 1u) != 0;
        ++bit;
        w.put_bit(set);
        return set;
    };
    const auto take_byte = [&] { w.put_byte(tokens.bytes[byte++]); };
    while (bit < tokens.bit_count) {
        if (take_bit()) {
            take_byte(); // a literal
        } else if (take_bit()) {
            // A long match, one byte longer where its length code is 0.
            const bool extended = (tokens.bytes[byte + 1] & ((1u << flaglz_long_length_bits) - 1)) == 0;
            take_byte();
            take_byte();
            if (extended) take_byte();
        } else {
            take_bit(); // a short match
            take_bit();
            take_byte();
        }
    }
}

// What the stream needs of a piece once its pass is final. Every way into
// the piece (a token from below ends in its first 256 positions, or the
// stream's leading literals end in it) meets the others at `merge`: the
// tokens from there to `exit`, the first position past the piece, are the
// same for all, and kept as flag bits and bytes; the choices of the
// positions before `merge` are kept, for the way taken. Where the ways meet
// only past the piece (inside a long run of one byte, whose phase they keep),
// merge is the piece's end and every choice is kept.
struct SettledPiece {
    std::size_t merge = 0;
    std::size_t exit = 0;
    std::unique_ptr<std::uint8_t[]> choices; // positions [begin, merge), as PiecePath keeps them
    TokenBits tokens;
};

// Settles the piece [begin, end): from `start` alone where the stream's
// leading literals end in it, else from every way in.
template <typename Cost>
void settle_piece(std::span<const std::uint8_t> data, PiecePath<Cost>& path, std::size_t begin,
                  std::size_t end, std::optional<std::size_t> start, SettledPiece& settled) {
    std::size_t merge = end;
    if (start) {
        merge = *start;
    } else {
        // Every way in, followed position by position: where only one
        // position is left ahead of them all, they have met there.
        std::array<bool, cost_ring_size> ahead{};
        std::size_t count = 0;
        const auto add = [&](std::size_t pos) {
            if (ahead[pos & cost_ring_mask]) return;
            ahead[pos & cost_ring_mask] = true;
            ++count;
        };
        const std::size_t ways_end = std::min(end, begin + flaglz_ext_length_max);
        for (std::size_t pos = begin; pos < ways_end; ++pos)
            add(pos);
        for (std::size_t i = begin; i < end; ++i) {
            if (i >= ways_end && count == 1) {
                std::size_t met = i;
                while (!ahead[met & cost_ring_mask])
                    ++met;
                if (met < end) merge = met;
                break;
            }
            if (!ahead[i & cost_ring_mask]) continue;
            ahead[i & cost_ring_mask] = false;
            --count;
            add(i + token_length(choice_in(path.choices.get(), i - begin)));
        }
    }
    settled.merge = merge;
    if (merge == end) {
        settled.choices = std::move(path.choices);
        return;
    }
    settled.choices.reset(new std::uint8_t[choice_bytes * (merge - begin) + 1]);
    std::copy_n(path.choices.get(), choice_bytes * (merge - begin) + 1, settled.choices.get());
    std::size_t pos = merge;
    while (pos < end)
        pos += put_token(settled.tokens, data, pos, choice_in(path.choices.get(), pos - begin));
    settled.exit = pos;
    // Held until the stream is written: no more than they need.
    settled.tokens.flags.shrink_to_fit();
    settled.tokens.bytes.shrink_to_fit();
}

// The stream's bytes with `literals` leading literals in place of the path's
// first tokens, the path costing `cost` bits from there.
std::uint64_t bytes_with(std::size_t literals, std::uint64_t cost) {
    return (literal_bits * std::uint64_t{literals} + cost + 7) / 8;
}

// Readers of this format decode into 5 * n bytes, n the stream's size, and
// no more. Where the optimum packs tighter than that, the fewest leading
// literals that make the stream long enough are given up: with j of them
// the stream costs 9j + cost[j] bits, which never falls as j grows, so the
// first j that is enough is the one.
bool long_enough(std::size_t n, std::size_t literals, std::uint64_t cost) {
    return bytes_with(literals, cost) * flaglz_image_factor >= n;
}

// The shortest path, as far as the stream needs it: the settled pieces, the
// leading literals, and the stream's size; and the cost of the whole.
struct SettledPath {
    std::vector<SettledPiece> pieces;
    std::size_t literals = 0;
    std::uint64_t stream_bytes = 0;
    std::uint64_t cost = 0; // cost[0]
};

// The match search on threads, and the shortest path over the costs
// following it piece by piece from the end, each piece settled as soon as
// its pass is final (with `settle`), so that only the pieces in flight hold
// their candidates, costs and tokens. On one thread each piece is passed
// once, from the true costs after it. On more, the thread that searched a
// piece also passes it, on a guess that the costs after it are all zero,
// while its data is at hand; the pass that follows from the end then only
// corrects the top of each piece, where the guess shows (a few hundred
// positions, for most data), and the search does not wait for a single
// thread's pass. The result is the same either way.
template <typename Cost>
SettledPath shortest_path(std::span<const std::uint8_t> data, unsigned threads,
                          const FlaglzProgress& progress, MatchTreeKey key, std::size_t piece_bytes,
                          bool settle) {
    assert(piece_bytes > 0 && piece_bytes % 2 == 0);
    const std::size_t n = data.size();
    const std::size_t pieces = (n + piece_bytes - 1) / piece_bytes;
    std::vector<std::unique_ptr<PiecePath<Cost>>> paths(pieces);
    SettledPath settled;
    settled.pieces.resize(settle ? pieces : 0);
    const bool guessing = parallel_threads(threads) > 1;
    Cost ring[cost_ring_size];
    ring[n & cost_ring_mask] = 0;
    Cost next = 0;
    std::size_t searched = 0;
    std::optional<std::size_t> literals; // once the piece they end in is passed
    // The caller follows the search; past a few threads it can only just
    // keep up, and takes no pieces of its own. The search runs no more than a
    // few pieces ahead of the backward pass, or the pieces waiting for it
    // would pile up.
    const bool follow_only = parallel_threads(threads) > 4;
    const std::size_t max_ahead = 2 * std::size_t{parallel_threads(threads)} + 2;
    ScratchShelf<FlaglzSearchScratch> shelf;
    parallel_backward(
        pieces, threads,
        [&](std::size_t piece) {
            const std::size_t begin = piece * piece_bytes;
            const std::size_t end = std::min(n, begin + piece_bytes);
            auto path = std::make_unique<PiecePath<Cost>>(end - begin);
            {
                const ScratchLease<FlaglzSearchScratch> scratch(shelf);
                flaglz_find_matches(data, begin, end, path->candidates.get(), key, *scratch);
            }
            if (guessing) {
                // Past the end of the data the guess is the truth.
                Cost guess_ring[cost_ring_size];
                std::fill(std::begin(guess_ring), std::end(guess_ring), Cost{0});
                Cost guess_next = 0;
                pass_piece(*path, begin, end, guess_ring, guess_next);
                path->guess_bottom.resize(std::min(cost_reach, end - begin));
                for (std::size_t p = begin; p < begin + path->guess_bottom.size(); ++p)
                    path->guess_bottom[p - begin] = guess_ring[p & cost_ring_mask];
            }
            paths[piece] = std::move(path);
        },
        [&](std::size_t piece) {
            const std::size_t begin = piece * piece_bytes;
            const std::size_t end = std::min(n, begin + piece_bytes);
            PiecePath<Cost>& path = *paths[piece];
            if (!guessing) {
                pass_piece(path, begin, end, ring, next);
            } else if (end == n) {
                for (std::size_t p = begin; p < begin + path.guess_bottom.size(); ++p)
                    ring[p & cost_ring_mask] = path.guess_bottom[p - begin];
                next = path.guess_bottom[0];
            } else {
                correct_piece(path, begin, end, ring, next);
            }
            path.candidates.reset();
            if (settle && !literals) {
                // The leading literals end in this piece unless its first
                // position already leaves the stream long enough.
                if (!long_enough(n, begin, next) || begin == 0) {
                    std::size_t j = begin;
                    std::uint64_t cost = next;
                    while (j < end && !long_enough(n, j, cost))
                        cost -= path.step(j++ - begin);
                    literals = j;
                    settled.literals = j;
                    settled.stream_bytes = bytes_with(j, cost);
                }
                if (!literals || *literals < end)
                    settle_piece(data, path, begin, end, literals, settled.pieces[piece]);
            }
            paths[piece].reset();
            searched += end - begin;
            if (progress) progress(searched, n);
        },
        follow_only, max_ahead);
    settled.cost = next;
    if (settle && pieces == 0) settled.stream_bytes = 0;
    return settled;
}

// The stream: the leading literals, then the tokens the path chose.
std::vector<std::uint8_t> write_stream(std::span<const std::uint8_t> data, std::size_t piece_bytes,
                                       SettledPath& path) {
    const std::size_t n = data.size();
    StreamWriter w;
    w.out.reserve(static_cast<std::size_t>(path.stream_bytes));
    std::size_t pos = 0;
    for (; pos < path.literals; ++pos)
        put_literal(w, data[pos]);
    for (std::size_t piece = 0; piece < path.pieces.size() && pos < n; ++piece) {
        const std::size_t begin = piece * piece_bytes;
        const std::size_t end = std::min(n, begin + piece_bytes);
        if (pos >= end) continue;
        SettledPiece& settled = path.pieces[piece];
        while (pos < std::min(settled.merge, end))
            pos += put_token(w, data, pos, choice_in(settled.choices.get(), pos - begin));
        if (settled.merge < end) {
            assert(pos == settled.merge);
            put_tokens(w, settled.tokens);
            pos = settled.exit;
        }
        settled = {};
    }
    return std::move(w.out);
}

// No stream costs more than 9 bits a byte.
bool costs_fit_32_bits(std::size_t n) {
    return n < (unset_cost<std::uint32_t> - 7) / literal_bits;
}

} // namespace

std::vector<std::uint8_t> flaglz_encode_keyed(std::span<const std::uint8_t> data, unsigned threads,
                                              const FlaglzProgress& progress, MatchTreeKey key,
                                              std::size_t piece_bytes) {
    SettledPath path = costs_fit_32_bits(data.size())
                           ? shortest_path<std::uint32_t>(data, threads, progress, key, piece_bytes, true)
                           : shortest_path<std::uint64_t>(data, threads, progress, key, piece_bytes, true);
    return write_stream(data, piece_bytes, path);
}

std::vector<std::uint8_t> flaglz_encode(std::span<const std::uint8_t> data, unsigned threads,
                                        const FlaglzProgress& progress) {
    return flaglz_encode_keyed(data, threads, progress, flaglz_search_key);
}

std::size_t flaglz_shortest_size(std::span<const std::uint8_t> data, unsigned threads) {
    const std::uint64_t bits =
        costs_fit_32_bits(data.size())
            ? shortest_path<std::uint32_t>(data, threads, {}, flaglz_search_key, flaglz_piece_bytes, false)
                  .cost
            : shortest_path<std::uint64_t>(data, threads, {}, flaglz_search_key, flaglz_piece_bytes, false)
                  .cost;
    return static_cast<std::size_t>((bits + 7) / 8);
}
