#include "archive/chunk_archive.hpp"
#include "flaglz/flaglz.hpp"
#include "flaglz/flaglz_keyed.hpp"
#include "flaglz/flaglz_search.hpp"
#include "holmunpack/runlz.hpp"
#include "holmunpack/runlz_keyed.hpp"
#include "tests/support/packers.hpp"
#include "tests/support/reference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <random>

using support::Bytes;

namespace {

// The bytes at pos and pos - distance agree for `length` bytes under the
// overlapping-copy meaning.
bool matches(const Bytes& data, std::size_t pos, std::size_t distance, std::size_t length) {
    if (distance == 0 || distance > pos || pos + length > data.size()) return false;
    for (std::size_t k = 0; k < length; ++k)
        if (data[pos + k] != data[pos + k - distance]) return false;
    return true;
}

// The fewest bits of any token sequence for data, trying every token at
// every position: every length and every distance of every form.
std::uint64_t fewest_bits(const Bytes& data, bool flag_bit) {
    const std::size_t n = data.size();
    std::vector<std::uint64_t> best(n + 1, std::numeric_limits<std::uint64_t>::max());
    best[n] = 0;
    for (std::size_t i = n; i-- > 0;) {
        std::uint64_t b = 9 + best[i + 1];
        const auto token = [&](std::size_t length_min, std::size_t length_max, std::size_t distance_max,
                               std::uint64_t bits) {
            for (std::size_t l = length_min; l <= length_max && i + l <= n; ++l)
                for (std::size_t d = 1; d <= std::min(distance_max, i); ++d)
                    if (matches(data, i, d, l)) b = std::min(b, bits + best[i + l]);
        };
        if (flag_bit) {
            token(2, 5, 256, 12);
            token(3, 9, 8192, 18);
            token(1, 256, 8192, 26);
        } else {
            token(3, 258, 256, 17);
        }
        best[i] = b;
    }
    return best[0];
}

// The fewest stream bits, from the longest match of each kind at each
// position, found by trying every distance: the encoders' shortcut (which
// the exhaustive search above checks on small inputs), with a match search
// and, for run-table blocks, a choice of length that share nothing with the
// encoders'.
std::uint64_t fewest_bits_by_longest(const Bytes& data, bool flag_bit) {
    const std::size_t n = data.size();
    const std::size_t window = flag_bit ? 8192 : 256;
    const std::size_t length_max = flag_bit ? 256 : 258;
    std::vector<std::uint64_t> best(n + 1, 0);
    for (std::size_t i = n; i-- > 0;) {
        std::size_t near = 0;
        std::size_t far = 0;
        for (std::size_t d = 1; d <= std::min(window, i); ++d) {
            std::size_t l = 0;
            while (l < length_max && i + l < n && data[i + l] == data[i + l - d])
                ++l;
            far = std::max(far, l);
            if (d <= 256) near = std::max(near, std::min<std::size_t>(l, 5));
        }
        std::uint64_t b = 9 + best[i + 1];
        if (!flag_bit) {
            for (std::size_t l = 3; l <= far; ++l)
                b = std::min(b, 17 + best[i + l]);
        } else {
            if (near >= 2) b = std::min(b, 12 + best[i + near]);
            if (far >= 3) b = std::min({b, 18 + best[i + std::min<std::size_t>(far, 9)], 26 + best[i + far]});
        }
        best[i] = b;
    }
    return best[0];
}

Bytes letters_data(std::mt19937& rng, std::size_t size, unsigned letters) {
    Bytes b(size);
    for (auto& x : b)
        x = static_cast<std::uint8_t>('a' + rng() % letters);
    return b;
}

// Runs of `byte`, their lengths taken in turn from `lengths`, each
// followed by a few letters of three, now and then with a stretch of 300
// before it repeated: runs whose followers agree for a few bytes, and up to
// past the longest match.
Bytes runs_data(std::size_t size, std::uint8_t byte, std::initializer_list<std::size_t> lengths,
                unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b;
    for (std::size_t k = 0; b.size() < size; ++k) {
        b.insert(b.end(), lengths.begin()[k % lengths.size()], byte);
        for (std::size_t j = 1 + rng() % 4; j-- > 0;)
            b.push_back(static_cast<std::uint8_t>('a' + rng() % 3));
        if (b.size() > 2000 && rng() % 8 == 0) {
            const std::size_t from = b.size() - 300 - rng() % 1500;
            for (std::size_t j = 0; j < 300; ++j)
                b.push_back(b[from + j]);
        }
    }
    b.resize(size);
    return b;
}

std::vector<Bytes> varied_data() {
    std::mt19937 rng(14);
    return {{},
            {7},
            Bytes(3, 9),
            Bytes(60000, 0),
            letters_data(rng, 30000, 3),
            support::random_bytes(40000, 14),
            support::word_text(50000, 14)};
}

} // namespace

