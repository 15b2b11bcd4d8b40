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

#include "common/match_runs.hpp"
#include "common/match_tree.hpp"
#include "common/parallel.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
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

static_assert(flaglz_piece_bytes % 2 == 0, "a piece's steps fill whole bytes");

// Adds the position `id`, whose bytes start at `here`, and returns how far
// back the nearest one sharing its first three is, within `reach`; 0 for none.
inline std::size_t triple_chain_insert(FlaglzTripleChain& chain, const std::uint8_t* here, std::uint32_t id,
                                       std::size_t reach) {
    constexpr std::size_t mask = 2 * flaglz_long_distance_max - 1;
    std::uint32_t& head = chain.heads[match_tree_root(MatchTreeHash::hash_of_three, here)];
    std::uint32_t node = head;
    head = id;
    chain.previous[id & mask] = node;
    while (node != 0 && id - node <= reach) {
        const std::uint8_t* there = here - (id - node);
        if (there[0] == here[0] && there[1] == here[1] && there[2] == here[2]) return id - node;
        node = chain.previous[node & mask];
    }
    return 0;
}

// The pair table's slot for the two bytes at pos.
inline std::size_t pair_at(std::span<const std::uint8_t> data, std::size_t pos) {
    return std::size_t{data[pos]} << 8 | data[pos + 1];
}

constexpr std::size_t run_stack_min = 4; // the shortest match the tree vouches for

// Whether a search with `key` takes the runs the run trees' way: only with
// the key of four, whose triple chain holds every position, so that the
// 3-byte matches into the run trees are found. With any other key the
// search is the plain one, its run trees unused.
bool searches_runs(MatchTreeKey key) {
    return key.runs && key.hash == MatchTreeHash::hash_of_four;
}

// Takes `offer` into the candidates where it is longer than theirs, or as
// long and nearer.
void take_offer(Candidates& c, const RunOffer& offer) {
    if (offer.length < run_stack_min) return;
    if (offer.distance <= flaglz_long_distance_max &&
        (offer.length > c.far_length || (offer.length == c.far_length && offer.distance < c.far_distance))) {
        c.far_length = offer.length;
        c.far_distance = offer.distance;
    }
    const std::size_t short_length = std::min(offer.length, flaglz_short_length_max);
    if (offer.distance <= flaglz_short_distance_max &&
        (short_length > c.near_length ||
         (short_length == c.near_length && offer.distance < c.near_distance))) {
        c.near_length = short_length;
        c.near_distance = offer.distance;
    }
}

// What the tree's walk meets, into `c`: the longest match of each kind,
// the nearest of that length.
struct TakeVisit {
    Candidates& c;
    std::size_t vouched;
    void operator()(std::size_t distance, std::size_t length) const {
        if (length < vouched) return;
        if (length > c.far_length) {
            c.far_length = length;
            c.far_distance = distance;
        }
        const std::size_t short_length = std::min(length, flaglz_short_length_max);
        if (distance <= flaglz_short_distance_max && short_length > c.near_length) {
            c.near_length = short_length;
            c.near_distance = distance;
        }
    }
};

// The runs' two kinds of match: long ones, and short ones from nearer.
constexpr RunReach run_reaches[] = {{flaglz_ext_length_max, flaglz_long_distance_max},
                                    {flaglz_short_length_max, flaglz_short_distance_max}};

// The candidates of a position with four of one byte ahead (see
// flaglz_find_matches), kept out of the loop every other position takes,
// which keeps its candidates in registers.
[[gnu::noinline]] Candidates candidates_in_run(std::span<const std::uint8_t> data, std::size_t pos,
                                               std::size_t needed, RunCursor& cursor, MatchRuns& runs,
                                               MatchTree& tree, std::size_t vouched) {
    Candidates c;
    search_in_run(data, pos, needed, cursor, runs, tree, run_reaches, TakeVisit{c, vouched},
                  [&c](const RunOffer& offer) { take_offer(c, offer); });
    return c;
}

