// An exact longest-match finder for the optimal encoders: binary search
// trees of the suffixes that start in the window, ordered by their bytes,
// one tree per key. Each insertion walks from the root to the place of the
// new suffix and makes it the new root, splitting the nodes it meets into
// its two subtrees; so a parent is always newer than its children. The
// suffixes sharing k bytes with the new one are a run of neighbours in
// sorted order around its place, and the newest of a run lies on the walk:
// one walk meets, for every length the key covers, the nearest earlier
// suffix that shares it. There is no depth cut.
//
// The key is a suffix's first two bytes (every match of 2 bytes or more is
// in its tree), or a hash of its first three: every match of 3 or more is
// in its tree, with fewer nodes to walk past on the way, and a caller that
// needs 2-byte matches keeps the last position of each byte pair itself.
// Both keys give the same matches of 3 bytes or more. A hash of the first
// four walks fewer again, meets every match of 4 or more, and leaves the
// 3-byte ones to the caller too.
//
// Runs of one byte are where such trees are slowest: a suffix with `a` of
// byte b ahead shares exactly min(a, a') with every earlier one with a' of
// it ahead, a' != a, so a walk meets the nearest suffix of every shorter
// run in turn. A suffix with r of b ahead, 6 <= r < the longest match,
// shares more than r only with suffixes with exactly r of b ahead, each
// sharing the run and what follows both runs: with run trees, those are
// kept apart, for each byte in one of two ways, whichever walks fewer
// (match_tree_plan_runs). Position by position: each such suffix in the
// tree of its byte and its r, one walk a position, which compares only past
// the run. Run by run: each run of b, 6 or more long, as one node (its
// suffix with 6 of b ahead) in the tree of b and the run's length, ordered
// by what follows the run. The suffix with r of b ahead in an earlier run at
// least r long is as far back as that run's end is from this one's, so a
// run's every position is answered from one walk of each tree of runs at
// least as long as its r: the nodes nearer than every one sharing as much
// past the runs (a short list, the run's steps) give each r its longest
// match and the nearest. Finding the matches the run trees keep from the
// other trees (and the other way round) is the caller's.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

// The tree's state. Nodes are numbered from 1 in data order from `origin`
// (node k is the suffix at origin + k - 1); 0 is no node. A node's children
// sit in a ring of `ring_mask + 1` pairs (smaller, larger), more than the
// window holds, so a slot is reused only once its node is out of reach.
enum class MatchTreeHash {
    first_two_bytes, // meets every match of 2 bytes or more
    hash_of_three,   // meets every match of 3 bytes or more, and walks fewer nodes
    hash_of_four,    // meets every match of 4 bytes or more, and walks fewer still
};

// Which trees a suffix may go to: those of the hash, and with `runs` the
// run trees too, the hash's keeping only the suffixes the caller puts there.
struct MatchTreeKey {
    MatchTreeHash hash = MatchTreeHash::hash_of_three;
    bool runs = false;
    bool operator==(const MatchTreeKey&) const = default;
};

// The suffixes with this many of one byte ahead, or more (and fewer than
// the longest match), are the run trees' with the keys that have them.
inline constexpr std::size_t match_tree_run_min = 6;

// What the insertion at node `id` learnt of the suffix `distance` back: they
// share `length` bytes, and, where `exact`, the next pair differs with the
// older suffix on the side `larger` says. The insertion of id + 1 meets the
// suffix one later at that distance, which shares one byte less: exactly,
// past the same pair, where it was exact, and at least that otherwise. So
// its compare can start there, or be skipped, and long repeats are compared
// once, not once for every position they cover.
struct MatchTreeMemo {
    std::uint32_t id = 0;
    std::uint32_t length = 0;
    bool exact = false;
    bool larger = false;
    bool operator==(const MatchTreeMemo&) const = default;
};

// An earlier run as the walks of the run trees met it: `distance` back (from
// run end to run end), sharing `past` bytes of what follows the two runs.
struct MatchTreeStep {
    std::uint32_t distance = 0;
    std::uint32_t past = 0;
    bool operator==(const MatchTreeStep&) const = default;
};

// The run trees, by byte and run length, each with its newest node.
struct MatchTreeRuns {
    std::vector<std::uint32_t> roots;     // by byte * length_max + run length: the newest node
    std::vector<std::uint32_t> roots_set; // the roots set since the restart, to clear
    std::vector<std::uint64_t> lengths;   // by byte, a bit a length: its tree may hold a run in reach
    std::vector<std::uint8_t> whole;      // by byte: 1 where a run is a node, 0 where each position is
    // The run whose positions are being answered: the position past it (0
    // for none), the trees walked for it (those of runs `walked` long or
    // more) and its steps: nearest first, each sharing more past the run
    // than every nearer one.
    std::size_t end = 0;
    std::size_t walked = 0;
    std::vector<MatchTreeStep> steps;
    std::vector<MatchTreeStep> found; // one tree's steps, to merge
    std::vector<MatchTreeStep> merged;
    bool operator==(const MatchTreeRuns&) const = default;
};