TEST(FlagLzEncode, RoundTripsWithinFiveTimesItsSize) {
    for (const Bytes& data : varied_data()) {
        SCOPED_TRACE(data.size());
        const Bytes stream = flaglz_encode(data);
        EXPECT_EQ(support::flaglz_reference_decode(stream, std::numeric_limits<std::size_t>::max()), data);
        EXPECT_LE(data.size(), flaglz_image_factor * stream.size());
        std::size_t written = 0;
        Bytes image(flaglz_image_factor * stream.size());
        flaglz_decode(stream, image, written);
        EXPECT_EQ(written, data.size());
        // Shorter than the greedy packer's, wherever that one is readable too.
        const Bytes greedy = support::flaglz_pack_greedy(data);
        if (flaglz_image_factor * greedy.size() >= data.size()) {
            EXPECT_LE(stream.size(), greedy.size());
        }
    }
}

TEST(RunLzEncode, RoundTripsOrRefusesWhatCannotFit) {
    for (const Bytes& data : varied_data()) {
        SCOPED_TRACE(data.size());
        Bytes block;
        ASSERT_TRUE(runlz_encode(data, block));
        EXPECT_EQ(support::runlz_reference_decode(block, std::numeric_limits<std::size_t>::max()), data);
        EXPECT_EQ(read_le16(block, runlz_payload_length_field) + runlz_header_bytes, block.size());
        if (data.size() <= 65536) {
            EXPECT_LE(block.size(), support::runlz_pack_greedy(data).size());
        }
    }
    // 64 KiB of noise needs 8 KiB of flag bytes on top: no 16-bit payload holds it.
    Bytes block = {1, 2, 3};
    EXPECT_FALSE(runlz_encode(support::random_bytes(65536, 1), block));
    EXPECT_EQ(block, (Bytes{1, 2, 3}));
}

// On inputs small enough to try every token sequence, no stream is shorter.
// A scratch that packed other blocks before, larger and smaller, gives the
// block a fresh one gives: nothing of one block reaches the next.
TEST(RunLzEncode, GivesTheSameBlockInAScratchUsedBefore) {
    const std::vector<Bytes> inputs = {
        support::random_letters(60000, 3, 4), {1, 2, 1, 2, 1},   support::word_text(65536, 5),
        support::random_bytes(20000, 7),      Bytes(40000, 'a'), support::random_letters(30000, 5, 6),
    };
    RunlzScratch scratch;
    for (const Bytes& data : inputs) {
        SCOPED_TRACE(data.size());
        Bytes fresh;
        Bytes reused;
        EXPECT_EQ(runlz_encode(data, fresh), runlz_encode(data, reused, scratch));
        EXPECT_EQ(fresh, reused);
    }
}

