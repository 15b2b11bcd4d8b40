/*
 * Checks the FlagLZ decoder against hand-worked streams, a reference decoder and a plain expansion
 * of the same tokens, then against round trips through the packers. Two ways of decoding are
 * covered: flaglz_decode cuts the output at its capacity, while flaglz_decode_from stops between
 * tokens and keeps its place in a FlaglzCursor, which the caller hands back with the same output
 * to go on. Several output buffers are longer than the capacity passed and pre-filled with 0xEE,
 * so that a stray write shows. The last tests check flaglz_places, which maps output positions to
 * input offsets, by decoding prefixes of the stream. Random data comes from fixed seeds.
 */
#include "flaglz/flaglz.hpp"
#include "tests/support/packers.hpp"
#include "tests/support/reference.hpp"

#include "tests/support/decode_check.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <random>

using support::Bytes;

namespace {

// Decodes into a buffer of exactly `capacity` bytes and trims it to the count reported, so a
// comparison of the result checks both the bytes and the length.
Bytes decode(const Bytes& input, std::size_t capacity, std::uint8_t fill = 0) {
    Bytes out(capacity, fill);
    // A start value no vector's output length matches: if the decoder failed to set the count, the
    // resize below would give a wrong length instead of a plausible 0.
    std::size_t written = 12345;
    flaglz_decode(input, out, written);
    out.resize(written);
    return out;
}

// Allows 305 output bytes per input byte. The densest token, an extended long match, spends three
// bytes and two flag bits on at most 256 bytes of output, so capacity never ends the decode.
Bytes decode_unbounded(const Bytes& input) {
    return decode(input, 5 * input.size() + 300 * input.size());
}

// One stream with the output it must give; for a malformed stream, that is whatever was written
// before the bad token.
struct Vector {
    const char* what;
    Bytes input;
    Bytes output;
};

} // namespace

// Flag bits are read from the top of the flag byte: 1 is a literal, 0 1 a long match, 0 0 a short
// match followed by two length bits. In the 0xCC stream, 1 1 takes 0x41 and 0x42, 0 0 opens a
// short match, 1 1 gives length 3 + 2 = 5, and 0xFE gives distance 256 - 0xFE = 2. The copy
// overlaps its own output, so AB repeats.
TEST(FlagLzDecode, Vectors) {
    // A long match's first byte and the top five bits of its second form a 13-bit offset, taken
    // from 8192 to get the distance. The low three bits are the length minus 2, or 0 when an
    // extension byte holds the length minus 1. So 0xFF 0xFA is distance 8192 - 8191 = 1 and length
    // 4, and 0xFF 0xF8 0x02 is distance 1 and length 3.
    const Vector vectors[] = {
        {"empty stream", {}, {}},
        {"lone flag byte", {0xFF}, {}},
        {"literals then overlapping short match",
         {0xCC, 0x41, 0x42, 0xFE},
         {0x41, 0x42, 0x41, 0x42, 0x41, 0x42, 0x41}},
        {"long match of distance 1", {0xA0, 0x58, 0xFF, 0xFA}, Bytes(5, 0x58)},
        {"long match with extension byte", {0xA0, 0x58, 0xFF, 0xF8, 0x02}, Bytes(4, 0x58)},
        {"extension byte 0 copies one byte", {0xA0, 0x58, 0xFF, 0xF8, 0x00}, Bytes(2, 0x58)},
        {"flag byte fetched as the last input byte",
         {0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF},
         {1, 2, 3, 4, 5, 6, 7, 8}},
        {"short match at distance 256",
         [] {
             support::FlagLzStream s;
             // Distance 256 is the furthest a short match reaches and needs 256 bytes already
             // written; with one literal fewer the match would be malformed.
             for (int i = 0; i < 256; ++i)
                 support::put_token(s, {support::FlagLzForm::literal, 1, 0, std::uint8_t(i)});
             support::put_token(s, {support::FlagLzForm::short_match, 2, 256, 0});
             return s.bytes;
         }(),
         [] {
             Bytes b;
             for (int i = 0; i < 256; ++i)
                 b.push_back(std::uint8_t(i));
             // The match starts 256 back, at the very first byte, so it repeats the values 0 and
             // 1.
             b.push_back(0);
             b.push_back(1);
             return b;
         }()},
        // Malformed: the offending token writes nothing and ends the decode.
        {"long match lacking its low byte", {0xA0, 0x58, 0xFF}, {0x58}},
        {"long match lacking its extension byte", {0xA0, 0x58, 0xFF, 0xF8}, {0x58}},
        {"short match whose offset byte is missing",
         {0xFE, 1, 2, 3, 4, 5, 6, 7, 0x00},
         {1, 2, 3, 4, 5, 6, 7}},
        {"match before the first byte", {0x40, 0xFF, 0xFF, 0x41}, {}},
        {"distance one past what was written", {0xA0, 0x58, 0xFF, 0xF2, 0x58}, {0x58}},
    };
    // 4096 is more than any vector produces (258 at most), so here the stream ends each decode,
    // not the capacity.
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.what);
        EXPECT_EQ(decode(v.input, 4096), v.output);
        EXPECT_EQ(support::flaglz_reference_decode(v.input, 4096), v.output);
        // The size query must stop at the same malformed token as the decoder and count only what
        // came before it.
        EXPECT_EQ(flaglz_decoded_size(v.input), v.output.size());
    }
}

