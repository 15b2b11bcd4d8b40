/*
 * Builds compressed streams for two LZ formats, from given token lists, by greedy matching over
 * raw data, or by calling the global encoders. In the flag-bit format, both the token-list and the
 * greedy path write through put_token and put_bit into one FlagLzStream, whose flag bytes are
 * mixed in with the data. In the run-table format, flags and token bytes sit in separate areas, so
 * the greedy path first gathers all tokens and then hands them to runlz_block_of. Both greedy
 * paths share Matcher and must search a position before inserting it, then insert every position
 * they step over, in rising order.
 */
#include "tests/support/packers.hpp"

#include "common/parallel.hpp"
#include "flaglz/flaglz.hpp"
#include "holmunpack/runlz.hpp"

#include <algorithm>
#include <cassert>
#include <stdexcept>

namespace support {

Bytes expand_tokens(std::span<const LzToken> tokens) {
    Bytes out;
    for (const LzToken& t : tokens) {
        if (t.distance == 0) {
            out.push_back(t.literal);
            continue;
        }
        // The index below is unsigned, so a larger distance would wrap around instead of going
        // negative.
        if (t.distance > out.size()) throw std::invalid_argument("token reaches before the start");
        // The source index moves on as out grows, so a match may read bytes it has just written:
        // "ab" with distance 2 and length 5 becomes "abababa".
        for (std::size_t i = 0; i < t.length; ++i)
            out.push_back(out[out.size() - t.distance]);
    }
    return out;
}

namespace {

// Longest-match search over hash chains of 3-byte prefixes.
struct Matcher {
    static constexpr std::size_t hash_bits = 15;
    std::span<const std::uint8_t> data;
    std::size_t window;
    std::size_t max_length;
    std::vector<std::int64_t> head = std::vector<std::int64_t>(std::size_t{1} << hash_bits, -1);
    // Sized from data, so data must stay declared before it.
    std::vector<std::int64_t> prev = std::vector<std::int64_t>(data.size(), -1);