struct MatchTree {
    MatchTreeKey key;
    std::size_t distance_max = 0;
    std::size_t length_max = 0;
    std::size_t origin = 0;
    std::size_t ring_mask = 0;
    std::vector<std::uint32_t> roots;    // by the key: the newest node
    std::vector<std::uint32_t> children; // 2 * (node & ring_mask) + 0 smaller, + 1 larger
    std::vector<MatchTreeMemo> memo;     // by distance
    MatchTreeRuns run_trees;             // empty for a key without runs
    bool operator==(const MatchTree&) const = default;
};

inline constexpr unsigned match_tree_hash_bits = 16;

// The bytes a key reads, so an insertion at pos needs pos + this <= size.
constexpr std::size_t match_tree_key_bytes(MatchTreeKey key) {
    if (key.hash == MatchTreeHash::first_two_bytes) return 2;
    return key.hash == MatchTreeHash::hash_of_three ? 3 : 4;
}

// Run trees for matches up to `length_max` long where `kept`, or none.
inline void restart_match_tree_runs(MatchTreeRuns& runs, bool kept, std::size_t length_max) {
    // A small block uses few of its 64 K run roots: a restart clears those.
    const std::size_t roots = kept ? 256 * length_max : 0;
    const std::size_t words = kept ? (length_max + 63) / 64 : 0;
    if (runs.roots.size() == roots && runs.lengths.size() == 256 * words) {
        for (const std::uint32_t slot : runs.roots_set) {
            runs.roots[slot] = 0;
            runs.lengths[slot / length_max * words + slot % length_max / 64] = 0;
        }
    } else {
        runs.roots.assign(roots, 0);
        runs.lengths.assign(256 * words, 0);
    }
    runs.roots_set.clear();
    runs.whole.assign(kept ? 256 : 0, 1);
    runs.end = 0;
    runs.walked = 0;
    runs.steps.clear();
    runs.found.clear();
    runs.merged.clear();
}

// A tree for matches up to `distance_max` back and `length_max` long, whose
// first insertion is at `origin` and whose insertions stay below
// origin + 2^32 - 1.
// restart_match_tree makes a used tree into such a one, in the memory it holds.
inline void restart_match_tree(MatchTree& tree, std::size_t distance_max, std::size_t length_max,
                               std::size_t origin, MatchTreeKey key = {}) {
    const std::size_t ring = std::bit_ceil(distance_max + 1);
    const std::size_t roots =
        key.hash == MatchTreeHash::first_two_bytes ? 65536 : std::size_t{1} << match_tree_hash_bits;
    tree.key = key;
    tree.distance_max = distance_max;
    tree.length_max = length_max;
    tree.origin = origin;
    tree.ring_mask = ring - 1;
    tree.roots.assign(roots, 0);
    restart_match_tree_runs(tree.run_trees, key.runs, length_max);
    tree.children.assign(2 * ring, 0);
    tree.memo.assign(distance_max + 1, MatchTreeMemo{});
}

inline MatchTree make_match_tree(std::size_t distance_max, std::size_t length_max, std::size_t origin,
                                 MatchTreeKey key = {}) {
    MatchTree tree;
    restart_match_tree(tree, distance_max, length_max, origin, key);
    return tree;
}

inline std::size_t match_tree_root(MatchTreeHash hash, const std::uint8_t* here) {
    if (hash == MatchTreeHash::first_two_bytes) return std::size_t{here[0]} << 8 | here[1];
    std::uint32_t bytes = std::uint32_t{here[0]} | std::uint32_t{here[1]} << 8 | std::uint32_t{here[2]} << 16;
    if (hash == MatchTreeHash::hash_of_four) bytes |= std::uint32_t{here[3]} << 24;
    return (bytes * 2654435761u) >> (32 - match_tree_hash_bits);
}

