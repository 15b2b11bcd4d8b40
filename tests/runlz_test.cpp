/*
 * Checks runlz_decode against hand-written blocks, against the reference decoder and against the
 * expansion of token lists. Most tests build a list of LzToken, let runlz_block_of turn it into a
 * block and expand_tokens into the bytes it stands for, then decode the block and compare. Where
 * writes past the data matter, the output area is filled with 0xEE first and decoded_as looks at
 * what is left of that marker. The random tests use fixed seeds, so a failure comes back on the
 * next run.
 */
#include "holmunpack/runlz.hpp"
#include "tests/support/packers.hpp"
#include "tests/support/reference.hpp"

#include "tests/support/decode_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using support::Bytes;
using support::LzToken;

namespace {

const RunTable table = build_run_table();

// Cuts the buffer to the count the decoder returns, so a comparison covers the length as well as
// the bytes. The capacity must be at least the expected size, or the data comes back cut.
Bytes decode(const Bytes& block, std::size_t capacity = 65536) {
    Bytes out(capacity);
    out.resize(runlz_decode(table, out, block));
    return out;
}

} // namespace

// A flag byte is read from its lowest bit up: 0 is a literal, 1 a back-reference. In a row, a
// positive number is a run of that many literals, 0 is one back-reference and -1 ends the row.
// 0x06 reads 0, 1, 1, 0, 0, 0, 0, 0 and so gives 1, 0, 0, 5, -1. Rows such as 0xFF and 0x55, where
// nothing merges, take eight places and are listed without an end mark.
TEST(RunTable, RowsListTokensWithLiteralRunsMerged) {
    const struct {
        unsigned flag;
        std::vector<int> row; // up to and including the end mark
    } rows[] = {
        {0x00, {8, -1}},
        {0xFF, {0, 0, 0, 0, 0, 0, 0, 0}},
        {0x01, {0, 7, -1}},
        {0x80, {7, 0, -1}},
        {0x06, {1, 0, 0, 5, -1}},
        {0x55, {0, 1, 0, 1, 0, 1, 0, 1}},
        {0x7F, {0, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (const auto& r : rows) {
        // Compares the listed places only; what a row holds after its end mark is left open.
        const std::vector<int> got(table[r.flag].begin(),
                                   table[r.flag].begin() + static_cast<std::ptrdiff_t>(r.row.size()));
        EXPECT_EQ(got, r.row) << "flag " << r.flag;
    }
}

// A well-formed block starts with two little-endian 16-bit numbers: the flag and token bytes
// together, then the flag bytes alone. The flags follow, then the tokens. A back-reference is two
// bytes, distance - 1 and length - 3: after one 0x41, the pair 0x00, 0x02 copies 5 bytes from
// distance 1, which makes six.
TEST(RunLzDecode, Blocks) {
    const struct {
        const char* what;
        Bytes block;
        Bytes output;
    } blocks[] = {
        {"shorter than a header", {0x09, 0x00, 0x01}, {}},
        {"no token bytes", {0x09, 0x00, 0x01, 0x00, 0x00}, {}},
        {"flag area reaching past the end", {0x09, 0x00, 0x40, 0x00, 0x00, 0x41, 0x42}, {}},
        {"eight literals",
         {0x09, 0x00, 0x01, 0x00, 0x00, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48},
         {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48}},
        {"overlapping back-reference", {0x04, 0x00, 0x01, 0x00, 0x02, 0x41, 0x00, 0x02}, Bytes(6, 0x41)},
        {"literal run cut by the end", {0x04, 0x00, 0x01, 0x00, 0x00, 0x41, 0x42, 0x43}, {0x41, 0x42, 0x43}},
        {"second flag byte",
         {0x0D, 0x00, 0x02, 0x00, 0x00, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 0x07, 0x00, 9},
         {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 9}},
        {"empty flag area: the flag is the first token byte",
         {0x02, 0x00, 0x00, 0x00, 0x00, 0x41},
         {0x00, 0x41}},
        // Malformed: the offending back-reference writes nothing.
        {"back-reference lacking its second byte", {0x03, 0x00, 0x01, 0x00, 0x02, 0x41, 0x00}, {0x41}},
        {"distance longer than the output", {0x04, 0x00, 0x01, 0x00, 0x02, 0x41, 0x01, 0x00}, {0x41}},
        {"back-reference first", {0x03, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00}, {}},
    };
    for (const auto& b : blocks) {
        EXPECT_EQ(decode(b.block), b.output) << b.what;
        // The reference decoder is held to the same outputs, so both must stop at the same byte in
        // the malformed blocks too.
        EXPECT_EQ(support::runlz_reference_decode(b.block, 65536), b.output) << b.what;
    }
}

// Lengths 3 and 258 are the ends of what a length byte can say, and 256 is the longest distance.
// Where the length exceeds the distance, the copy reads bytes it has just written itself.
TEST(RunLzDecode, DoublingCopiesMatchTheOverlappingCopy) {
    for (const std::size_t distance : {1u, 2u, 3u, 7u, 8u, 255u, 256u}) {
        for (const std::size_t length : {3u, 4u, 257u, 258u}) {
            std::vector<LzToken> tokens;
            // 37 is odd, so up to 256 of these literals all differ and a copy from a wrong
            // distance shows.
            for (std::size_t i = 0; i < distance; ++i)
                tokens.push_back({1, 0, static_cast<std::uint8_t>(i * 37 + 1)});
            tokens.push_back({length, distance, 0});
            // A literal after the copy shows whether the decode goes on at the right place in both
            // input and output.
            tokens.push_back({1, 0, 0xAB});
            EXPECT_EQ(decode(support::runlz_block_of(tokens)), support::expand_tokens(tokens))
                << "distance " << distance << " length " << length;
        }
    }
}

TEST(RunLzDecode, CapacityCutsAtTheEndAndLeavesTheRestAlone) {
    // The output grows to 1, 2, 11, 12 and 270 bytes over these tokens, so the capacities below
    // fall on token ends, inside both copies, and one byte either side of the full size.
    const std::vector<LzToken> tokens = {{1, 0, 'a'}, {1, 0, 'b'}, {9, 2, 0}, {1, 0, 'c'}, {258, 3, 0}};
    const Bytes block = support::runlz_block_of(tokens);
    const Bytes full = support::expand_tokens(tokens);
    for (const std::size_t capacity : {0u, 1u, 2u, 3u, 10u, 11u, 12u, 100u, 269u, 270u, 271u}) {
        Bytes out(capacity + 16, 0xEE);
        const std::size_t written = runlz_decode(table, std::span(out).first(capacity), block);
        // Stops the test on a wrong count, since the ranges below are cut from the full data with
        // it and must not run past its end.
        ASSERT_EQ(written, std::min(capacity, full.size())) << capacity;
        EXPECT_EQ(support::runlz_reference_decode(block, capacity),
                  Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(written)));
        EXPECT_TRUE(support::decoded_as(out, std::span(full).first(written), capacity,
                                        runlz_zeroed_tail_bytes, 0xEE));
    }
}

TEST(RunLzDecode, RoundTripsRandomTokensAndPackedData) {
    std::mt19937 rng(1024);
    for (int round = 0; round < 300; ++round) {
        std::vector<LzToken> tokens;
        std::size_t produced = 0;
        const int count = std::uniform_int_distribution<int>(0, 300)(rng);
        for (int i = 0; i < count; ++i) {
            // The first token has to be a literal, as a back-reference needs output to copy from;
            // it also keeps the remainder below from dividing by zero.
            if (produced == 0 || rng() % 2) {
                tokens.push_back({1, 0, static_cast<std::uint8_t>(rng())});
                produced += 1;
            } else {
                const std::size_t distance = 1 + rng() % std::min<std::size_t>(produced, 256);
                const std::size_t length = 3 + rng() % 256;
                tokens.push_back({length, distance, 0});
                produced += length;
            }
        }
        const Bytes block = support::runlz_block_of(tokens);
        const Bytes expected = support::expand_tokens(tokens);
        // 300 tokens of up to 258 bytes can make 77400 bytes, more than the default capacity of
        // 65536.
        ASSERT_EQ(decode(block, 1 << 20), expected) << round;
        ASSERT_EQ(support::runlz_reference_decode(block, 1 << 20), expected) << round;
    }

    Bytes noise(20000);
    for (auto& b : noise)
        b = static_cast<std::uint8_t>(rng());
    Bytes runs;
    // The last run starts below 60000 and adds at most 300 bytes, so the data still fits the
    // default capacity.
    while (runs.size() < 60000)
        runs.insert(runs.end(), 1 + rng() % 300, static_cast<std::uint8_t>(rng() % 4));
    for (const Bytes& data : {Bytes{}, Bytes{5}, noise, runs, Bytes(65536, 0)}) {
        EXPECT_EQ(decode(support::runlz_pack(data)), data) << data.size();
    }
}

// The fast loop moves whole blocks past its tokens and zeroes what they
// leave: past the data, only the window of runlz_zeroed_tail_bytes may change, and
// only to zero, so the zero-filled chunk index stays zero past its data.
TEST(RunLzDecode, FastPathChangesNothingPastItsWindow) {
    std::mt19937 rng(254);
    std::vector<LzToken> tokens;
    std::size_t produced = 0;
    while (produced < 20000) {
        // The first 20 tokens are all literals, one byte each, so the broken copy below can be
        // split after token 20 and expect exactly 20 bytes.
        if (produced < 20 || rng() % 2) {
            tokens.push_back({1, 0, static_cast<std::uint8_t>(rng())});
            produced += 1;
        } else {
            const std::size_t length = rng() % 3 ? 3 + rng() % 20 : 3 + rng() % 256;
            tokens.push_back({length, 1 + rng() % std::min<std::size_t>(produced, 256), 0});
            produced += length;
        }
    }
    const Bytes expected = support::expand_tokens(tokens);
    // The same tokens with a back-reference reaching before the start after
    // the first 20 literals: the decode stops there, inside the fast loop.
    std::vector<LzToken> broken(tokens.begin(), tokens.begin() + 20);
    broken.push_back({3, 200, 0});
    broken.insert(broken.end(), tokens.begin() + 20, tokens.end());
    const struct {
        Bytes block;
        Bytes output;
    } cases[] = {{support::runlz_block_of(tokens), expected},
                 {support::runlz_block_of(broken), Bytes(expected.begin(), expected.begin() + 20)}};

    // Rooms that cut the data, fit it or leave more, near and far from its
    // end: the fast loop hands over to the careful one in each place.
    for (const auto& c : cases) {
        for (const std::size_t capacity :
             {std::size_t{20}, std::size_t{21}, std::size_t{40}, std::size_t{300}, expected.size() - 2000,
              expected.size() - 300, expected.size() - 1, expected.size(), expected.size() + 1,
              expected.size() + 15, expected.size() + 16, expected.size() + 31, expected.size() + 32,
              expected.size() + 3000}) {
            // The 64 bytes past the capacity must keep the marker: decoded_as accepts zeros only
            // inside the capacity.
            Bytes out(capacity + 64, 0xEE);
            const std::size_t written = runlz_decode(table, std::span(out).first(capacity), c.block);
            ASSERT_EQ(written, std::min(capacity, c.output.size())) << capacity;
            EXPECT_TRUE(support::decoded_as(out, std::span(c.output).first(written), capacity,
                                            runlz_zeroed_tail_bytes, 0xEE))
                << capacity;
        }
    }
}