// The candidates of data[from, to), every position inside one run, with
// 6 to 255 of its byte ahead, that ends at `run_end` and whose byte's runs
// are whole nodes of the run trees, into `found` (from's first): those of
// candidates_in_run, with nothing asked of any other table (the suffix one back
// gives the whole run and the shortest match, nearest of all), which only
// take the positions in. Out of the search's loop, which keeps its
// registers for the plain path (3 % on text, measured).
[[gnu::noinline]] void search_inside_run(std::span<const std::uint8_t> data, std::size_t from, std::size_t to,
                                         std::size_t run_end, FlaglzSearchScratch& scratch,
                                         std::size_t vouched, PackedCandidates* found) {
    MatchTree& tree = scratch.tree;
    const bool triples = !scratch.chain.heads.empty();
    const bool pairs = !scratch.last_pair.empty();
    for (std::size_t pos = from; pos < to; ++pos) {
        const std::size_t ahead = run_end - pos;
        Candidates c;
        match_tree_search_run(tree, data, pos, ahead, MatchTreeRunUse::answered, TakeVisit{c, vouched});
        take_offer(c, {ahead, 1});
        found[pos - from] = pack(c);
        const auto id = static_cast<std::uint32_t>(pos - tree.origin + 1);
        if (triples) static_cast<void>(triple_chain_insert(scratch.chain, data.data() + pos, id, 0));
        if (pairs) scratch.last_pair[pair_at(data, pos)] = id;
    }
}

} // namespace

void flaglz_reset_search(FlaglzSearchScratch& scratch, MatchTreeKey key, std::size_t origin) {
    restart_match_tree(scratch.tree, flaglz_long_distance_max, flaglz_ext_length_max, origin, key);
    const std::size_t vouched = key.hash == MatchTreeHash::first_two_bytes ? 2 : match_tree_key_bytes(key);
    scratch.last_pair.assign(vouched > 2 ? 65536 : 0, 0);
    scratch.chain.heads.assign(vouched > 3 ? std::size_t{1} << match_tree_hash_bits : 0, 0);
    scratch.chain.previous.assign(vouched > 3 ? 2 * flaglz_long_distance_max : 0, 0);
    reset_match_runs(scratch.runs, searches_runs(key), run_stack_min, flaglz_ext_length_max);
}