// The four tokens write 1 + 1 + 5 + 9 = 16 bytes. Unlike flaglz_decode_from, flaglz_decode splits
// a token that doesn't fit: capacity 4 keeps both literals and the first two bytes of the short
// match.
TEST(FlagLzDecode, CapacityCutsAtTheEndAndLeavesTheRestAlone) {
    using support::FlagLzForm;
    const support::FlagLzToken tokens[] = {{FlagLzForm::literal, 1, 0, 0x41},
                                           {FlagLzForm::literal, 1, 0, 0x42},
                                           {FlagLzForm::short_match, 5, 2, 0},
                                           {FlagLzForm::long_match, 9, 1, 0}};
    const Bytes stream = support::flaglz_stream_of(tokens);
    const Bytes full = decode_unbounded(stream);
    ASSERT_EQ(full.size(), 16u);
    // Runs from no room at all to two bytes more than needed, so the cut falls at every place
    // inside every token.
    for (std::size_t capacity = 0; capacity <= full.size() + 2; ++capacity) {
        SCOPED_TRACE(capacity);
        // Eight bytes lie beyond the span given to the decoder and must keep their 0xEE.
        Bytes out(capacity + 8, 0xEE);
        std::size_t written = 0;
        flaglz_decode(stream, std::span(out).first(capacity), written);
        ASSERT_EQ(written, std::min(capacity, full.size()));
        EXPECT_EQ(support::flaglz_reference_decode(stream, capacity),
                  Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(written)));
        EXPECT_TRUE(support::decoded_as(out, std::span(full).first(written), capacity,
                                        flaglz_zeroed_tail_bytes, 0xEE));
    }
}

// Builds each token list twice, once to be encoded as a stream and once to be expanded directly,
// so the expected bytes don't depend on any FlagLZ decoder. A count of 0 gives an empty stream.
TEST(FlagLzDecode, RandomTokenStreamsOfEveryForm) {
    std::mt19937 rng(2009);
    for (int round = 0; round < 300; ++round) {
        std::vector<support::FlagLzToken> tokens;
        std::vector<support::LzToken> plain;
        std::size_t produced = 0;
        const int count = std::uniform_int_distribution<int>(0, 400)(rng);
        for (int i = 0; i < count; ++i) {
            const auto pick = [&](std::size_t lo, std::size_t hi) {
                return std::uniform_int_distribution<std::size_t>(lo, hi)(rng);
            };
            support::FlagLzToken t;
            // With nothing written yet there is no valid distance, so the first token has to be a
            // literal. Later distances are capped by `produced` for the same reason, and by the
            // reach of the form, 256 or 8192.
            const std::size_t kind = produced == 0 ? 0 : pick(0, 3);
            if (kind == 0) {
                t = {support::FlagLzForm::literal, 1, 0, static_cast<std::uint8_t>(pick(0, 255))};
            } else if (kind == 1) {
                t = {support::FlagLzForm::short_match, pick(2, 5),
                     pick(1, std::min<std::size_t>(produced, 256)), 0};
            } else if (kind == 2) {
                t = {support::FlagLzForm::long_match, pick(3, 9),
                     pick(1, std::min<std::size_t>(produced, 8192)), 0};
            } else {
                t = {support::FlagLzForm::long_extended, pick(1, 256),
                     pick(1, std::min<std::size_t>(produced, 8192)), 0};
            }
            tokens.push_back(t);
            plain.push_back({t.length, t.distance, t.literal});
            produced += t.length;
        }
        const Bytes stream = support::flaglz_stream_of(tokens);
        const Bytes expected = support::expand_tokens(plain);
        ASSERT_EQ(decode_unbounded(stream), expected) << "round " << round;
        // The capacity is exact here, so the reference must finish without spare room.
        ASSERT_EQ(support::flaglz_reference_decode(stream, expected.size()), expected);
        ASSERT_EQ(flaglz_decoded_size(stream), expected.size());
    }
}

