// Run-table LZ block encoder: the shortest block, found as a shortest path
// over positions. A literal costs 1 flag bit and 8 token bits, a
// back-reference 1 + 16, and a block of T bits takes ceil(T / 8) bytes past
// its header, so the fewest bits make the fewest bytes. Unlike the flag-bit
// scheme, a shorter back-reference can be the better one here (cutting a
// 3-byte one costs two literals), so every length up to the longest counts;
// a sliding-window minimum gives the best of them in constant time.
#include "holmunpack/runlz.hpp"
#include "holmunpack/runlz_keyed.hpp"

#include "common/match_runs.hpp"
#include "common/match_tree.hpp"
#include "common/parallel.hpp"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <vector>

namespace {

constexpr std::uint32_t literal_bits = 1 + 8;
constexpr std::uint32_t reference_bits = 1 + 16;
constexpr std::size_t distance_max = 256;

// Whether an encode with `key` takes the runs the run trees' way: with the
// search key only. Any other key takes every position the plain way, which
// is exact for any data.
bool searches_runs(MatchTreeKey key) {
    return key == runlz_search_key;
}
constexpr std::size_t run_key_bytes = match_tree_key_bytes(runlz_search_key); // what it reads

// The runs' matches, one kind of them: every back-reference reaches as far.
constexpr RunReach run_reaches[] = {{runlz_length_max, distance_max}};

// The longest back-reference of a position with three of one byte ahead
// (see find_matches), into `longest` and `nearest`; kept out of the loop
// every other position takes.
[[gnu::noinline]] void longest_in_run(std::span<const std::uint8_t> data, std::size_t i, RunCursor& cursor,
                                      MatchRuns& runs, MatchTree& tree, std::uint16_t& longest,
                                      std::uint16_t& nearest) {
    const auto visit = [&](std::size_t distance, std::size_t length) {
        if (length > longest) {
            longest = static_cast<std::uint16_t>(length);
            nearest = static_cast<std::uint16_t>(distance);
        }
    };
    const auto offer = [&](const RunOffer& found) {
        if (found.length < runlz_length_min || found.distance > distance_max) return;
        if (found.length > longest || (found.length == longest && found.distance < nearest)) {
            longest = static_cast<std::uint16_t>(found.length);
            nearest = static_cast<std::uint16_t>(found.distance);
        }
    };
    search_in_run(data, i, data.size(), cursor, runs, tree, run_reaches, visit, offer);
}

// The longest back-reference at each position, and the nearest one of that
// length, in scratch.longest and scratch.distance: exact. With run trees, a
// suffix with match_tree_run_min or more of one byte ahead is in the run
// trees (or, at the longest length, in none) and the rest in the hashed one;
// each side's matches in the other come from the runs of its byte. Every
// byte's runs are whole nodes there, as a tree makes them: a 256-byte window
// holds few run lengths, so one walk of each a run walks fewer than one a
// position.
void find_matches(std::span<const std::uint8_t> data, MatchTreeKey key, RunlzScratch& scratch) {
    assert(key.hash != MatchTreeHash::hash_of_four);
    const std::size_t n = data.size();
    std::vector<std::uint16_t>& longest = scratch.longest;
    std::vector<std::uint16_t>& nearest = scratch.distance;
    MatchTree& tree = scratch.tree;
    const bool run_trees = searches_runs(key);
    RunCursor cursor;
    // Lengths under 3 are never back-references, so neither key misses one.
    // With run trees the key is the search key, and the test says so: the
    // compiler then makes each key a loop of its own (a test of the key's
    // bytes alone made the search 4 % slower, with run trees or without,
    // measured).
    for (std::size_t i = 0; i + (run_trees ? run_key_bytes : match_tree_key_bytes(key)) <= n; ++i) {
        if (run_trees && starts_a_kept_run<runlz_length_min>(data, i)) {
            longest_in_run(data, i, cursor, scratch.runs, tree, longest[i], nearest[i]);
            continue;
        }
        match_tree_insert(tree, data, i, [&](std::size_t distance, std::size_t length) {
            if (length > longest[i]) {
                longest[i] = static_cast<std::uint16_t>(length);
                nearest[i] = static_cast<std::uint16_t>(distance);
            }
        });
    }
}

// The token length at each position on the shortest path (1: a literal).
// cost[i]: the fewest bits for data[i, n), with ties to the literal, then
// to the shortest back-reference. A back-reference from i ends anywhere in
// [i + 3, i + longest[i]], and that window only moves back as i does (a
// match at i, one byte shorter, is a match at i + 1), so the cheapest end is
// the back of a deque of ends whose costs rise towards its front.
// Into scratch.length_of.
void shortest_path(std::size_t n, RunlzScratch& scratch) {
    std::vector<std::uint32_t>& cost = scratch.cost;
    std::vector<std::uint16_t>& length_of = scratch.length_of;
    std::vector<std::uint32_t>& ends = scratch.ends;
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
        const std::size_t longest = scratch.longest[i];
        if (longest >= runlz_length_min) {
            while (ends[back - 1] > i + longest)
                --back;
            const std::uint32_t end = ends[back - 1];
            if (reference_bits + cost[end] < best) {
                best = reference_bits + cost[end];
                length_of[i] = static_cast<std::uint16_t>(end - i);
            }
        }
        cost[i] = best;
    }
}