void flaglz_find_matches(std::span<const std::uint8_t> data, std::size_t begin, std::size_t end,
                         std::uint32_t* found, MatchTreeKey key, FlaglzSearchScratch& scratch) {
    const std::size_t n = data.size();
    const std::size_t origin = begin - std::min(begin, flaglz_long_distance_max);
    const std::size_t key_bytes = match_tree_key_bytes(key);
    flaglz_reset_search(scratch, key, origin);
    MatchTree& tree = scratch.tree;
    // The matches the tree vouches for are those of at least its key's
    // bytes (2 for the two-byte key). The shorter ones come from tables of
    // their own: the nearest suffix sharing 2 bytes is its byte pair's last
    // position (short matches only: a 2-byte long match never beats two
    // literals), and the nearest sharing 3 is found on a chain.
    const std::size_t vouched = key.hash == MatchTreeHash::first_two_bytes ? 2 : key_bytes;
    const bool pairs = vouched > 2;
    const bool triples = vouched > 3;
    std::vector<std::uint32_t>& last_pair = scratch.last_pair;
    FlaglzTripleChain& chain = scratch.chain;
    const auto id_of = [&](std::size_t pos) { return static_cast<std::uint32_t>(pos - origin + 1); };
    // With run trees, a suffix with match_tree_run_min or more of one byte
    // ahead is in the run trees (or, past the longest match, in none), the
    // rest in the hashed one: each side's matches in the other are found
    // from the runs of its byte. A piece with no such run takes the plain
    // way throughout, which is exact for any data.
    const bool run_trees = searches_runs(key) && match_tree_plan_runs(tree, data, origin, end);
    MatchRuns& runs = scratch.runs;
    RunCursor cursor;
    // No position of the piece needs a run counted further than this.
    const std::size_t needed = end + flaglz_ext_length_max;
    for (std::size_t pos = origin; pos < begin; ++pos) {
        const auto skip = [](std::size_t, std::size_t) {};
        if (run_trees && starts_a_kept_run<run_stack_min>(data, pos)) {
            const std::size_t ahead = run_ahead(data, pos, needed, cursor, runs);
            if (ahead < match_tree_run_min) {
                match_tree_insert(tree, data, pos, skip);
            } else if (ahead < flaglz_ext_length_max) {
                // A run the piece searches into is answered from here on.
                const MatchTreeRunUse use = pos + ahead >= begin + match_tree_run_min
                                                ? MatchTreeRunUse::answered
                                                : MatchTreeRunUse::replayed;
                match_tree_search_run(tree, data, pos, ahead, use, skip);
            }
        } else if (pos + key_bytes <= n) {
            match_tree_insert(tree, data, pos, skip);
        }
        if (triples && pos + 3 <= n)
            static_cast<void>(triple_chain_insert(chain, data.data() + pos, id_of(pos), 0));
        if (pairs && pos + 2 <= n) last_pair[pair_at(data, pos)] = id_of(pos);
    }
    // The search, in a loop of its own for pieces with runs and without:
    // the loop without them keeps the plain path as fast as with no run
    // trees at all (a shared one was 6 % slower on song-like data, measured).
    const auto search = [&]<bool with_runs>() {
        std::size_t pos = begin;
        while (pos < end) {
            for (; pos < end; ++pos) {
                Candidates c;
                bool in_run = false;
                if (with_runs && starts_a_kept_run<run_stack_min>(data, pos)) {
                    c = candidates_in_run(data, pos, needed, cursor, runs, tree, vouched);
                    if (c.far_length < flaglz_long_length_min) c.far_length = 0;
                    in_run = true;
                } else if (pos + key_bytes <= n) {
                    // TakeVisit's work, written out: as a lambda here the loop runs 2 %
                    // faster on data without runs (measured), the candidates kept in registers.
                    match_tree_insert(
                        tree, data, pos, [&c, vouched](std::size_t distance, std::size_t length) {
                            if (length < vouched) return;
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
                // The tables count only where the tree found nothing longer: a
                // shorter match is worth nothing beside a longer one, however near.
                if (triples && pos + 3 <= n) {
                    const std::size_t reach = c.far_length == 0   ? flaglz_long_distance_max
                                              : c.near_length < 3 ? flaglz_short_distance_max
                                                                  : 0;
                    const std::size_t distance =
                        triple_chain_insert(chain, data.data() + pos, id_of(pos), reach);
                    if (distance != 0 && c.far_length == 0) {
                        c.far_length = 3;
                        c.far_distance = distance;
                    }
                    if (distance != 0 && distance <= flaglz_short_distance_max && c.near_length < 3) {
                        c.near_length = 3;
                        c.near_distance = distance;
                    }
                }
                if (pairs && pos + 2 <= n) {
                    std::uint32_t& last = last_pair[pair_at(data, pos)];
                    const std::size_t distance = id_of(pos) - last;
                    if (c.near_length < 3) {
                        c.near_length = 0;
                        if (last != 0 && distance <= flaglz_short_distance_max) {
                            c.near_length = flaglz_short_length_min;
                            c.near_distance = distance;
                        }
                    }
                    last = id_of(pos);
                }
                found[pos - begin] = pack(c);
                // The positions after it inside a run of whole-run trees, up to the
                // last with match_tree_run_min of the byte ahead, in one go: none
                // meets a table, and the tables only take them in.
                if (with_runs && in_run && tree.run_trees.whole[data[pos]] != 0 &&
                    pos + flaglz_ext_length_max >= cursor.end && pos + match_tree_run_min < cursor.end)
                    break;
            }
            if (pos < end) {
                // Out of the loop, which keeps its steps plain (text was 4 %
                // slower with them taken inside, measured).
                const std::size_t to = std::min(end, cursor.end + 1 - match_tree_run_min);
                search_inside_run(data, pos + 1, to, cursor.end, scratch, vouched, found + (pos + 1 - begin));
                pos = to;
            }
        }
    };
    if (run_trees) {
        search.template operator()<true>();
    } else {
        search.template operator()<false>();
    }
}

namespace {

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

// The candidates at each position and the costs: cost[i], the fewest bits
// for data[i, n). The costs are kept in half a byte a position: cost[i]
// never rises as i moves forward (a parse of data[i, n) cut by its first
// byte parses data[i + 1, n) no dearer) and never falls by more than a
// literal's 9 bits, so cost[i] - cost[i + 1] is 0 to 9; with the cost itself
// at every 64th position, any cost is a checkpoint and at most 63 steps.
// Cost is the type of a bit count: 32 bits where every stream fits them.
constexpr std::size_t cost_checkpoint_every = 64;

// The token the path takes at each position, 3 bytes a position: its kind
// in bits 0-1, then the candidates' fields it uses, as they are packed: a
// short match's near length and distance, a long one's far length and
// distance (a long match takes min(far length, 9) of it).
enum TokenKind : std::uint32_t { literal_token, short_token, long_token, extended_token };
constexpr std::size_t choice_bytes = 3;
constexpr unsigned near_fields_shift = 21;
constexpr std::uint32_t far_fields_mask = (1u << near_fields_shift) - 1;
static_assert(2 + near_fields_shift <= 8 * choice_bytes && 2 + (32 - near_fields_shift) <= 8 * choice_bytes);

template <typename Cost>
struct ShortestPath {
    std::size_t n = 0;
    std::unique_ptr<std::uint8_t[]> choices; // choice_bytes a position from byte 1 on, little-endian
    std::unique_ptr<std::uint8_t[]> steps;   // cost[i] - cost[i + 1], two a byte, the even position low
    std::unique_ptr<Cost[]> checkpoints;     // cost[64 k]

    std::uint32_t choice_at(std::size_t i) const {
        const std::uint8_t* c = choices.get() + 1 + choice_bytes * i;
        return std::uint32_t{c[0]} | std::uint32_t{c[1]} << 8 | std::uint32_t{c[2]} << 16;
    }
    unsigned step(std::size_t i) const { return unsigned{steps[i / 2]} >> (4 * (i % 2)) & 0xFu; }
    Cost cost(std::size_t i) const {
        const std::size_t next =
            (i + cost_checkpoint_every - 1) / cost_checkpoint_every * cost_checkpoint_every;
        Cost sum = next <= n ? checkpoints[next / cost_checkpoint_every] : 0;
        for (std::size_t k = i; k < std::min(next, n); ++k)
            sum = static_cast<Cost>(sum + step(k));
        return sum;
    }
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
    const Candidates c = unpack(packed);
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

// Keeps what the path holds of position i: its step, two a byte (the odd
// position's, passed first, waits in odd_step for its even neighbour's), its
// checkpoint, and its token. With the byte before it free, the token goes
// in one 4-byte store whose first byte is the next position down's last,
// not yet written (the array starts a byte early).
template <typename Cost>
inline void keep_position(std::uint8_t* steps, Cost* checkpoints, std::uint8_t* choices, std::size_t i,
                          const PassStep<Cost>& at_i, Cost next, unsigned& odd_step, bool byte_before_free) {
    if (i % 2 == 1) {
        odd_step = static_cast<unsigned>(at_i.cost - next);
    } else {
        steps[i / 2] = static_cast<std::uint8_t>((at_i.cost - next) | odd_step << 4);
        odd_step = 0;
    }
    if (i % cost_checkpoint_every == 0) checkpoints[i / cost_checkpoint_every] = at_i.cost;
    std::uint8_t* at = choices + 1 + choice_bytes * i;
    if (byte_before_free) {
        const std::uint32_t word = at_i.token << 8;
        const std::uint8_t bytes[4] = {0, static_cast<std::uint8_t>(word >> 8),
                                       static_cast<std::uint8_t>(word >> 16),
                                       static_cast<std::uint8_t>(word >> 24)};
        std::memcpy(at - 1, bytes, 4);
    } else {
        at[0] = static_cast<std::uint8_t>(at_i.token);
        at[1] = static_cast<std::uint8_t>(at_i.token >> 8);
        at[2] = static_cast<std::uint8_t>(at_i.token >> 16);
    }
}

// The backward pass over [begin, end), from the costs of the positions from
// `end` on in the ring and next = cost[end]: writes the steps, tokens and
// checkpoints of [begin, end), and leaves the ring and `next` at begin.
// Writes nothing below begin (pieces start at even positions), so threads
// may pass pieces side by side.
template <typename Cost>
void pass_piece(ShortestPath<Cost>& path, const PackedCandidates* candidates, std::size_t begin,
                std::size_t end, Cost* ring_out, Cost& next_out) {
    // In locals, which the stores into the path can't alias: the chain from
    // each cost to the next stays in registers.
    Cost ring[cost_ring_size];
    std::copy(ring_out, ring_out + cost_ring_size, ring);
    Cost next = next_out;
    std::uint8_t* const choices = path.choices.get();
    std::uint8_t* const steps = path.steps.get();
    Cost* const checkpoints = path.checkpoints.get();
    unsigned odd_step = 0;
    for (std::size_t i = end; i-- > begin;) {
        const PassStep<Cost> at_i = pass_position(ring, i, next, candidates[i - begin]);
        // Not into the piece below.
        keep_position(steps, checkpoints, choices, i, at_i, next, odd_step, i != begin);
        next = at_i.cost;
    }
    std::copy(ring, ring + cost_ring_size, ring_out);
    next_out = next;
}

// A piece passed on a guess that the costs after it are all zero: the
// guess's costs at its first cost_reach positions. (Its steps, tokens and
// checkpoints are in the path.)
template <typename Cost>
struct GuessedPiece {
    std::vector<Cost> bottom;
};

// Passes a piece again, from the true costs after it in the ring, where it
// was passed on a guess. Once the true costs have been the guessed ones
// plus one constant for cost_reach positions running, every cost below is
// the guessed one plus that constant, and every step and token the guess
// gave stands: only the checkpoints take the constant. Leaves the ring and
// `next` at begin, as pass_piece does.
template <typename Cost>
void correct_piece(ShortestPath<Cost>& path, const PackedCandidates* candidates, std::size_t begin,
                   std::size_t end, const GuessedPiece<Cost>& guess, Cost* ring, Cost& next) {
    unsigned odd_step = 0;
    std::int64_t guessed = 0; // the guess's cost at i (at end, zero)
    std::int64_t last_offset = 0;
    std::size_t run = 0; // positions running whose costs are the guessed ones plus last_offset
    for (std::size_t i = end; i-- > begin;) {
        // The guess's step here, read before it is overwritten (an odd
        // position's byte is written with its even neighbour's).
        guessed += path.step(i);
        const PassStep<Cost> at_i = pass_position(ring, i, next, candidates[i - begin]);
        // The guess's token before this one stays, if the pass stops here.
        keep_position(path.steps.get(), path.checkpoints.get(), path.choices.get(), i, at_i, next, odd_step,
                      false);
        next = at_i.cost;

        const std::int64_t offset = static_cast<std::int64_t>(at_i.cost) - guessed;
        run = run != 0 && offset == last_offset ? run + 1 : 1;
        last_offset = offset;
        // At an even position, so that no step byte is left half written.
        if (run >= cost_reach && i % 2 == 0) {
            for (std::size_t k = (begin + cost_checkpoint_every - 1) / cost_checkpoint_every;
                 k * cost_checkpoint_every < i; ++k)
                path.checkpoints[k] =
                    static_cast<Cost>(static_cast<std::int64_t>(path.checkpoints[k]) + offset);
            for (std::size_t p = begin; p < std::min(i, begin + cost_reach); ++p)
                ring[p & cost_ring_mask] =
                    static_cast<Cost>(static_cast<std::int64_t>(guess.bottom[p - begin]) + offset);
            if (i > begin) next = static_cast<Cost>(static_cast<std::int64_t>(guess.bottom[0]) + offset);
            return;
        }
    }
}

// The match search on threads, and the shortest path over the costs
// following it piece by piece from the end. On one thread each piece is
// passed once, from the true costs after it. On more, the thread that
// searched a piece also passes it, on a guess that the costs after it are
// all zero, while its data is at hand; the pass that follows from the end
// then only corrects the top of each piece, where the guess shows (a few
// hundred positions, for most data), and the search does not wait for a
// single thread's pass. The result is the same either way.
template <typename Cost>
ShortestPath<Cost> shortest_path(std::span<const std::uint8_t> data, unsigned threads,
                                 const FlaglzProgress& progress, MatchTreeKey key, std::size_t piece_bytes) {
    assert(piece_bytes > 0 && piece_bytes % 2 == 0);
    const std::size_t n = data.size();
    ShortestPath<Cost> path{n, std::unique_ptr<std::uint8_t[]>(new std::uint8_t[choice_bytes * n + 1]),
                            std::unique_ptr<std::uint8_t[]>(new std::uint8_t[n / 2 + 1]),
                            std::unique_ptr<Cost[]>(new Cost[n / cost_checkpoint_every + 1])};
    // Each piece's candidates live from its search to its turn in the
    // backward pass: a few pieces' worth at a time, not 4 bytes for every
    // position.
    const std::size_t pieces = (n + piece_bytes - 1) / piece_bytes;
    std::vector<std::unique_ptr<PackedCandidates[]>> found(pieces);
    const bool guessing = parallel_threads(threads) > 1;
    std::vector<GuessedPiece<Cost>> guesses(guessing ? pieces : 0);
    Cost ring[cost_ring_size];
    ring[n & cost_ring_mask] = 0;
    if (n % cost_checkpoint_every == 0) path.checkpoints[n / cost_checkpoint_every] = 0;
    Cost next = 0;
    std::size_t searched = 0;
    // The caller follows the search; past a few threads it can only just
    // keep up, and takes no pieces of its own. The search runs no more than a
    // few pieces ahead of the backward pass, or the candidates waiting for it
    // would pile up.
    const bool follow_only = parallel_threads(threads) > 4;
    const std::size_t max_ahead = 2 * std::size_t{parallel_threads(threads)} + 2;
    ScratchShelf<FlaglzSearchScratch> shelf;
    parallel_backward(
        pieces, threads,
        [&](std::size_t piece) {
            const std::size_t begin = piece * piece_bytes;
            const std::size_t end = std::min(n, begin + piece_bytes);
            found[piece] = std::unique_ptr<PackedCandidates[]>(new PackedCandidates[end - begin]);
            {
                const ScratchLease<FlaglzSearchScratch> scratch(shelf);
                flaglz_find_matches(data, begin, end, found[piece].get(), key, *scratch);
            }
            if (guessing) {
                // Past the end of the data the guess is the truth.
                Cost guess_ring[cost_ring_size];
                std::fill(std::begin(guess_ring), std::end(guess_ring), Cost{0});
                Cost guess_next = 0;
                pass_piece(path, found[piece].get(), begin, end, guess_ring, guess_next);
                GuessedPiece<Cost>& guess = guesses[piece];
                guess.bottom.resize(std::min(cost_reach, end - begin));
                for (std::size_t p = begin; p < begin + guess.bottom.size(); ++p)
                    guess.bottom[p - begin] = guess_ring[p & cost_ring_mask];
            }
        },
        [&](std::size_t piece) {
            const std::size_t begin = piece * piece_bytes;
            const std::size_t end = std::min(n, begin + piece_bytes);
            if (!guessing) {
                pass_piece(path, found[piece].get(), begin, end, ring, next);
            } else if (end == n) {
                const GuessedPiece<Cost>& guess = guesses[piece];
                for (std::size_t p = begin; p < begin + guess.bottom.size(); ++p)
                    ring[p & cost_ring_mask] = guess.bottom[p - begin];
                next = guess.bottom[0];
            } else {
                correct_piece(path, found[piece].get(), begin, end, guesses[piece], ring, next);
            }
            found[piece].reset();
            if (guessing) guesses[piece] = {};
            searched += end - begin;
            if (progress) progress(searched, n);
        },
        follow_only, max_ahead);
    return path;
}

// The 5:1 fix, then the stream: the tokens the path chose.
template <typename Cost>
std::vector<std::uint8_t> write_stream_within_5_to_1(std::span<const std::uint8_t> data,
                                                     const ShortestPath<Cost>& path) {
    const std::size_t n = data.size();

    // Readers of this format decode into 5 * n bytes, n the stream's size,
    // and no more. Where the optimum packs tighter than that, the fewest
    // leading literals that make the stream long enough are given up: with
    // j of them the stream costs 9j + cost[j] bits, which never falls as j
    // grows, so the smallest j is found by binary search.
    const auto bytes_with = [&](std::size_t j) {
        return (literal_bits * std::uint64_t{j} + path.cost(j) + 7) / 8;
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
        const std::uint32_t token = path.choice_at(i);
        const std::uint32_t fields = token >> 2;
        switch (static_cast<TokenKind>(token & 3u)) {
        case literal_token:
            put_literal(w, data[i]);
            i += 1;
            break;
        case short_token: {
            const Candidates c = unpack(fields << near_fields_shift);
            put_short(w, c.near_length, c.near_distance);
            i += c.near_length;
            break;
        }
        case long_token: {
            const Candidates c = unpack(fields);
            const std::size_t length = std::min<std::size_t>(c.far_length, flaglz_long_length_max);
            put_long(w, length, c.far_distance, false);
            i += length;
            break;
        }
        case extended_token: {
            const Candidates c = unpack(fields);
            put_long(w, c.far_length, c.far_distance, true);
            i += c.far_length;
            break;
        }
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
                                              const FlaglzProgress& progress, MatchTreeKey key,
                                              std::size_t piece_bytes) {
    if (costs_fit_32_bits(data.size()))
        return write_stream_within_5_to_1(
            data, shortest_path<std::uint32_t>(data, threads, progress, key, piece_bytes));
    return write_stream_within_5_to_1(
        data, shortest_path<std::uint64_t>(data, threads, progress, key, piece_bytes));
}

std::vector<std::uint8_t> flaglz_encode(std::span<const std::uint8_t> data, unsigned threads,
                                        const FlaglzProgress& progress) {
    return flaglz_encode_keyed(data, threads, progress, flaglz_search_key);
}

std::size_t flaglz_shortest_size(std::span<const std::uint8_t> data, unsigned threads) {
    const std::uint64_t bits =
        costs_fit_32_bits(data.size())
            ? shortest_path<std::uint32_t>(data, threads, {}, flaglz_search_key, flaglz_piece_bytes).cost(0)
            : shortest_path<std::uint64_t>(data, threads, {}, flaglz_search_key, flaglz_piece_bytes).cost(0);
    return static_cast<std::size_t>((bits + 7) / 8);
}