// Covers empty and one-byte inputs, long and short runs, random bytes, text and a drifting
// pattern.
TEST(FlagLzPack, RoundTripsVariedData) {
    std::mt19937 rng(523);
    std::vector<Bytes> inputs = {{},
                                 {7},
                                 Bytes(100000, 0),
                                 Bytes(3, 9),
                                 support::random_bytes(70000, 523),
                                 support::word_text(50000, 523)};
    Bytes pattern;
    // Repeats every 13 bytes, but the values step up by one every 997, so long repeats keep
    // breaking: index 996 gives 8 * 7 + 0 = 56 and index 997 gives 9 * 7 + 1 = 64.
    while (pattern.size() < 40000)
        pattern.push_back(static_cast<std::uint8_t>((pattern.size() % 13) * 7 + (pattern.size() / 997)));
    inputs.push_back(pattern);
    for (const Bytes& input : inputs) {
        SCOPED_TRACE(input.size());
        const Bytes packed = support::flaglz_pack(input);
        // The output has exactly the original size, so the last token must fit with no slack; the
        // empty input decodes into a zero-length buffer.
        EXPECT_EQ(decode(packed, input.size()), input);
    }
}

// The fast loop moves whole blocks past its tokens and zeroes what they
// leave: past the data, only the window of flaglz_zeroed_tail_bytes may change,
// and only to zero, so a zero-filled image stays zero past the decoded data.
TEST(FlagLzDecode, FastPathChangesNothingPastItsWindow) {
    using support::FlagLzForm;
    std::mt19937 rng(68);
    std::vector<support::FlagLzToken> tokens;
    std::size_t produced = 0;
    while (produced < 6000) {
        // At least 300 literals come first, which makes every distance drawn below valid,
        // including the 300 that the extended form may ask for.
        const std::size_t kind = produced < 300 ? 0 : rng() % 4;
        const std::size_t reach = std::min<std::size_t>(produced, 256);
        support::FlagLzToken t{FlagLzForm::literal, 1, 0, static_cast<std::uint8_t>(rng())};
        if (kind == 1) t = {FlagLzForm::short_match, 2 + rng() % 4, 1 + rng() % reach, 0};
        // `produced` is below 6000 here, so the distance stays within the 8192 a long match can
        // encode.
        if (kind == 2) t = {FlagLzForm::long_match, 3 + rng() % 7, 1 + rng() % produced, 0};
        if (kind == 3)
            t = {FlagLzForm::long_extended, 1 + rng() % 256, 1 + rng() % (rng() % 2 ? 40 : 300), 0};
        tokens.push_back(t);
        produced += t.length;
    }
    std::vector<support::LzToken> plain;
    for (const auto& t : tokens)
        plain.push_back({t.length, t.distance, t.literal});
    const Bytes expected = support::expand_tokens(plain);

    // The same stream, then a match reaching before the start and more tokens after it.
    std::vector<support::FlagLzToken> broken = tokens;
    // The tokens write at most 5999 + 256 = 6255 bytes, so distance 8192 always reaches before the
    // start. The decode must end there with the same output as the intact stream.
    broken.push_back({FlagLzForm::long_match, 9, 8192, 0});
    // These 100 tokens exist because the first 300 are literals. They leave input after the bad
    // token, and none of them may be decoded.
    broken.insert(broken.end(), tokens.begin(), tokens.begin() + 100);

    for (const Bytes& stream : {support::flaglz_stream_of(tokens), support::flaglz_stream_of(broken)}) {
        // Spare room goes from none, through small amounts, to far more than the data.
        for (const std::size_t capacity :
             {expected.size(), expected.size() + 1, expected.size() + 15, expected.size() + 31,
              expected.size() + 63, expected.size() + 300, expected.size() + 5000}) {
            Bytes out(capacity + 2 * flaglz_zeroed_tail_bytes, 0xEE);
            std::size_t written = 0;
            flaglz_decode(stream, std::span(out).first(capacity), written);
            ASSERT_EQ(written, expected.size()) << capacity;
            EXPECT_TRUE(support::decoded_as(out, expected, capacity, flaglz_zeroed_tail_bytes, 0xEE));
        }
    }
}