// The block for the path: header, flag area, token area. False when its
// payload would not fit the header's 16 bits.
bool write_block(std::span<const std::uint8_t> data, RunlzScratch& scratch,
                 std::vector<std::uint8_t>& block) {
    const std::vector<std::uint16_t>& length_of = scratch.length_of;
    std::vector<std::uint8_t>& flags = scratch.flags;
    std::vector<std::uint8_t>& tokens = scratch.tokens;
    std::size_t count = 0;
    for (std::size_t i = 0; i < data.size(); i += length_of[i], ++count) {
        if (count % runlz_tokens_per_flag == 0) flags.push_back(0);
        if (length_of[i] == 1) {
            tokens.push_back(data[i]);
            continue;
        }
        flags.back() = static_cast<std::uint8_t>(flags.back() | 1u << (count % runlz_tokens_per_flag));
        tokens.push_back(static_cast<std::uint8_t>(scratch.distance[i] - 1));
        tokens.push_back(static_cast<std::uint8_t>(length_of[i] - runlz_length_min));
    }
    const std::size_t payload = flags.size() + tokens.size();
    if (payload > runlz_payload_max) return false;
    block.assign(runlz_header_bytes, 0);
    write_le16(block, runlz_payload_length_field, static_cast<std::uint16_t>(payload));
    write_le16(block, runlz_flag_length_field, static_cast<std::uint16_t>(flags.size()));
    block.insert(block.end(), flags.begin(), flags.end());
    block.insert(block.end(), tokens.begin(), tokens.end());
    return true;
}

bool encode_in(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& block, MatchTreeKey key,
               RunlzScratch& scratch) {
    // Past this, even back-references of 258 bytes alone, at 17 bits each,
    // need more than a 16-bit payload.
    if (data.size() > runlz_payload_max * 8 / reference_bits * runlz_length_max + runlz_length_max)
        return false;
    runlz_reset_scratch(scratch, data.size(), key);
    find_matches(data, key, scratch);
    shortest_path(data.size(), scratch);
    return write_block(data, scratch, block);
}

} // namespace

void runlz_reset_scratch(RunlzScratch& scratch, std::size_t n, MatchTreeKey key) {
    restart_match_tree(scratch.tree, distance_max, runlz_length_max, 0, key);
    reset_match_runs(scratch.runs, searches_runs(key), runlz_length_min, runlz_length_max);
    scratch.longest.assign(n, 0);
    scratch.distance.assign(n, 0);
    scratch.cost.assign(n + 1, 0);
    scratch.ends.assign(n + 1, 0);
    scratch.length_of.assign(n, 1);
    scratch.flags.clear();
    scratch.tokens.clear();
}

bool runlz_surely_fits(std::span<const std::uint8_t> data) {
    const std::size_t n = data.size();
    constexpr std::uint64_t bits_max = 8 * std::uint64_t{runlz_payload_max};
    // A small table: the parse only has to save what literals alone would
    // pass the payload by, and stops once the rest fits even as literals.
    constexpr unsigned hash_bits = 12;
    std::uint32_t last[std::size_t{1} << hash_bits] = {}; // by the hash: position + 1
    const auto remember = [&](std::size_t pos) {
        std::uint32_t& slot = last[match_tree_root(MatchTreeHash::hash_of_three, data.data() + pos) >>
                                   (match_tree_hash_bits - hash_bits)];
        const std::uint32_t before = slot;
        slot = static_cast<std::uint32_t>(pos + 1);
        return before;
    };
    std::uint64_t bits = 0;
    std::size_t i = 0;
    while (bits + literal_bits * std::uint64_t{n - i} > bits_max) {
        if (i == n) return false;
        std::size_t length = 0;
        if (i + runlz_length_min <= n) {
            const std::uint32_t before = remember(i);
            if (before != 0 && i - (before - 1) <= distance_max) {
                const std::size_t distance = i - (before - 1);
                const std::size_t most = std::min(runlz_length_max, n - i);
                while (length < most && data[i + length] == data[i + length - distance])
                    ++length;
            }
        }
        if (length < runlz_length_min) {
            bits += literal_bits;
            ++i;
            continue;
        }
        bits += reference_bits;
        for (std::size_t p = i + 1; p < i + length && p + runlz_length_min <= n; ++p)
            static_cast<void>(remember(p));
        i += length;
    }
    return true;
}

bool runlz_encode_keyed(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& block,
                        MatchTreeKey key) {
    RunlzScratch scratch;
    return encode_in(data, block, key, scratch);
}

bool runlz_encode_keyed(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& block,
                        MatchTreeKey key, RunlzScratch& scratch) {
    return encode_in(data, block, key, scratch);
}

bool runlz_encode(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& block,
                  RunlzScratch& scratch) {
    return encode_in(data, block, runlz_search_key, scratch);
}

bool runlz_encode(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& block) {
    RunlzScratch scratch;
    return runlz_encode(data, block, scratch);
}