// The length of the common prefix of a and b, from `length` (known equal) up
// to `limit`.
inline std::size_t match_tree_extend(const std::uint8_t* a, const std::uint8_t* b, std::size_t length,
                                     std::size_t limit) {
    if constexpr (std::endian::native == std::endian::little) {
        while (limit - length >= 8) {
            std::uint64_t x;
            std::uint64_t y;
            std::memcpy(&x, a + length, 8);
            std::memcpy(&y, b + length, 8);
            if (x != y) return length + static_cast<std::size_t>(std::countr_zero(x ^ y)) / 8;
            length += 8;
        }
    }
    while (length < limit && a[length] == b[length])
        ++length;
    return length;
}

// Inserts the suffix at `pos` (later than every earlier insertion, with
// pos + match_tree_key_bytes(key) <= data.size()) and calls visit(distance,
// length) for every earlier suffix the walk meets, nearest first: each
// shares `length` bytes with it, at most min(length_max, data.size() - pos):
// at least 2 with the two-byte key; any number with the hashed ones, whose
// trees also hold suffixes that merely share the hash (lengths under the
// key's bytes are no matches a caller may count on). A suffix that shares all of
// that is dropped from the tree, as the new one serves every later match at
// least as well and nearer.
// The walk, into the tree whose newest node `root` holds, every node of
// which shares `known` bytes with the new suffix.
template <typename Visit>
void match_tree_insert_into(MatchTree& tree, std::span<const std::uint8_t> data, std::size_t pos,
                            std::uint32_t& root, std::size_t known, Visit&& visit) {
    const std::uint8_t* here = data.data() + pos;
    const std::size_t limit = std::min(tree.length_max, data.size() - pos);
    const auto id = static_cast<std::uint32_t>(pos - tree.origin + 1);
    std::uint32_t node = root;
    root = id;
    std::uint32_t* children = tree.children.data();
    // Where the next node smaller (larger) than the new suffix goes, and how
    // much of the new suffix every node on that side shares.
    std::uint32_t* smaller = children + 2 * (id & tree.ring_mask);
    std::uint32_t* larger = smaller + 1;
    std::size_t smaller_length = known;
    std::size_t larger_length = known;
    MatchTreeMemo* const memo = tree.memo.data();
    while (node != 0 && id - node <= tree.distance_max) {
        const std::size_t distance = id - node;
        const std::uint8_t* there = here - distance;
        MatchTreeMemo& learnt = memo[distance];
        std::size_t length = std::min(smaller_length, larger_length);
        bool older_larger = false;
        bool known_side = false;
        if (learnt.id + 1 == id && learnt.length > 0) {
            const std::size_t carried = learnt.length - 1;
            if (learnt.exact && carried < limit) {
                length = carried;
                older_larger = learnt.larger;
                known_side = true;
            } else {
                length = std::max(length, std::min<std::size_t>(carried, limit));
            }
        }
        if (!known_side) {
            length = match_tree_extend(there, here, length, limit);
            older_larger = length < limit && there[length] > here[length];
        }
        learnt = {id, static_cast<std::uint32_t>(length), length < limit, older_larger};
        visit(distance, length);
        std::uint32_t* pair = children + 2 * (node & tree.ring_mask);
        if (length == limit) {
            *smaller = pair[0];
            *larger = pair[1];
            return;
        }
        if (!older_larger) {
            *smaller = node;
            smaller = pair + 1;
            node = *smaller;
            smaller_length = length;
        } else {
            *larger = node;
            larger = pair;
            node = *larger;
            larger_length = length;
        }
    }
    *smaller = 0;
    *larger = 0;
}

template <typename Visit>
void match_tree_insert(MatchTree& tree, std::span<const std::uint8_t> data, std::size_t pos, Visit&& visit) {
    assert(pos >= tree.origin && pos + match_tree_key_bytes(tree.key) <= data.size());
    std::uint32_t& root = tree.roots[match_tree_root(tree.key.hash, data.data() + pos)];
    match_tree_insert_into(tree, data, pos, root, tree.key.hash == MatchTreeHash::first_two_bytes ? 2 : 0,
                           visit);
}

// The walk of match_tree_insert_into without the insertion: the tree is
// left as it is, and the memo too.
template <typename Visit>
void match_tree_find_in(const MatchTree& tree, std::span<const std::uint8_t> data, std::size_t pos,
                        std::uint32_t node, std::size_t known, Visit&& visit) {
    const std::uint8_t* here = data.data() + pos;
    const std::size_t limit = std::min(tree.length_max, data.size() - pos);
    const auto id = static_cast<std::uint32_t>(pos - tree.origin + 1);
    const std::uint32_t* children = tree.children.data();
    std::size_t smaller_length = known;
    std::size_t larger_length = known;
    while (node != 0 && id - node <= tree.distance_max) {
        const std::size_t distance = id - node;
        const std::uint8_t* there = here - distance;
        const std::size_t length =
            match_tree_extend(there, here, std::min(smaller_length, larger_length), limit);
        visit(distance, length);
        if (length == limit) return;
        const std::uint32_t* pair = children + 2 * (node & tree.ring_mask);
        if (there[length] < here[length]) {
            node = pair[1];
            smaller_length = length;
        } else {
            node = pair[0];
            larger_length = length;
        }
    }
}

