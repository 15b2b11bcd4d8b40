// What the encoders' run trees (common/match_tree.hpp) leave to them: the
// matches between a suffix inside a run of one byte and the suffixes in
// other trees. A suffix with `a` of byte b ahead shares exactly min(a, a')
// of it with one with a' != a ahead, so those matches come from the runs of
// b alone: for every length L, the nearest source is the newest earlier run
// at least L long, at its suffix with L of b ahead. Each byte's runs are
// kept on a stack, newest last; an older run no longer than a newer one is
// never the nearest source of anything, and is dropped, so the stack's
// runs are longer the older they are.
#pragma once

#include "common/match_tree.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

struct MatchRun {
    std::uint32_t end = 0;    // the position past its last byte
    std::uint32_t length = 0; // at most the runs' cap: no match is longer
    bool operator==(const MatchRun&) const = default;
};

struct MatchRuns {
    std::vector<std::vector<MatchRun>> by_byte; // 256 of them, where the runs are kept
    std::size_t shortest = 0;                   // the shortest run kept: the trees' shortest match
    std::size_t cap = 0;                        // the longest match
    bool operator==(const MatchRuns&) const = default;
};

// No runs, or none yet of runs `shortest` long or more, counted to `cap`.
inline void reset_match_runs(MatchRuns& runs, bool kept, std::size_t shortest, std::size_t cap) {
    runs.by_byte.resize(kept ? 256 : 0);
    for (std::vector<MatchRun>& stack : runs.by_byte)
        stack.clear();
    runs.shortest = kept ? shortest : 0;
    runs.cap = kept ? cap : 0;
}

// Takes the run of `byte` that ended at `end`, `length` long (as counted, capped).
inline void push_match_run(MatchRuns& runs, std::uint8_t byte, std::size_t end, std::size_t length) {
    if (length < runs.shortest) return;
    std::vector<MatchRun>& stack = runs.by_byte[byte];
    while (!stack.empty() && stack.back().length <= length)
        stack.pop_back();
    stack.push_back({static_cast<std::uint32_t>(end), static_cast<std::uint32_t>(length)});
}

// A match found from the runs: `length` bytes, `distance` back; length 0 for none.
struct RunOffer {
    std::size_t length = 0;
    std::size_t distance = 0;
};

// The longest match, at most `longest`, that a run of `byte` before `pos`
// gives the suffix at `pos` (which has at least `longest` of it ahead)
// within `reach`, from as near as that length can be had.
inline RunOffer run_offer(const MatchRuns& runs, std::uint8_t byte, std::size_t pos, std::size_t longest,
                          std::size_t reach) {
    RunOffer best;
    std::size_t newer = 0; // the newer runs are no longer than this
    const std::vector<MatchRun>& stack = runs.by_byte[byte];
    for (std::size_t k = stack.size(); k-- > 0;) {
        const MatchRun& run = stack[k];
        const std::size_t behind = pos - run.end; // the distance of its last byte, less 1
        if (behind >= reach) break;               // older ones are farther still
        const std::size_t length = std::min({std::size_t{run.length}, longest, reach - behind});
        if (length > newer && length > best.length) best = {length, behind + length};
        newer = run.length;
        if (length == longest) break;
    }
    return best;
}

// `length` from the newest run of `byte` before `pos` at least `run` long,
// at its suffix with `run` of the byte ahead (the nearest such), within `reach`.
inline RunOffer run_offer_at_least(const MatchRuns& runs, std::uint8_t byte, std::size_t pos, std::size_t run,
                                   std::size_t length, std::size_t reach) {
    const std::vector<MatchRun>& stack = runs.by_byte[byte];
    for (std::size_t k = stack.size(); k-- > 0;) {
        const std::size_t distance = pos - stack[k].end + run;
        if (distance > reach) break;
        if (stack[k].length >= run) return {length, distance};
    }
    return {};
}