// A decode that runs out of room stops before the token, and goes on from
// there into a larger output holding the same bytes: one pass, same result.
TEST(FlagLzDecode, ResumesAfterRunningOutOfRoom) {
    std::mt19937 rng(3);
    Bytes data;
    // Long runs of four values pack tightly, which the ratio check below depends on.
    while (data.size() < 200000) {
        const std::size_t run = 1 + rng() % 300;
        const std::uint8_t b = static_cast<std::uint8_t>(rng() % 4);
        data.insert(data.end(), run, b);
    }
    const Bytes stream = support::flaglz_pack_greedy(data);
    // Also guarantees that 5 * stream.size() is smaller than the data, so every first capacity in
    // the loop is too small and must give needs_room.
    ASSERT_GT(data.size(), 5 * stream.size()); // packed tighter than 5:1
    for (const std::size_t first : {std::size_t{0}, std::size_t{1}, 5 * stream.size(), data.size() - 1}) {
        SCOPED_TRACE(first);
        Bytes out(data.size() + 64, 0xEE);
        FlaglzCursor at;
        EXPECT_EQ(flaglz_decode_from(stream, std::span(out).first(first), at), FlaglzStop::needs_room);
        // It may be less than `first`, since a token that doesn't fit whole is left for the next
        // call.
        EXPECT_LE(at.out_pos, first);
        EXPECT_TRUE(
            std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(at.out_pos), data.begin()));
        // Counted from the cursor, the size is still that of the whole output, not of the
        // remainder.
        EXPECT_EQ(flaglz_decoded_size(stream, at), data.size());
        // The same cursor and buffer go back in: later matches copy from bytes the first call
        // wrote.
        EXPECT_EQ(flaglz_decode_from(stream, std::span(out).first(data.size()), at), FlaglzStop::ended);
        EXPECT_EQ(at.out_pos, data.size());
        EXPECT_TRUE(support::decoded_as(out, data, data.size(), flaglz_zeroed_tail_bytes, 0xEE));
    }
}

// A decode tells a stream used up from one that ends at a malformed token,
// in the careful loop (at the end of a stream) and in the fast one (with
// plenty of stream after the token).
TEST(FlagLzDecode, TellsAMalformedTokenFromTheEnd) {
    using Stream = support::FlagLzStream;
    const auto literals = [](Stream& s, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k)
            support::put_token(
                s, {.form = support::FlagLzForm::literal, .literal = static_cast<std::uint8_t>(k)});
    };
    // Offset 0 gives distance 8192 - 0, and the low three bits of 0x01 give length 1 + 2. After
    // 100 literals this reaches before the output.
    const auto far_match = [](Stream& s) { // distance 8192, length 3
        support::put_bit(s, false);
        support::put_bit(s, true);
        s.bytes.push_back(0x00);
        s.bytes.push_back(0x01);
    };
    const struct {
        const char* what;
        std::function<void(Stream&)> build;
        FlaglzStop stop;
    } cases[] = {
        {"literals, used up", [&](Stream& s) { literals(s, 100); }, FlaglzStop::ended},
        {"a short match's bits and nothing after",
         [&](Stream& s) {
             literals(s, 3);
             // 0 0 opens a short match and the next two bits are its length. With no offset byte
             // begun, the stream counts as used up, not cut short.
             for (const bool bit : {false, false, true, false})
                 support::put_bit(s, bit);
         },
         FlaglzStop::ended},
        {"a long match cut after its first byte",
         [&](Stream& s) {
             literals(s, 3);
             support::put_bit(s, false);
             support::put_bit(s, true);
             // One of the two bytes of a long match is present, and that is what turns the result
             // into cut_short.
             s.bytes.push_back(0xFF);
         },
         FlaglzStop::cut_short},
        {"a match reaching before the output, at the end",
         [&](Stream& s) {
             literals(s, 100);
             far_match(s);
         },
         FlaglzStop::malformed},
        {"a match reaching before the output, with more after it",
         [&](Stream& s) {
             literals(s, 100);
             far_match(s);
             literals(s, 100);
         },
         FlaglzStop::malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Stream stream;
        c.build(stream);
        Bytes out(1000, 0);
        FlaglzCursor at;
        EXPECT_EQ(flaglz_decode_from(stream.bytes, out, at), c.stop);
    }
}