// What a search or an encode leaves in its scratch is gone once it is
// reset, whatever the data and the key it worked with: field for field, a
// fresh scratch reset the same way. (The next piece's search, and the next
// block, start so; a table left as the last piece had it shows in no
// stream where every pair also stands in the window the next one replays.)
TEST(Encoders, ScratchesOnceResetAreFreshOnes) {
    Bytes runs;
    for (std::size_t k = 0; runs.size() < 60000; ++k) {
        runs.insert(runs.end(), 1 + (k * 37) % 300, static_cast<std::uint8_t>(k % 3));
        runs.push_back(static_cast<std::uint8_t>(k));
    }
    const Bytes diverse = support::random_letters(60000, 11, 150);
    const MatchTreeKey four{MatchTreeHash::hash_of_four};
    const MatchTreeKey with_runs{.hash = MatchTreeHash::hash_of_four, .runs = true};
    const MatchTreeKey two{MatchTreeHash::first_two_bytes};
    const std::pair<MatchTreeKey, MatchTreeKey> keys[] = {
        {with_runs, with_runs}, {four, with_runs}, {with_runs, two}};
    for (const Bytes* data : {&diverse, static_cast<const Bytes*>(&runs)}) {
        for (const auto& [used_with, reset_for] : keys) {
            SCOPED_TRACE(::testing::Message()
                         << data->size() << " bytes, key " << static_cast<int>(used_with.hash)
                         << (used_with.runs ? " with runs" : "") << " then "
                         << static_cast<int>(reset_for.hash) << (reset_for.runs ? " with runs" : ""));
            FlaglzSearchScratch used;
            std::vector<std::uint32_t> found(data->size());
            flaglz_find_matches(*data, 0, data->size(), found.data(), used_with, used);
            flaglz_reset_search(used, reset_for, 50000);
            FlaglzSearchScratch fresh;
            flaglz_reset_search(fresh, reset_for, 50000);
            EXPECT_TRUE(used.tree == fresh.tree) << "the match tree: its roots, children, memo or run trees";
            EXPECT_TRUE(used.last_pair == fresh.last_pair) << "the pair table";
            EXPECT_TRUE(used.chain == fresh.chain) << "the triple chain";
            EXPECT_TRUE(used.runs == fresh.runs) << "the runs of each byte";
        }
        SCOPED_TRACE(data->size());
        RunlzScratch used;
        Bytes block;
        runlz_encode(std::span(*data).first(30000), block, used);
        const MatchTreeKey three_with_runs{.hash = MatchTreeHash::hash_of_three, .runs = true};
        runlz_reset_scratch(used, 1000, three_with_runs);
        RunlzScratch fresh;
        runlz_reset_scratch(fresh, 1000, three_with_runs);
        EXPECT_TRUE(used.tree == fresh.tree) << "the run-table encoder's match tree";
        EXPECT_TRUE(used == fresh) << "the run-table encoder's tables";
    }
}

TEST(Encoders, AreNeverLongerThanTheShortestStream) {
    std::mt19937 rng(2026);
    std::vector<Bytes> inputs;
    for (int round = 0; round < 400; ++round)
        inputs.push_back(letters_data(rng, 1 + rng() % 24, static_cast<unsigned>(1 + rng() % 3)));
    // One letter, 40 to 120 times: the shortest streams pack tighter than 5:1.
    for (std::size_t size = 40; size <= 120; size += 16)
        inputs.push_back(Bytes(size, 'a'));
    std::size_t tighter = 0;
    for (const Bytes& data : inputs) {
        SCOPED_TRACE(std::string(data.begin(), data.end()));
        const std::uint64_t flag_bits = fewest_bits(data, true);
        const Bytes stream = flaglz_encode(data);
        EXPECT_EQ(support::flaglz_reference_decode(stream, std::numeric_limits<std::size_t>::max()), data);
        // Where the shortest stream packs tighter than 5:1, the encoder gives some of it up.
        const std::size_t shortest = (flag_bits + 7) / 8;
        EXPECT_EQ(flaglz_shortest_size(data), shortest);
        if (flaglz_image_factor * shortest >= data.size()) {
            EXPECT_EQ(stream.size(), shortest);
        } else {
            ++tighter;
            EXPECT_GT(stream.size(), shortest);
            EXPECT_LE(data.size(), flaglz_image_factor * stream.size());
        }

        Bytes block;
        ASSERT_TRUE(runlz_encode(data, block));
        EXPECT_EQ(support::runlz_reference_decode(block, 65536), data);
        EXPECT_EQ(block.size(), runlz_header_bytes + (fewest_bits(data, false) + 7) / 8);
    }
    EXPECT_GE(tighter, 5u); // every one-letter input
}