    // Reads three bytes, so callers must first check that pos + 2 is inside data. The shift keeps
    // the top 15 bits of the product, which always index head.
    std::size_t hash(std::size_t pos) const {
        const std::uint32_t v =
            std::uint32_t{data[pos]} << 16 | std::uint32_t{data[pos + 1]} << 8 | data[pos + 2];
        return (v * 2654435761u) >> (32 - hash_bits);
    }
    void insert(std::size_t pos) {
        // The last two positions have no 3-byte prefix. The subtraction relies on pos not being
        // past the end.
        if (data.size() - pos < 3) return;
        const std::size_t h = hash(pos);
        prev[pos] = head[h];
        head[h] = static_cast<std::int64_t>(pos);
    }
    // Best (length, distance) at pos with length >= 3, or length 0.
    std::pair<std::size_t, std::size_t> find(std::size_t pos) const {
        std::size_t best_length = 0;
        std::size_t best_distance = 0;
        if (data.size() - pos < 3) return {0, 0};
        const std::size_t limit = std::min(max_length, data.size() - pos);
        // Caps the candidates tried per position, so repetitive data stays fast; a longer match
        // deeper in the chain can be missed.
        int budget = 64;
        for (std::int64_t cand = head[hash(pos)]; cand >= 0 && budget-- > 0;
             cand = prev[static_cast<std::size_t>(cand)]) {
            const std::size_t c = static_cast<std::size_t>(cand);
            // Chains run from newest to oldest, so once one candidate is too far back, all later
            // ones are too.
            if (pos - c > window) break;
            std::size_t len = 0;
            // c + len may run past pos, which is valid because decoders copy byte by byte. In
            // "aaaaaa" at pos 1, candidate 0 gives length 5 at distance 1.
            while (len < limit && data[c + len] == data[pos + len])
                ++len;
            // A strict comparison keeps the nearest of equally long matches.
            if (len > best_length) {
                best_length = len;
                best_distance = pos - c;
                if (len == limit) break;
            }
        }
        // Different prefixes can share a hash, so a candidate may match fewer than 3 bytes. With
        // length 0 the distance means nothing.
        return {best_length >= 3 ? best_length : 0, best_distance};
    }
};

} // namespace

void put_bit(FlagLzStream& stream, bool bit) {
    // A flag byte is reserved only when a bit is needed and none is left; bits_used starts at 8,
    // so the first call reserves one.
    if (stream.bits_used == 8) {
        stream.flag_pos = stream.bytes.size();
        stream.bytes.push_back(0);
        stream.bits_used = 0;
    }
    // Bits fill from the top: the shift binds tighter than the or, so bits_used 0 sets 0x80 and 7
    // sets 0x01.
    if (bit)
        stream.bytes[stream.flag_pos] =
            static_cast<std::uint8_t>(stream.bytes[stream.flag_pos] | 0x80u >> stream.bits_used);
    ++stream.bits_used;
}

void put_token(FlagLzStream& s, const FlagLzToken& t) {
    switch (t.form) {
    case FlagLzForm::literal:
        put_bit(s, true);
        s.bytes.push_back(t.literal);
        return;
    case FlagLzForm::short_match:
        assert(t.length >= 2 && t.length <= 5 && t.distance >= 1 && t.distance <= 256);
        put_bit(s, false);
        put_bit(s, false);
        // Length minus 2 goes out as two bits, high bit first: length 4 gives 1, 0.
        put_bit(s, ((t.length - 2) & 2) != 0);
        put_bit(s, ((t.length - 2) & 1) != 0);
        // Distance 1 is stored as 255 and distance 256 as 0.
        s.bytes.push_back(static_cast<std::uint8_t>(256 - t.distance));
        return;
    case FlagLzForm::long_match:
    case FlagLzForm::long_extended: {
        const bool extended = t.form == FlagLzForm::long_extended;
        assert(t.distance >= 1 && t.distance <= 8192);
        assert(extended ? t.length >= 1 && t.length <= 256 : t.length >= 3 && t.length <= 9);
        // The upper 13 bits hold 8192 minus the distance, the low 3 the length minus 2. Lengths 3
        // to 9 give 1 to 7, which leaves 0 to mark the extended form. Distance 1 with length 3
        // gives 0xFFF9.
        const std::size_t word = (8192 - t.distance) << 3 | (extended ? 0 : t.length - 2);
        put_bit(s, false);
        put_bit(s, true);
        s.bytes.push_back(static_cast<std::uint8_t>(word >> 8));
        s.bytes.push_back(static_cast<std::uint8_t>(word));
        if (extended) s.bytes.push_back(static_cast<std::uint8_t>(t.length - 1));
        return;
    }
    }
}

Bytes flaglz_stream_of(std::span<const FlagLzToken> tokens) {
    FlagLzStream stream;
    for (const FlagLzToken& t : tokens)
        put_token(stream, t);
    return stream.bytes;
}

FlagLzForm flaglz_form_for(std::size_t length, std::size_t distance) {
    if (distance == 0 || distance > 8192 || length == 0 || length > 256) return FlagLzForm::literal;
    // Tested first because short matches overlap the long form: length 4 is short at distance 256
    // but long at 257. Length 2 beyond 256 falls through to literal.
    if (length <= 5 && distance <= 256 && length >= 2) return FlagLzForm::short_match;
    if (length >= 3 && length <= 9) return FlagLzForm::long_match;
    if (length >= 10) return FlagLzForm::long_extended;
    return FlagLzForm::literal;
}

Bytes flaglz_pack_greedy(std::span<const std::uint8_t> data) {
    Matcher matcher{data, 8192, 256};
    std::vector<std::int64_t> last_pair(65536, -1); // for 2-byte short matches
    FlagLzStream stream;
    for (std::size_t pos = 0; pos < data.size();) {
        auto [length, distance] = matcher.find(pos);
        // Matcher finds nothing under 3 bytes, so pairs are looked up here, and only at distances
        // the short form can hold.
        if (length == 0 && data.size() - pos >= 2) {
            const std::int64_t c = last_pair[std::size_t{data[pos]} << 8 | data[pos + 1]];
            if (c >= 0 && pos - static_cast<std::size_t>(c) <= 256) {
                length = 2;
                distance = pos - static_cast<std::size_t>(c);
            }
        }
        FlagLzToken token{flaglz_form_for(length, distance), length, distance, data[pos]};
        // find reports length 0 when there is no match; without this the loop below would not
        // advance pos.
        if (token.form == FlagLzForm::literal) token.length = 1;
        put_token(stream, token);
        // Inserting the positions inside a match too lets later matches start there.
        for (std::size_t i = 0; i < token.length; ++i, ++pos) {
            matcher.insert(pos);
            if (data.size() - pos >= 2)
                last_pair[std::size_t{data[pos]} << 8 | data[pos + 1]] = static_cast<std::int64_t>(pos);
        }
    }
    return stream.bytes;
}

Bytes runlz_block_of(std::span<const LzToken> tokens) {
    Bytes flags;
    Bytes body;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        // One flag byte covers eight tokens, lowest bit first; a literal followed by a match gives
        // 0x02.
        if (i % 8 == 0) flags.push_back(0);
        const LzToken& t = tokens[i];
        if (t.distance == 0) {
            body.push_back(t.literal);
            continue;
        }
        if (t.distance > 256 || t.length < 3 || t.length > 258)
            throw std::invalid_argument("no such back-reference");
        flags.back() = static_cast<std::uint8_t>(flags.back() | 1u << (i % 8));
        body.push_back(static_cast<std::uint8_t>(t.distance - 1));
        body.push_back(static_cast<std::uint8_t>(t.length - 3));
    }
    // The 4 header bytes are not counted. The flag area is part of the payload, so its size fits
    // 16 bits whenever the payload does.
    const std::size_t payload = flags.size() + body.size();
    if (payload > 0xFFFF) throw std::length_error("block payload over 16 bits");
    Bytes block;
    block.reserve(4 + payload);
    // Both fields are written low byte first: 300 becomes 0x2C, 0x01. An empty token list yields
    // four zero bytes.
    for (const std::size_t field : {payload, flags.size()}) {
        block.push_back(static_cast<std::uint8_t>(field));
        block.push_back(static_cast<std::uint8_t>(field >> 8));
    }
    block.insert(block.end(), flags.begin(), flags.end());
    block.insert(block.end(), body.begin(), body.end());
    return block;
}