// Which input bytes produced an output range. The worked example's stream:
// CC (the flag byte), literal 41, literal 42, a short match on FE writing
// output 2 to 7; then a position past the data.
TEST(FlagLzPlaces, SayWhichTokenWroteEachByte) {
    const Bytes stream = {0xCC, 0x41, 0x42, 0xFE};
    const std::vector<std::size_t> positions = {0, 1, 2, 3, 6, 7, 8};
    // On a token boundary `before` and `after` are equal: position 1 follows the flag byte and one
    // literal, so both are 2. Inside the match, positions 3 and 6 lie between offsets 3 and 4.
    // Past the data both stay at the stream's end.
    const std::vector<FlaglzPlace> expected = {{0, 0}, {2, 2}, {3, 3}, {3, 4}, {3, 4}, {4, 4}, {4, 4}};
    std::vector<FlaglzPlace> places(positions.size());
    FlaglzCursor at;
    flaglz_places(stream, at, positions, places);
    for (std::size_t k = 0; k < positions.size(); ++k) {
        SCOPED_TRACE(positions[k]);
        EXPECT_EQ(places[k].before, expected[k].before);
        EXPECT_EQ(places[k].after, expected[k].after);
    }
}

// On streams of every token form, at every output position: the input up to
// `after` decodes at least that far and one byte less does not, the input up
// to `before` decodes no further, and asking in two calls is asking in one.
TEST(FlagLzPlaces, AreWhereAPrefixOfTheInputDecodesTo) {
    std::mt19937 rng(52);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        Bytes data;
        while (data.size() < 3000) {
            if (rng() % 3 == 0)
                data.push_back(static_cast<std::uint8_t>(rng()));
            else
                data.insert(data.end(), 1 + rng() % 40, static_cast<std::uint8_t>(rng() % 3));
        }
        // Alternates two encoders, so the property is checked on differently built streams.
        const Bytes stream = round % 2 ? flaglz_encode(data, 1) : support::flaglz_pack_greedy(data);
        // Covers 0 to data.size() + 1, ending one position past the data.
        std::vector<std::size_t> positions(data.size() + 2);
        for (std::size_t p = 0; p < positions.size(); ++p)
            positions[p] = p;
        std::vector<FlaglzPlace> places(positions.size());
        FlaglzCursor at;
        flaglz_places(stream, at, positions, places);
        const auto decodes_to = [&](std::size_t prefix) {
            return flaglz_decoded_size(std::span(stream).first(prefix));
        };
        // Leaves out the position past the data, which no prefix can decode as far as; it has its
        // own check below.
        for (std::size_t p = 0; p <= data.size(); ++p) {
            const FlaglzPlace place = places[p];
            ASSERT_LE(place.before, place.after) << p;
            ASSERT_LE(decodes_to(place.before), p) << p;
            ASSERT_GE(decodes_to(place.after), p) << p;
            // An `after` of 0 has no shorter prefix, and subtracting 1 would wrap around.
            if (place.after > 0) {
                ASSERT_LT(decodes_to(place.after - 1), p) << p;
            }
        }
        EXPECT_EQ(places[data.size() + 1].after, stream.size()) << "past the data";
        const std::size_t half = data.size() / 2;
        FlaglzCursor from;
        std::vector<FlaglzPlace> split(positions.size());
        flaglz_places(stream, from, std::span(positions).first(half), split);
        // `from` carries on where the first call left it, so the positions must keep ascending
        // across the two calls; results land at the matching offset in `split`.
        flaglz_places(stream, from, std::span(positions).subspan(half), std::span(split).subspan(half));
        for (std::size_t p = 0; p < positions.size(); ++p)
            ASSERT_TRUE(split[p].before == places[p].before && split[p].after == places[p].after) << p;
    }
}