namespace match_tree_detail {

// The longest run length below `below` whose tree may hold a run of `byte`;
// 0 for none.
inline std::size_t run_length_below(const MatchTree& tree, std::uint8_t byte, std::size_t below) {
    const std::size_t words = (tree.length_max + 63) / 64;
    const std::uint64_t* bits = tree.run_trees.lengths.data() + std::size_t{byte} * words;
    while (below > 0) {
        const std::size_t word = (below - 1) / 64;
        const std::uint64_t held = bits[word] & (~std::uint64_t{0} >> (63 - (below - 1) % 64));
        if (held != 0) return word * 64 + 63 - static_cast<std::size_t>(std::countl_zero(held));
        below = word * 64;
    }
    return 0;
}

// One tree's steps, from a walk that meets its nodes nearest first.
struct KeepSteps {
    std::vector<MatchTreeStep>& steps;
    void operator()(std::size_t distance, std::size_t length) const {
        const auto past = static_cast<std::uint32_t>(length - match_tree_run_min);
        if (steps.empty() || past > steps.back().past)
            steps.push_back({static_cast<std::uint32_t>(distance), past});
    }
};

// The run's steps with those of one more tree: the steps of the union.
inline void merge_run_steps(MatchTreeRuns& runs) {
    if (runs.found.empty()) return;
    if (runs.steps.empty()) {
        std::swap(runs.steps, runs.found);
        runs.found.clear();
        return;
    }
    const std::vector<MatchTreeStep>& a = runs.steps;
    const std::vector<MatchTreeStep>& b = runs.found;
    std::vector<MatchTreeStep>& out = runs.merged;
    out.clear();
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() || j < b.size()) {
        const MatchTreeStep& next =
            j == b.size() || (i < a.size() && a[i].distance < b[j].distance) ? a[i++] : b[j++];
        if (out.empty() || next.past > out.back().past) out.push_back(next);
    }
    std::swap(runs.steps, out);
    runs.found.clear();
}

} // namespace match_tree_detail