Bytes runlz_pack_greedy(std::span<const std::uint8_t> data) {
    // Window and maximum length are the limits runlz_block_of accepts, so a match found here never
    // makes it throw.
    Matcher matcher{data, 256, 258};
    std::vector<LzToken> tokens;
    for (std::size_t pos = 0; pos < data.size();) {
        const auto [length, distance] = matcher.find(pos);
        const std::size_t step = length == 0 ? 1 : length;
        tokens.push_back(length == 0 ? LzToken{1, 0, data[pos]} : LzToken{length, distance, 0});
        for (std::size_t i = 0; i < step; ++i)
            matcher.insert(pos + i);
        pos += step;
    }
    return runlz_block_of(tokens);
}

Bytes flaglz_pack(std::span<const std::uint8_t> data) {
    return ::flaglz_encode(data);
}

Bytes runlz_pack(std::span<const std::uint8_t> data) {
    Bytes block;
    if (!::runlz_encode(data, block)) throw std::length_error("block payload over 16 bits");
    return block;
}

std::vector<std::vector<std::uint8_t>> runlz_encode_all(std::span<const std::span<const std::uint8_t>> inputs,
                                                        unsigned threads) {
    // Sized before the threads start, so each k writes only its own element and needs no lock.
    std::vector<std::vector<std::uint8_t>> blocks(inputs.size());
    parallel_for(inputs.size(), threads, [&](std::size_t k) { runlz_encode(inputs[k], blocks[k]); });
    return blocks;
}

} // namespace support