// Whether the `shortest` (3 or 4) bytes at pos are one byte's: where every
// other position goes the plain search's way, unchanged.
template <std::size_t shortest>
inline bool starts_a_kept_run(std::span<const std::uint8_t> data, std::size_t pos) {
    static_assert(shortest == 3 || shortest == 4);
    if (pos + shortest > data.size()) return false;
    const std::uint8_t* at = data.data() + pos;
    // Most positions differ from the next byte: one compare sends them on.
    if (at[1] != at[0]) return false;
    if constexpr (shortest == 4) {
        std::uint32_t word;
        std::memcpy(&word, at, 4);
        return word == at[0] * 0x01010101u;
    } else {
        return at[2] == at[0];
    }
}

// The run of one byte a search last met.
struct RunCursor {
    std::size_t start = 0; // counted back at most the cap
    std::size_t end = 0;   // its end, or past where the search needs it
    std::uint8_t byte = 0;
};

// For a position that starts_a_kept_run: how many of its byte lie ahead, at
// most the cap, counted up to `needed` at most. Meeting a new run, the one
// before it goes onto its stack: every position that asks the stacks comes
// after it.
inline std::size_t run_ahead(std::span<const std::uint8_t> data, std::size_t pos, std::size_t needed,
                             RunCursor& at, MatchRuns& runs) {
    if (pos >= at.end) {
        if (at.end != 0) push_match_run(runs, at.byte, at.end, std::min(at.end - at.start, runs.cap));
        const std::uint8_t byte = data[pos];
        at.byte = byte;
        at.start = pos;
        // Where the search starts inside a run.
        const std::size_t stop = pos > runs.cap ? pos - runs.cap : 0;
        while (at.start > stop && data[at.start - 1] == byte)
            --at.start;
        at.end = pos + runs.shortest;
        const std::size_t limit = std::min(data.size(), needed);
        while (at.end < limit && data[at.end] == byte)
            ++at.end;
    }
    return std::min(at.end - pos, runs.cap);
}

// A kind of match an encoder takes from the runs: at most `longest` long,
// at most `distance` back.
struct RunReach {
    std::size_t longest = 0;
    std::size_t distance = 0;
};

// The matches of the suffix at `pos` (which starts_a_kept_run) with the run
// trees: the trees' to visit(distance, length), as a walk meets them, and
// the runs' to offer(RunOffer). Each kind of match in `reaches`, the
// farthest reaching first, is offered from its own nearest run, as a short
// match may come from a nearer run than a long one; where the runs give the
// one length there is, the first kind's reach serves. Which offers count,
// and how a match is kept, is the caller's: there alone the encoders
// differ.
template <typename Visit, typename Offer>
void search_in_run(std::span<const std::uint8_t> data, std::size_t pos, std::size_t needed, RunCursor& cursor,
                   MatchRuns& runs, MatchTree& tree, std::span<const RunReach> reaches, Visit&& visit,
                   Offer&& offer) {
    const std::uint8_t byte = data[pos];
    const std::size_t ahead = run_ahead(data, pos, needed, cursor, runs);
    const bool inside = pos > 0 && data[pos - 1] == byte;
    if (ahead >= match_tree_run_min) {
        // Only a suffix with exactly `ahead` of the byte ahead shares more
        // than `ahead` (its tree has them; at the longest match, none
        // does); any other shares at most that many, which inside a run the
        // suffix one back does, nearest of all, and otherwise the nearest
        // earlier run long enough.
        if (ahead < tree.length_max)
            match_tree_search_run(tree, data, pos, ahead, MatchTreeRunUse::answered, visit);
        if (inside) {
            offer(RunOffer{ahead, 1});
        } else {
            for (const RunReach& reach : reaches)
                offer(run_offer(runs, byte, pos, std::min(ahead, reach.longest), reach.distance));
        }
    } else {
        match_tree_insert(tree, data, pos, visit);
        // The suffixes in the run trees share all `ahead` of the byte with
        // this one: the nearest, one back with a run left short of them, or
        // the newest long enough run's last.
        if (inside && pos - cursor.start >= match_tree_run_min - ahead)
            offer(RunOffer{ahead, match_tree_run_min - ahead});
        offer(run_offer_at_least(runs, byte, pos, match_tree_run_min, ahead, reaches.front().distance));
    }
}