// Chooses, for each byte, how a search of data[from, to) puts its runs in
// the run trees: each run as one node, or each position in the tree of its
// count. A run as a node is answered with one walk of each tree of its
// byte's run lengths; its positions, with one walk each: whichever walks
// fewer over the runs there (taking every length the byte's runs have there
// to be in reach). False where there is no run of match_tree_run_min or
// more to put there.
inline bool match_tree_plan_runs(MatchTree& tree, std::span<const std::uint8_t> data, std::size_t from,
                                 std::size_t to) {
    struct Tally {
        std::uint64_t lengths[4] = {};
        std::size_t runs = 0;
        std::size_t positions = 0;
    };
    std::vector<Tally> tally(256);
    to = std::min(to, data.size());
    // A run of match_tree_run_min or more covers one of these pairs, and
    // starts at most 4 before it.
    static_assert(match_tree_run_min >= 6);
    std::size_t counted = from; // the runs that start below this are counted
    for (std::size_t i = from; i + 1 < to; i += 5) {
        if (data[i] != data[i + 1] || i < counted) continue;
        const std::uint8_t byte = data[i];
        std::size_t start = i;
        while (start > counted && data[start - 1] == byte)
            --start;
        const std::uint64_t same = byte * 0x0101010101010101u;
        std::size_t end = i + 2;
        for (std::uint64_t word; end + 8 <= to; end += 8) {
            std::memcpy(&word, data.data() + end, 8);
            if (word != same) break;
        }
        while (end < to && data[end] == byte)
            ++end;
        counted = end;
        if (end - start < match_tree_run_min) continue;
        const std::size_t top = std::min(end - start, tree.length_max - 1);
        Tally& t = tally[byte];
        ++t.runs;
        t.positions += top + 1 - match_tree_run_min;
        const std::size_t bit = std::min<std::size_t>(top, 255);
        t.lengths[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
    bool any = false;
    for (std::size_t byte = 0; byte < 256; ++byte) {
        const Tally& t = tally[byte];
        std::size_t lengths = 0;
        for (const std::uint64_t word : t.lengths)
            lengths += static_cast<std::size_t>(std::popcount(word));
        tree.run_trees.whole[byte] = t.runs * (1 + lengths) <= t.positions;
        any = any || t.runs > 0;
    }
    return any;
}

// Whether the matches of a run's positions are wanted: not for a run none
// of whose positions needs them (one only replayed), which only goes in its
// tree.
enum class MatchTreeRunUse { answered, replayed };

// For a suffix at `pos` with exactly `run` of its first byte ahead,
// match_tree_run_min <= run < length_max, in a tree made with a key that
// has run trees, called at each such position of a run in turn (as a
// search meets them): calls visit(distance, length) with earlier suffixes
// with exactly `run` of the byte ahead, nearer ones first, each sharing
// `length` (at most min(length_max, data.size() - pos)): the first is the
// nearest, and the first with the greatest length the nearest with that.
// Position by position, those are the nodes the walk meets; run by run, at
// most two. The first call of a run puts it in its tree; for a run
// replayed, that is all it does.
template <typename Visit>
void match_tree_search_run(MatchTree& tree, std::span<const std::uint8_t> data, std::size_t pos,
                           std::size_t run, MatchTreeRunUse use, Visit&& visit) {
    namespace detail = match_tree_detail;
    assert(tree.key.runs && pos >= tree.origin && pos + run <= data.size());
    assert(run >= match_tree_run_min && run < tree.length_max);
    MatchTreeRuns& runs = tree.run_trees;
    if (runs.whole[data[pos]] == 0) {
        const std::size_t slot = std::size_t{data[pos]} * tree.length_max + run;
        std::uint32_t& root = runs.roots[slot];
        if (root == 0) runs.roots_set.push_back(static_cast<std::uint32_t>(slot));
        match_tree_insert_into(tree, data, pos, root, run, visit);
        return;
    }
    const std::uint8_t byte = data[pos];
    const std::size_t end = pos + run;
    // Every node is a run's suffix with match_tree_run_min of its byte ahead.
    const std::size_t node_pos = end - match_tree_run_min;
    const auto id = static_cast<std::uint32_t>(node_pos - tree.origin + 1);
    const std::size_t words = (tree.length_max + 63) / 64;
    std::uint64_t* const lengths = runs.lengths.data() + std::size_t{byte} * words;
    std::uint32_t* const roots = runs.roots.data() + std::size_t{byte} * tree.length_max;
    const bool first = runs.end != end;
    if (first) {
        runs.end = end;
        runs.walked = tree.length_max;
        runs.steps.clear();
        if (roots[run] == 0)
            runs.roots_set.push_back(static_cast<std::uint32_t>(std::size_t{byte} * tree.length_max + run));
    }
    if (use == MatchTreeRunUse::replayed) {
        if (first)
            match_tree_insert_into(tree, data, node_pos, roots[run], match_tree_run_min,
                                   [](std::size_t, std::size_t) {});
    } else {
        // The trees of the runs at least `run` long not yet walked for this
        // one; its own is walked by its insertion, which its first position,
        // with the most of the byte ahead, makes.
        const std::size_t lowest = first ? run + 1 : run;
        for (std::size_t length = detail::run_length_below(tree, byte, runs.walked); length >= lowest;
             length = detail::run_length_below(tree, byte, length)) {
            if (id - roots[length] > tree.distance_max) {
                // Out of reach, and every node in it is older than its root.
                lengths[length / 64] &= ~(std::uint64_t{1} << (length % 64));
                continue;
            }
            match_tree_find_in(tree, data, node_pos, roots[length], match_tree_run_min,
                               detail::KeepSteps{runs.found});
            detail::merge_run_steps(runs);
        }
        if (first) {
            match_tree_insert_into(tree, data, node_pos, roots[run], match_tree_run_min,
                                   detail::KeepSteps{runs.found});
            detail::merge_run_steps(runs);
        }
        runs.walked = run;
    }
    if (first) lengths[run / 64] |= std::uint64_t{1} << (run % 64);
    if (use == MatchTreeRunUse::replayed || runs.steps.empty()) return;
    // The suffix at pos and the one with `run` of the byte ahead in an
    // earlier run share the run and what follows both runs, as far as a
    // match from pos may go.
    const std::size_t past_max = std::min(tree.length_max, data.size() - pos) - run;
    const MatchTreeStep& nearest = runs.steps.front();
    visit(nearest.distance, run + std::min<std::size_t>(nearest.past, past_max));
    const std::size_t most = std::min<std::size_t>(runs.steps.back().past, past_max);
    if (most <= nearest.past) return;
    for (const MatchTreeStep& step : runs.steps)
        if (step.past >= most) {
            visit(step.distance, run + most);
            return;
        }
}