// Matches at the edges of the windows and of the longest lengths, against
// an independent match search; and the same flag-bit stream on any number
// of threads, for an input of several of the pieces its search is split
// into.
TEST(Encoders, FindEveryLongestMatchOnAnyNumberOfThreads) {
    const auto edges = [](std::initializer_list<std::size_t> distances) {
        Bytes data;
        for (const std::size_t distance : distances) {
            const Bytes block = support::random_bytes(distance, static_cast<unsigned>(distance));
            data.insert(data.end(), block.begin(), block.end());
            for (int k = 0; k < 300; ++k) // a match of 300 at exactly that distance
                data.push_back(data[data.size() - distance]);
            data.insert(data.end(), 300, static_cast<std::uint8_t>(distance));
        }
        return data;
    };
    const Bytes far = edges({255, 256, 257, 8191, 8192, 8193});
    const Bytes stream = flaglz_encode(far, 1);
    EXPECT_EQ(stream.size(), (fewest_bits_by_longest(far, true) + 7) / 8);
    EXPECT_EQ(support::flaglz_reference_decode(stream, std::numeric_limits<std::size_t>::max()), far);

    // Where the length a match tree carries from one position to the next
    // matters: repeats that end exactly at the longest length and then
    // differ, or just short of it and past it; a mismatch at the window's
    // far edge; runs of one byte (distance 1) of every length.
    Bytes carried = support::random_bytes(8200, 3);
    for (const std::size_t length : {255u, 256u, 257u, 258u, 259u, 513u}) {
        for (std::size_t k = 0; k < length; ++k)
            carried.push_back(carried[carried.size() - 8192]);
        carried.push_back(static_cast<std::uint8_t>(carried[carried.size() - 8192] ^ 0x5A));
    }
    for (std::uint8_t run = 1; run <= 40; ++run) {
        carried.insert(carried.end(), run, run);
        carried.push_back(static_cast<std::uint8_t>(200 + run % 50));
    }
    const Bytes carried_stream = flaglz_encode(carried, 1);
    EXPECT_EQ(carried_stream.size(), (fewest_bits_by_longest(carried, true) + 7) / 8);
    EXPECT_EQ(support::flaglz_reference_decode(carried_stream, std::numeric_limits<std::size_t>::max()),
              carried);
    const Bytes carried_near(carried.end() - 3000, carried.end());
    Bytes carried_block;
    ASSERT_TRUE(runlz_encode(carried_near, carried_block));
    EXPECT_EQ(carried_block.size(),
              runlz_header_bytes + (fewest_bits_by_longest(carried_near, false) + 7) / 8);

    const Bytes near = edges({2, 3, 255, 256, 257, 258, 259});
    Bytes block;
    ASSERT_TRUE(runlz_encode(near, block));
    EXPECT_EQ(block.size(), runlz_header_bytes + (fewest_bits_by_longest(near, false) + 7) / 8);
    EXPECT_EQ(support::runlz_reference_decode(block, 65536), near);

    // On more than one thread each piece is first passed on a guess of the
    // costs after it, then corrected from the true ones: for text, at its
    // top; for a run of zeros or a short period, whose costs step in a
    // phase the guess does not share, all through. Each piece then keeps
    // only the tokens its ways in share and the choices before they meet;
    // in the run of zeros they meet only past it, and it keeps every
    // choice. Past four threads the caller only follows the search.
    Bytes big = support::word_text(1300000, 7);
    std::copy(far.begin(), far.end(), big.begin() + 262000); // across the first piece's end
    Bytes period(800000);
    for (std::size_t k = 0; k < period.size(); ++k)
        period[k] = static_cast<std::uint8_t>(k % 17);
    // Many distinct bytes over several pieces: pairs each piece meets that
    // the window it replays lacks, so what one piece's search leaves in its
    // scratch (the pair table, the triple chain, the tree's memo) would show
    // in the next one's stream.
    const Bytes diverse = support::random_letters(700000, 11, 150);
    for (const Bytes& data : {big, Bytes(700000, 0), period, diverse}) {
        SCOPED_TRACE(data.size());
        const Bytes one = flaglz_encode(data, 1);
        EXPECT_EQ(flaglz_shortest_size(data, 3), flaglz_shortest_size(data, 1));
        EXPECT_EQ(support::flaglz_reference_decode(one, std::numeric_limits<std::size_t>::max()), data);
        // Every thread count's own stream decodes, not only the one it should equal.
        for (const unsigned threads : {2u, 3u, 8u, 0u}) {
            SCOPED_TRACE(threads);
            const Bytes on_threads = flaglz_encode(data, threads);
            EXPECT_EQ(on_threads, one);
            EXPECT_EQ(support::flaglz_reference_decode(on_threads, std::numeric_limits<std::size_t>::max()),
                      data);
        }
        // Any even piece size gives the same stream, through many more pieces.
        EXPECT_EQ(flaglz_encode_keyed(data, 3, {}, flaglz_search_key, 65536 + 2), one);
    }

    // Blocks on threads: each as on its own, and empty where it is refused.
    const Bytes noise = support::random_bytes(65536, 1);
    const std::vector<std::span<const std::uint8_t>> inputs = {near, std::span(big).first(65536), noise, far};
    const auto blocks = support::runlz_encode_all(inputs, 3);
    ASSERT_EQ(blocks.size(), inputs.size());
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        Bytes alone;
        EXPECT_EQ(runlz_encode(inputs[k], alone) ? alone : Bytes{}, blocks[k]) << k;
    }
    EXPECT_TRUE(blocks[2].empty());
}

