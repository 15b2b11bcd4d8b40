// The flag-bit encoder's match search: each position's longest match of
// each kind, the nearest of that length, found in a match tree, a pair
// table, a chain of three-byte hashes and the run trees, piece by piece.
#include "flaglz/flaglz_search.hpp"
#include "flaglz/flaglz.hpp"
#include "flaglz/flaglz_keyed.hpp"

#include "common/match_runs.hpp"
#include "common/match_tree.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <vector>

namespace {

using Candidates = FlaglzCandidates;
using PackedCandidates = FlaglzPackedCandidates;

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
        found[pos - from] = flaglz_pack_candidates(c);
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
                         PackedCandidates* found, MatchTreeKey key, FlaglzSearchScratch& scratch) {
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
                found[pos - begin] = flaglz_pack_candidates(c);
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
