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
// run in turn. With run trees, a suffix with 6 or more of one byte ahead,
// and fewer than the longest match, goes into a tree of its own for that
// byte and that count, where every
// node shares the run and the walk compares only past it; finding the
// matches the run trees keep from the other trees (and the other way
// round) is the caller's.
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
enum class MatchTreeKey {
    first_two_bytes,        // meets every match of 2 bytes or more
    hash_of_three,          // meets every match of 3 bytes or more, and walks fewer nodes
    hash_of_four,           // meets every match of 4 bytes or more, and walks fewer still
    hash_of_four_and_runs,  // hash_of_four for the suffixes the caller puts there, and run trees
    hash_of_three_and_runs, // hash_of_three for the suffixes the caller puts there, and run trees
};

// The suffixes with this many of one byte ahead, or more (and fewer than
// the longest match), are the run trees' with the keys that have them.
inline constexpr std::size_t match_tree_run_min = 6;

inline bool match_tree_has_runs(MatchTreeKey key) {
    return key == MatchTreeKey::hash_of_four_and_runs || key == MatchTreeKey::hash_of_three_and_runs;
}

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

struct MatchTree {
    MatchTreeKey key = MatchTreeKey::hash_of_three;
    std::size_t distance_max = 0;
    std::size_t length_max = 0;
    std::size_t origin = 0;
    std::size_t ring_mask = 0;
    std::vector<std::uint32_t> roots;         // by the key: the newest node
    std::vector<std::uint32_t> run_roots;     // by byte * length_max + run length: the newest node
    std::vector<std::uint32_t> run_roots_set; // the run roots set since the restart, to clear
    std::vector<std::uint32_t> children;      // 2 * (node & ring_mask) + 0 smaller, + 1 larger
    std::vector<MatchTreeMemo> memo;          // by distance
    bool operator==(const MatchTree&) const = default;
};

inline constexpr unsigned match_tree_hash_bits = 16;

// The bytes a key reads, so an insertion at pos needs pos + this <= size.
inline std::size_t match_tree_key_bytes(MatchTreeKey key) {
    if (key == MatchTreeKey::first_two_bytes) return 2;
    return key == MatchTreeKey::hash_of_three || key == MatchTreeKey::hash_of_three_and_runs ? 3 : 4;
}

// A tree for matches up to `distance_max` back and `length_max` long, whose
// first insertion is at `origin` and whose insertions stay below
// origin + 2^32 - 1.
// restart_match_tree makes a used tree into such a one, in the memory it holds.
inline void restart_match_tree(MatchTree& tree, std::size_t distance_max, std::size_t length_max,
                               std::size_t origin, MatchTreeKey key = MatchTreeKey::hash_of_three) {
    const std::size_t ring = std::bit_ceil(distance_max + 1);
    const std::size_t roots =
        key == MatchTreeKey::first_two_bytes ? 65536 : std::size_t{1} << match_tree_hash_bits;
    tree.key = key;
    tree.distance_max = distance_max;
    tree.length_max = length_max;
    tree.origin = origin;
    tree.ring_mask = ring - 1;
    tree.roots.assign(roots, 0);
    // A small block uses few of its 64 K run roots: a restart clears those.
    const std::size_t run_roots = match_tree_has_runs(key) ? 256 * length_max : 0;
    if (tree.run_roots.size() == run_roots) {
        for (const std::uint32_t slot : tree.run_roots_set)
            tree.run_roots[slot] = 0;
    } else {
        tree.run_roots.assign(run_roots, 0);
    }
    tree.run_roots_set.clear();
    tree.children.assign(2 * ring, 0);
    tree.memo.assign(distance_max + 1, MatchTreeMemo{});
}

inline MatchTree make_match_tree(std::size_t distance_max, std::size_t length_max, std::size_t origin,
                                 MatchTreeKey key = MatchTreeKey::hash_of_three) {
    MatchTree tree;
    restart_match_tree(tree, distance_max, length_max, origin, key);
    return tree;
}

inline std::size_t match_tree_root(MatchTreeKey key, const std::uint8_t* here) {
    if (key == MatchTreeKey::first_two_bytes) return std::size_t{here[0]} << 8 | here[1];
    std::uint32_t bytes = std::uint32_t{here[0]} | std::uint32_t{here[1]} << 8 | std::uint32_t{here[2]} << 16;
    if (key == MatchTreeKey::hash_of_four || key == MatchTreeKey::hash_of_four_and_runs)
        bytes |= std::uint32_t{here[3]} << 24;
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
    std::uint32_t& root = tree.roots[match_tree_root(tree.key, data.data() + pos)];
    match_tree_insert_into(tree, data, pos, root, tree.key == MatchTreeKey::first_two_bytes ? 2 : 0, visit);
}

// As match_tree_insert, for a suffix with exactly `run` of its first byte
// ahead, match_tree_run_min <= run < length_max: into that run's tree (of a
// tree made with a key that has them), where the walk meets
// only suffixes with that run ahead, each sharing at least the run.
template <typename Visit>
void match_tree_insert_run(MatchTree& tree, std::span<const std::uint8_t> data, std::size_t pos,
                           std::size_t run, Visit&& visit) {
    assert(match_tree_has_runs(tree.key) && pos >= tree.origin && pos + run <= data.size());
    assert(run >= match_tree_run_min && run < tree.length_max);
    const std::size_t slot = std::size_t{data[pos]} * tree.length_max + run;
    std::uint32_t& root = tree.run_roots[slot];
    if (root == 0) tree.run_roots_set.push_back(static_cast<std::uint32_t>(slot));
    match_tree_insert_into(tree, data, pos, root, run, visit);
}