// holmpack's chunks, packed on threads while later files are read: the
// same archive on any number, and a refusal of the first file refused, with
// no file read past it. A file near 64 KiB may not fit a block, so it is
// packed before the next file is read; shorter ones are read ahead.
TEST(Encoders, PackChunksOnAnyNumberOfThreads) {
    const Bytes stored = {'h', 'c', 'g', '4', 1, 2, 3};
    const Bytes near_limit = support::random_letters(65536, 4, 3); // fits, though it need not
    const Bytes too_big = support::random_bytes(60000, 2);         // its literals pass the 16-bit payload
    struct Case {
        const char* what;
        std::vector<Bytes> files;
        std::optional<std::size_t> refused; // the file refused; the last one read
    };
    const Case cases[] = {
        {"files of every sort",
         {support::word_text(40000, 1),
          near_limit,
          stored,
          {},
          Bytes(65536, 0),
          support::random_bytes(300, 3),
          near_limit,
          support::random_letters(50000, 6, 20)},
         std::nullopt},
        {"one that can't be packed, then one never read",
         {support::word_text(30000, 5), stored, too_big, support::word_text(30000, 6)},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<std::uint8_t>> one;
        for (const unsigned threads : {1u, 2u, 8u}) {
            SCOPED_TRACE(threads);
            std::size_t last_read = 0;
            const auto read = [&](std::size_t k,
                                  std::span<const std::uint8_t>& bytes) -> std::optional<Refusal> {
                last_read = std::max(last_read, k);
                bytes = c.files[k];
                return std::nullopt;
            };
            std::vector<std::vector<std::uint8_t>> chunks;
            const std::optional<Refusal> refusal = chunks_of(c.files.size(), read, threads, chunks);
            if (c.refused) {
                ASSERT_TRUE(refusal);
                EXPECT_EQ(refusal->file, *c.refused);
                EXPECT_EQ(last_read, *c.refused);
                continue;
            }
            ASSERT_FALSE(refusal);
            if (threads == 1) one = chunks;
            EXPECT_EQ(chunks, one);
            for (std::size_t k = 0; k < c.files.size(); ++k)
                EXPECT_EQ(is_stored_chunk(chunks[k]) ? chunks[k]
                                                     : support::runlz_reference_decode(chunks[k], 65536),
                          c.files[k])
                    << k;
        }
    }
}

// The hashed match-tree keys give the very streams and blocks the two-byte
// key does: the same matches of 3 (or 4) bytes and more, and the shorter
// ones from each pair's last position and the chain of three-byte hashes.
TEST(Encoders, GiveTheSameBytesWithEitherTreeKey) {
    const std::vector<Bytes> inputs = {
        {},
        {7},
        {1, 2},
        {1, 2, 1, 2, 1}, // a 3-byte match ending the data, with no room for a four-byte key
        {5, 5, 5, 5, 5, 5},
        support::random_letters(3000, 1, 2),
        support::random_letters(30000, 5, 6),  // 3-byte matches near, beside longer ones
        support::random_letters(30000, 6, 20), // 3-byte matches mostly far, or out of reach
        support::random_letters(70000, 2, 4),
        support::word_text(600000, 3), // several pieces, each replaying the window before it
        support::random_bytes(20000, 4),
        Bytes(40000, 'a'),
        // Runs of one byte: of a few lengths, which the run trees take run by
        // run; of many short ones, which they take position by position; of
        // many lengths, 6 to 300, in one window.
        runs_data(300000, 0, {10, 12, 22, 37}, 1),
        runs_data(100000, 0, {6, 7, 8, 9, 10, 11, 13, 15, 19, 29}, 2),
        runs_data(100000, 'a', {6, 40, 7, 255, 256, 9, 100, 8, 257, 6, 300, 30, 12, 200, 11}, 3),
    };
    const MatchTreeKey two{MatchTreeHash::first_two_bytes};
    const MatchTreeKey three{MatchTreeHash::hash_of_three};
    const MatchTreeKey four{MatchTreeHash::hash_of_four};
    const MatchTreeKey three_with_runs{.hash = MatchTreeHash::hash_of_three, .runs = true};
    const MatchTreeKey four_with_runs{.hash = MatchTreeHash::hash_of_four, .runs = true};
    for (const Bytes& data : inputs) {
        SCOPED_TRACE(data.size());
        const Bytes paired_stream = flaglz_encode_keyed(data, 0, {}, two);
        // Pieces of a few KiB, each replaying the window before it: runs
        // that cross into a piece, and runs only replayed.
        EXPECT_EQ(flaglz_encode_keyed(data, 2, {}, four_with_runs, 4098), paired_stream);
        EXPECT_EQ(flaglz_encode_keyed(data, 0, {}, three), paired_stream);
        EXPECT_EQ(flaglz_encode_keyed(data, 0, {}, four), paired_stream);
        EXPECT_EQ(flaglz_encode_keyed(data, 0, {}, four_with_runs), paired_stream);
        const std::span<const std::uint8_t> block_input =
            std::span(data).first(std::min<std::size_t>(data.size(), 65536));
        Bytes hashed;
        Bytes paired;
        Bytes with_runs;
        EXPECT_EQ(runlz_encode_keyed(block_input, hashed, three),
                  runlz_encode_keyed(block_input, paired, two));
        EXPECT_EQ(runlz_encode_keyed(block_input, with_runs, three_with_runs),
                  runlz_encode_keyed(block_input, paired, two));
        EXPECT_EQ(hashed, paired);
        EXPECT_EQ(with_runs, paired);
    }
}
